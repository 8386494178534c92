// The loopback host: the embedded page over HTTP on 127.0.0.1 and the page
// protocol over one WebSocket per client at /ipc. Sockets are read and
// written on threads of their own; every message is handled on the main
// thread (AppHandle::post), and each connection's answers and events are
// written in the order the main thread produced them.
//
// Test seams of this host only (Tidora.exe never links it), accepted only on
// a connection without an Origin header (a local tool, never a browser page);
// with an "id" they are answered {"id": n, "ok": null}:
//   {"test": "pick_folder", "answer": "<path>" | null}
//       the next plugin:dialog|open answers this without showing a dialog
//   {"test": "drag_drop", "type": "enter"|"over"|"drop"|"leave", "paths": [...], "position": {"x": n, "y": n}}
//       pushes "tidora://drag-drop" to every client, as a real drop would
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "shell/assets.h"
#include "shell/loopback/websocket.h"
#include "shell/webview.h"
#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
using nlohmann::json;
namespace ws = websocket;

constexpr std::size_t MAX_REQUEST_HEAD = 16 * 1024;

class LoopbackHost;

void close_socket(SOCKET s) noexcept
{
    closesocket(s);
}
using UniqueSocket = win32::Unique<win32::SimpleTraits<SOCKET, INVALID_SOCKET, close_socket>>;

bool send_all(SOCKET s, std::string_view bytes) noexcept
{
    while (!bytes.empty())
    {
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        int sent = send(s, bytes.data(), chunk, 0);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string socket_error_text()
{
    return win32::os_error_text(static_cast<DWORD>(WSAGetLastError()));
}

// One accepted WebSocket: the reader is the connection's own thread, the
// writer a second thread fed from the main thread.
class Connection : public std::enable_shared_from_this<Connection>
{
  public:
    Connection(UniqueSocket socket, bool local_tool) : socket_(std::move(socket)), local_tool_(local_tool)
    {
    }

    bool local_tool() const noexcept
    {
        return local_tool_;
    }

    // Any thread; frames go out in the order queued. Nothing after a close.
    void send_text(std::string_view text)
    {
        queue(ws::encode_frame(ws::Opcode::text, text), false);
    }
    void send_frame(std::string frame, bool last)
    {
        queue(std::move(frame), last);
    }

    void start_writer()
    {
        std::thread([self = shared_from_this()]() noexcept { self->write_loop(); }).detach();
    }

    SOCKET socket() const noexcept
    {
        return socket_.get();
    }

  private:
    void queue(std::string frame, bool last)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            outgoing_.push_back(std::move(frame));
            closed_ = last;
        }
        ready_.notify_one();
    }

    void write_loop() noexcept
    {
        for (;;)
        {
            std::string frame;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !outgoing_.empty(); });
                frame = std::move(outgoing_.front());
                outgoing_.pop_front();
                last = closed_ && outgoing_.empty();
            }
            if (!send_all(socket_.get(), frame) || last)
            {
                // The reader sees the end of the stream and lets go.
                shutdown(socket_.get(), SD_SEND);
                std::lock_guard lock(mutex_);
                closed_ = true;
                outgoing_.clear();
                return;
            }
        }
    }

    UniqueSocket socket_;
    const bool local_tool_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> outgoing_;
    bool closed_ = false;
};

class LoopbackHost final : public WebViewHost, public std::enable_shared_from_this<LoopbackHost>
{
  public:
    explicit LoopbackHost(LoopbackOptions options) : options_(std::move(options))
    {
    }

    Status attach(AppHandle& app, const Window& window) override;
    void deliver_event(std::string_view event, std::string_view payload_json) override;

  private:
    void accept_loop() noexcept;
    void serve(UniqueSocket socket) noexcept;
    void serve_http(SOCKET s, const ws::HttpRequest& request, bool& keep_alive);
    void run_websocket(std::shared_ptr<Connection> connection, std::string already_read);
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
    std::set<std::shared_ptr<Connection>> connections_;
};

Status LoopbackHost::attach(AppHandle& app, const Window&)
{
    app_ = app;
    assets_ = app.manifest().assets;
    system_picker_ = system_folder_picker(app);
    std::weak_ptr<LoopbackHost> weak = weak_from_this();
    router_ = std::make_unique<PageRouter>(
        app,
        [weak](const FolderPickerRequest& request, std::function<void(FolderPickerAnswer)> done) {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->next_picker_answer_)
            {
                auto answer = std::move(*self->next_picker_answer_);
                self->next_picker_answer_.reset();
                done(FolderPickerAnswer(std::move(answer)));
                return;
            }
            self->system_picker_(request, std::move(done));
        },
        false);

    WSADATA data;
    if (int error = WSAStartup(MAKEWORD(2, 2), &data))
        return fail("failed to start Winsock: " + win32::os_error_text(static_cast<DWORD>(error)));
    listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!listener_)
        return fail("failed to open the preview socket: " + socket_error_text());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never another interface
    std::string where = "127.0.0.1:" + std::to_string(options_.port);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.get(), SOMAXCONN) != 0)
        return fail(text::format("failed to listen on {}: {}", {where, socket_error_text()}));
    int length = sizeof address;
    if (getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(text::format("failed to listen on {}: {}", {where, socket_error_text()}));
    port_ = ntohs(address.sin_port);

    std::thread([self = shared_from_this()]() noexcept { self->accept_loop(); }).detach();
    if (options_.on_listening)
        options_.on_listening(port_);
    return success();
}

void LoopbackHost::deliver_event(std::string_view event, std::string_view payload_json)
{
    std::string message = event_message(event, payload_json);
    std::lock_guard lock(connections_mutex_);
    for (const auto& connection : connections_)
        connection->send_text(message);
}

void LoopbackHost::accept_loop() noexcept
{
    for (;;)
    {
        UniqueSocket client(accept(listener_.get(), nullptr, nullptr));
        if (!client)
        {
            if (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAECONNRESET)
                continue;
            return; // the listener is gone
        }
        BOOL no_delay = TRUE;
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
        try
        {
            std::thread([self = shared_from_this(), s = client.release()]() noexcept {
                self->serve(UniqueSocket(s));
            }).detach();
        }
        catch (...)
        {
            // No thread for it: the client is closed and may try again.
        }
    }
}

void LoopbackHost::serve(UniqueSocket socket) noexcept
{
    try
    {
        std::string buffer;
        char chunk[8192];
        for (;;)
        {
            std::size_t end = buffer.find("\r\n\r\n");
            while (end == std::string::npos)
            {
                if (buffer.size() > MAX_REQUEST_HEAD)
                {
                    send_all(socket.get(), ws::response_head(431, "Request Header Fields Too Large", {}));
                    return;
                }
                int got = recv(socket.get(), chunk, sizeof chunk, 0);
                if (got <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(got));
                end = buffer.find("\r\n\r\n");
            }
            auto request = ws::parse_request_head(std::string_view(buffer).substr(0, end));
            std::string rest = buffer.substr(end + 4);
            buffer.clear();
            if (!request)
            {
                const std::pair<std::string_view, std::string> close[] = {{"Connection", "close"}};
                send_all(socket.get(), ws::response_head(400, "Bad Request", close));
                return;
            }
            switch (ws::classify_upgrade(*request, port_))
            {
            case ws::Upgrade::accept: {
                if (!send_all(socket.get(), ws::accept_response(*request)))
                    return;
                bool local_tool = !request->header("Origin").has_value();
                auto connection = std::make_shared<Connection>(std::move(socket), local_tool);
                run_websocket(std::move(connection), std::move(rest));
                return;
            }
            case ws::Upgrade::forbidden: {
                const std::pair<std::string_view, std::string> close[] = {{"Connection", "close"},
                                                                          {"Content-Length", "0"}};
                send_all(socket.get(), ws::response_head(403, "Forbidden", close));
                return;
            }
            case ws::Upgrade::invalid: {
                const std::pair<std::string_view, std::string> close[] = {{"Connection", "close"},
                                                                          {"Content-Length", "0"}};
                send_all(socket.get(), ws::response_head(400, "Bad Request", close));
                return;
            }
            case ws::Upgrade::none:
                break;
            }
            bool keep_alive = true;
            serve_http(socket.get(), *request, keep_alive);
            if (!keep_alive)
                return;
            buffer = std::move(rest);
        }
    }
    catch (...)
    {
        // Out of memory on this connection: it is dropped.
    }
}

void LoopbackHost::serve_http(SOCKET s, const ws::HttpRequest& request, bool& keep_alive)
{
    auto connection = request.header("Connection");
    keep_alive = request.version == "HTTP/1.1" ? !(connection && *connection == "close")
                                               : connection && *connection == "keep-alive";
    bool head = request.method == "HEAD";
    // A body would have to be read past; the page sends none.
    auto content_length = request.header("Content-Length");
    bool has_body = (content_length && *content_length != "0") || request.header("Transfer-Encoding");
    if ((request.method != "GET" && !head) || has_body)
    {
        keep_alive = false;
        const std::pair<std::string_view, std::string> headers[] = {
            {"Allow", "GET, HEAD"}, {"Content-Length", "0"}, {"Connection", "close"}};
        send_all(s, ws::response_head(405, "Method Not Allowed", headers));
        return;
    }
    std::optional<ServedAsset> asset;
    if (assets_)
        asset = serve_asset(*assets_, ws::target_path(request.target));
    std::string_view body_text = "not found";
    std::string_view type = "text/plain";
    int status = 404;
    if (asset)
    {
        status = 200;
        body_text = std::string_view(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
        type = asset->content_type;
    }
    const std::pair<std::string_view, std::string> headers[] = {
        {"Content-Type", std::string(type)},
        {"Content-Length", std::to_string(body_text.size())},
        {"Cache-Control", "no-store"},
        {"Connection", keep_alive ? "keep-alive" : "close"},
    };
    std::string response = ws::response_head(status, status == 200 ? "OK" : "Not Found", headers);
    if (!head)
        response.append(body_text);
    if (!send_all(s, response))
        keep_alive = false;
}

void LoopbackHost::run_websocket(std::shared_ptr<Connection> connection, std::string already_read)
{
    {
        std::lock_guard lock(connections_mutex_);
        connections_.insert(connection);
    }
    connection->start_writer();
    std::weak_ptr<LoopbackHost> weak = weak_from_this();
    ws::FrameReader reader(MAX_MESSAGE_SIZE);
    reader.feed(already_read);
    char chunk[16384];
    bool open = true;
    while (open)
    {
        while (auto message = reader.next())
        {
            switch (message->opcode)
            {
            case ws::Opcode::text:
                if (!app_.post([weak, connection, text = std::move(message->payload)] {
                        if (auto self = weak.lock())
                            self->handle_text(connection, text);
                    }))
                {
                    connection->send_frame(ws::encode_close(ws::CLOSE_NORMAL, "the application has ended"), true);
                    open = false;
                }
                break;
            case ws::Opcode::binary:
                connection->send_frame(ws::encode_close(ws::CLOSE_UNSUPPORTED, "text messages only"), true);
                open = false;
                break;
            case ws::Opcode::ping:
                connection->send_frame(ws::encode_frame(ws::Opcode::pong, message->payload), false);
                break;
            case ws::Opcode::close:
                // Echo the client's code, as the closing handshake asks.
                connection->send_frame(ws::encode_frame(ws::Opcode::close, message->payload.substr(0, 2)), true);
                open = false;
                break;
            default:
                break; // pong
            }
            if (!open)
                break;
        }
        if (!open)
            break;
        if (const auto& error = reader.error())
        {
            connection->send_frame(ws::encode_close(error->close_code, error->reason), true);
            break;
        }
        int got = recv(connection->socket(), chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        reader.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
    // Wait for the peer to finish, so the writer's last frame is not lost to a reset.
    while (recv(connection->socket(), chunk, sizeof chunk, 0) > 0)
    {
    }
    std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
    connection->send_frame({}, true); // ends the writer if it still waits
}

void LoopbackHost::handle_text(const std::shared_ptr<Connection>& connection, const std::string& text)
{
    auto parsed = read_page_json(text);
    auto* tree = std::get_if<json>(&parsed);
    if (tree && connection->local_tool() && tree->is_object() && tree->contains("test"))
        return handle_test_seam(connection, *tree);
    PageMessage message = tree ? page_message_from_json(std::move(*tree)) : PageMessage(std::get<BadMessage>(parsed));
    if (auto* call = std::get_if<PageCallMessage>(&message))
    {
        // The page's socket passed the Origin check; a tool's sends no Origin.
        MessageSource source{std::string(MAIN_WINDOW), true};
        std::weak_ptr<Connection> weak = connection;
        router_->route(std::move(*call), source, [weak](std::string answer) {
            if (auto c = weak.lock())
                c->send_text(answer);
        });
    }
    else if (auto* bad = std::get_if<BadMessage>(&message); bad && bad->id)
    {
        connection->send_text(answer_message(*bad->id, Answer{false, bad->text}));
    }
    // Events from clients: the page here has nothing to report.
}

void LoopbackHost::handle_test_seam(const std::shared_ptr<Connection>& connection, const json& message)
{
    const json& test = message["test"];
    std::optional<std::string> error;
    if (test == "pick_folder")
    {
        auto answer = message.find("answer");
        if (answer != message.end() && answer->is_string())
            next_picker_answer_ = std::optional<std::string>(answer->get<std::string>());
        else if (answer != message.end() && answer->is_null())
            next_picker_answer_ = std::optional<std::string>();
        else
            error = "pick_folder: `answer` must be a text or null";
    }
    else if (test == "drag_drop")
    {
        json payload = {{"type", message.value("type", json())},
                        {"paths", message.value("paths", json::array())},
                        {"position", message.value("position", json{{"x", 0}, {"y", 0}})}};
        const json& type = payload["type"];
        bool paths_ok = payload["paths"].is_array();
        for (const json& path : payload["paths"])
            paths_ok = paths_ok && path.is_string();
        const json& position = payload["position"];
        bool position_ok =
            position.is_object() && position.value("x", json()).is_number() && position.value("y", json()).is_number();
        if (type != "enter" && type != "over" && type != "drop" && type != "leave")
            error = "drag_drop: `type` must be enter, over, drop or leave";
        else if (!paths_ok || !position_ok)
            error = "drag_drop: `paths` must be texts and `position` {x, y}";
        else if (Status emitted = app_.emit(DRAG_DROP_EVENT, payload.dump()); !emitted)
            error = emitted.error();
    }
    else
    {
        error = "unknown test seam";
    }
    auto id = message.find("id");
    if (id != message.end() && id->is_number())
        connection->send_text(answer_message(*id, error ? Answer{false, *error} : Answer{true, "null"}));
}
} // namespace

std::shared_ptr<WebViewHost> make_loopback_host(LoopbackOptions options)
{
    return std::make_shared<LoopbackHost>(std::move(options));
}
} // namespace tidora::shell
