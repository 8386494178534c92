// The web view hosts of window "main" and what they share: the page message
// protocol, its routing (the page permission check, the shell's own
// operations, the program's commands) and the app-origin rule. WebView2Host
// is the product's; LoopbackHost (preview and tests only) lives in its own
// library. Main thread unless a function says otherwise.
//
// Protocol, one JSON object per text message (ui/src/shell/index.ts is the
// page's side):
//   call    page -> host  {"id": n, "cmd": name, "args": object}
//   answer  host -> page  {"id": n, "ok": value} or {"id": n, "err": text}, one per call
//   event   host -> page  {"event": name, "payload": value}
//   drag    page -> host  {"event": "tidora://drag-drop", "payload": {...}} (WebView2:
//           the host fills "paths" from the attached files and pushes the event back)
//
// Shell operations and their arguments (names "plugin:<group>|<operation>"):
//   window|start_dragging, internal_toggle_maximize, show, hide, close   {}
//   window|start_resize_dragging   {"direction": North|South|West|East|NorthWest|...}
//   window|set_size                {"width": w, "height": h}  physical pixels
//   window|set_position            {"x": x, "y": y}           physical pixels
//   window|set_always_on_top       {"value": bool}
//   window|outer_size, inner_size -> {"width", "height"}; outer_position,
//     inner_position -> {"x", "y"}; scale_factor -> number; title -> text;
//     is_maximized, is_minimized, is_visible, is_focused, is_resizable,
//     is_maximizable, is_minimizable, is_closable, is_decorated -> bool
//   dialog|open                    {"directory": true, "multiple": false, "title": text}
//                                  -> the chosen folder's path, or null
//   event|listen {"event"} -> id; event|unlisten {"event", "eventId"} -> null
//     (bookkeeping: the host pushes every event anyway)
//   event|emit {"event", "payload"} -> null, emitted to every listener
//   app|name, app|version, app|identifier -> text
// Every other permitted operation answers an error text.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "text/text.h"

namespace tidora::shell
{
inline constexpr std::string_view DRAG_DROP_EVENT = "tidora://drag-drop";
// The product's app origin: plain http (useHttpsScheme false), a reserved
// name so no real server is ever asked.
inline constexpr std::string_view WEBVIEW2_ORIGIN = "http://tidora.localhost";
inline constexpr std::string_view NOT_SUPPORTED = "{} is not supported by this window shell";
inline constexpr std::string_view PAGE_NOT_IN_WINDOW =
    "{} needs the page inside window `main`; this page is shown by a browser elsewhere";

// ---------------------------------------------------------------------------
// Messages

struct PageCallMessage
{
    nlohmann::json id; // a number, sent back as it came
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
};

struct PageEventMessage
{
    std::string event;
    nlohmann::json payload;
};

// A message that breaks the protocol; `id` is set when it can be answered.
struct BadMessage
{
    std::optional<nlohmann::json> id;
    std::string text;
};

using PageMessage = std::variant<PageCallMessage, PageEventMessage, BadMessage>;

// Larger messages are refused. The page's largest call, a drop of a few
// thousand paths, is about 200 KB: this leaves room for twenty times that and
// for a configuration with long custom orders, while a message of small
// numbers at the limit still parses into a tree of about 40 MB.
inline constexpr std::size_t MAX_MESSAGE_SIZE = std::size_t(4) << 20;
// Deeper messages are refused, as the configuration reader refuses them: no
// step after parsing ever walks more levels than this.
inline constexpr int MAX_MESSAGE_DEPTH = 128;

// The one parse step of every host: the message's JSON, or its refusal when
// it is not JSON, larger than MAX_MESSAGE_SIZE or holds more than
// MAX_MESSAGE_DEPTH nested arrays and objects. A refused message's tree is
// never built, only its top-level `id`, so it can be answered.
std::variant<nlohmann::json, BadMessage> read_page_json(std::string_view text);
// read_page_json, then page_message_from_json.
PageMessage parse_page_message(std::string_view text);
// Takes the arguments and the payload out of `message` (moved, never copied).
PageMessage page_message_from_json(nlohmann::json message);

// `answer.json_or_text` is compact JSON for ok, a text for err.
std::string answer_message(const nlohmann::json& id, Answer answer);
std::string event_message(std::string_view event, std::string_view payload_json);
// A text as a compact JSON string; invalid UTF-8 is replaced.
std::string json_text(std::string_view text);

// The parts of a DRAG_DROP_EVENT payload: its `type` is "enter", "over",
// "drop" or "leave"; its `position` is an object of numbers `x` and `y`.
bool is_drag_drop_type(const nlohmann::json& type);
bool is_drag_drop_position(const nlohmann::json& position);

// ---------------------------------------------------------------------------
// Routing

// What the host knows of a message's sender.
struct MessageSource
{
    std::string window_label = std::string(MAIN_WINDOW);
    bool app_origin = false; // the page of the app's own origin, or a local tool
};

struct FolderPickerRequest
{
    HWND owner = nullptr;
    std::string title;
};
// The chosen folder, none when cancelled, or an error text.
using FolderPickerAnswer = Result<std::optional<std::string>>;
// Shows a folder picker and calls `done` once, on the main thread.
using FolderPicker =
    std::function<void(const FolderPickerRequest& request, std::function<void(FolderPickerAnswer)> done)>;

// IFileOpenDialog with FOS_PICKFOLDERS on a thread of its own, so the main
// loop keeps delivering calls and events in order while it is open.
FolderPicker system_folder_picker(AppHandle app);

// Routes the calls of one host's page: sender check, permission check, then
// the shell's own operations or AppHandle::invoke.
class PageRouter
{
  public:
    // Called on the main thread with each outgoing message, in order. The
    // message's memory serves later answers once this returns.
    using Send = std::function<void(const std::string& message)>;

    // `page_in_window`: the page is shown inside window "main", so a press
    // on it can become a move or resize of that window. The preview's page
    // lives in a browser elsewhere: there those operations answer an error.
    PageRouter(AppHandle app, FolderPicker picker, bool page_in_window = true);

    // Answers through `send` exactly once (never when the process ends first).
    // A sender that is not of the app origin is refused with the ACL text,
    // whatever the name: it never reaches a command.
    void route(PageCallMessage message, const MessageSource& source, Send send);

  private:
    void run_operation(Call& call);

    AppHandle app_;
    FolderPicker picker_;
    bool page_in_window_;
    std::shared_ptr<AnswerBuffer> answer_buffer_ = std::make_shared<AnswerBuffer>();
    std::uint64_t next_listener_id_ = 1;
};

// The eight resize directions as the WM_NCHITTEST codes of their edges.
std::optional<int> resize_hit_test(std::string_view direction) noexcept;

// ---------------------------------------------------------------------------
// Hosts

// The product's host (WebView2). A missing runtime shows a message box and
// makes attach fail, so the program ends with a non-zero code.
std::shared_ptr<WebViewHost> make_webview2_host();

// What one local program can take of the loopback host.
struct LoopbackLimits
{
    // Connections served at once; one more is answered 503 and closed.
    std::size_t max_connections = 32;
    // For each request head (a WebSocket handshake's too), from the
    // connection's start or the end of the answer before.
    std::chrono::milliseconds head_deadline{10000};
    // The longest a write may wait for the peer to read anything.
    std::chrono::milliseconds send_deadline{10000};
    // Bytes of answers and events waiting for a WebSocket peer that does not
    // read; one more message past them closes the socket with 1008.
    std::size_t max_unsent = 16u << 20;
};

struct LoopbackOptions
{
    std::uint16_t port = 0; // 0: any free port
    LoopbackLimits limits;
    // Called once the host listens, with the port it got (main thread).
    std::function<void(std::uint16_t port)> on_listening;
};

// The preview host (tidora_loopback; never linked into Tidora.exe): HTTP and
// one WebSocket per client at /ipc on 127.0.0.1. Only requests whose Host is
// 127.0.0.1:PORT or localhost:PORT are answered (421 otherwise). Its page
// comes with the desktop and the window's acrylic tint behind it, which the
// page's own transparent background shows under WebView2.
std::shared_ptr<WebViewHost> make_loopback_host(LoopbackOptions options);
} // namespace tidora::shell
