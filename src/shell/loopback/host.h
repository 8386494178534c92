// What the loopback host's parts share: the host itself, its socket type and
// the limits every connection keeps. The host's parts are split by what
// changes together: loopback.cpp (listening, admitting and the request
// loop), http.cpp (serving the page), session.cpp (a WebSocket's calls and
// events), backdrop.cpp (the preview's backdrop) and connection.h (one
// socket with its deadlines and send queue).
#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/loopback/websocket.h"
#include "shell/webview.h"
#include "win32/win32.h"

namespace tidora::shell::loopback
{
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace ws = websocket;

constexpr std::size_t MAX_REQUEST_HEAD = 16 * 1024;
// Calls read from one socket and not yet handled on the main thread; past
// this the socket is not read until the main thread catches up.
constexpr std::size_t MAX_UNHANDLED = 1u << 20;
// The preview's page asks for the window's acrylic tint on a socket of its
// own, "/ipc?backdrop"; only such sockets hear of it.
constexpr std::string_view BACKDROP_TARGET = "/ipc?backdrop";
constexpr std::string_view BACKDROP_EVENT = "tidora://preview-backdrop";

class Connection;

void close_socket(SOCKET s) noexcept;
using UniqueSocket = win32::Unique<win32::SimpleTraits<SOCKET, INVALID_SOCKET, close_socket>>;

// The accent policy's gradient colour (alpha, blue, green, red from the top
// byte down) as a CSS colour.
std::string tint_css(std::uint32_t gradient_color);

// The page with the backdrop at the end of its head, its tint as last set.
std::string with_backdrop(std::string_view html, std::optional<std::uint32_t> gradient_color);

class LoopbackHost final : public WebViewHost, public std::enable_shared_from_this<LoopbackHost>
{
  public:
    explicit LoopbackHost(LoopbackOptions options) : options_(std::move(options))
    {
    }

    Status attach(AppHandle& app, const Window& window) override;
    void deliver_event(std::string_view event, std::string_view payload_json) override;
    void acrylic_background_changed(std::uint32_t gradient_color) override;

  private:
    void accept_loop() noexcept;
    void serve(const std::shared_ptr<Connection>& connection) noexcept;
    void serve_http(Connection& connection, const ws::HttpRequest& request, bool& keep_alive);
    void run_websocket(const std::shared_ptr<Connection>& connection, std::string already_read);
    // Main thread.
    void handle_text(const std::shared_ptr<Connection>& connection, const std::string& text);
    void handle_test_seam(const std::shared_ptr<Connection>& connection, const json& message);

    LoopbackOptions options_;
    AppHandle app_;
    std::unique_ptr<PageRouter> router_;
    FolderPicker system_picker_;
    std::optional<std::optional<std::string>> next_picker_answer_; // main thread
    std::shared_ptr<const EmbeddedAssetTable> assets_;
    UniqueSocket listener_;
    std::uint16_t port_ = 0;

    std::mutex connections_mutex_;
    std::size_t live_ = 0;                              // connections being served
    std::set<std::shared_ptr<Connection>> connections_; // the open WebSockets
    std::optional<std::uint32_t> backdrop_;             // window main's acrylic tint
};
} // namespace tidora::shell::loopback
