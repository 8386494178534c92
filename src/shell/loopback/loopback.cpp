// The loopback host: the embedded page over HTTP on 127.0.0.1 and the page
// protocol over one WebSocket per client at /ipc. Each connection is read
// and written by a thread of its own, within the limits of LoopbackLimits;
// every message is handled on the main thread (AppHandle::post), and each
// connection's answers and events are written in the order the main thread
// produced them.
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>

#include "shell/assets.h"
#include "shell/loopback/websocket.h"
#include "shell/webview.h"
#include "win32/win32.h"

namespace tidora::shell
{
namespace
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

// Behind the page: a desktop, and over it the window's acrylic tint, which
// the page's own layer then darkens as it does on Windows. The page's
// background is transparent, so these show through it.
constexpr std::string_view BACKDROP_HEAD = R"(<style id="tidora-preview-backdrop">
:root {
  background:
    linear-gradient(var(--tidora-preview-tint), var(--tidora-preview-tint)),
    radial-gradient(90% 60% at 78% 100%, #3f7fe0 0%, transparent 70%),
    radial-gradient(70% 55% at 10% 8%, #1f4c8f 0%, transparent 70%),
    linear-gradient(165deg, #0b1830 0%, #14386a 55%, #245f9e 100%);
  background-attachment: fixed;
}
</style>
<script>
(() => {
  const socket = new WebSocket(`ws://${location.host}/ipc?backdrop`);
  socket.addEventListener('message', (event) => {
    try {
      const message = JSON.parse(event.data);
      if (message.event === 'tidora://preview-backdrop')
        document.documentElement.style.setProperty('--tidora-preview-tint', message.payload);
    } catch {}
  });
})();
</script>
)";

class LoopbackHost;

void close_socket(SOCKET s) noexcept
{
    closesocket(s);
}
using UniqueSocket = win32::Unique<win32::SimpleTraits<SOCKET, INVALID_SOCKET, close_socket>>;

void delete_region(HRGN region) noexcept
{
    DeleteObject(region);
}
using UniqueRegion = win32::Unique<win32::SimpleTraits<HRGN, nullptr, delete_region>>;

std::string socket_error_text()
{
    return win32::os_error_text(static_cast<DWORD>(WSAGetLastError()));
}

// The accent policy's gradient colour (alpha, blue, green, red from the top
// byte down) as a CSS colour.
std::string tint_css(std::uint32_t gradient_color)
{
    char text[48];
    std::snprintf(text, sizeof text, "rgba(%u, %u, %u, %.4f)", gradient_color & 0xFF, (gradient_color >> 8) & 0xFF,
                  (gradient_color >> 16) & 0xFF, static_cast<double>(gradient_color >> 24) / 255.0);
    return text;
}

// The page with the backdrop at the end of its head, its tint as last set.
std::string with_backdrop(std::string_view html, std::optional<std::uint32_t> gradient_color)
{
    std::string head = "<style>:root { --tidora-preview-tint: ";
    head += gradient_color ? tint_css(*gradient_color) : "transparent";
    head += "; }</style>\n";
    head += BACKDROP_HEAD;
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i + 7 <= html.size() && at == std::string_view::npos; ++i)
        if (html[i] == '<' && (html.substr(i, 7) == "</head>" || html.substr(i, 7) == "</HEAD>"))
            at = i;
    if (at == std::string_view::npos)
        at = 0;
    std::string page(html.substr(0, at));
    page += head;
    page.append(html.substr(at));
    return page;
}

// One accepted socket, served by a thread of its own from its request heads
// to the end of its WebSocket, if it becomes one. The socket is non-blocking:
// the thread waits on the socket's network events, on a wake-up from the
// main thread (frames to send, calls handled) and on its deadlines, so no
// peer can hold it for ever.
class Connection : public std::enable_shared_from_this<Connection>
{
  public:
    Connection(UniqueSocket socket, const LoopbackLimits& limits) : socket_(std::move(socket)), limits_(limits)
    {
    }

    // False when the events cannot be had; the connection is then dropped.
    bool open()
    {
        network_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        wake_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        return network_ && wake_ && WSAEventSelect(socket_.get(), network_.get(), FD_READ | FD_WRITE | FD_CLOSE) == 0;
    }

    bool local_tool() const noexcept
    {
        return local_tool_;
    }
    bool backdrop() const noexcept
    {
        return backdrop_;
    }
    void set_kind(bool local_tool, bool backdrop) noexcept
    {
        local_tool_ = local_tool;
        backdrop_ = backdrop;
    }

    // Any thread; frames go out in the order queued. Nothing after the last
    // one. When more than the limit waits for a peer that does not read, the
    // waiting frames are dropped and the socket closes with 1008.
    void send_text(std::string_view text)
    {
        send_frame(ws::encode_frame(ws::Opcode::text, text), false);
    }
    void send_frame(std::string frame, bool last)
    {
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            if (unsent_ > limits_.max_unsent)
            {
                overflowed_ = true;
                outgoing_.clear();
                unsent_ = 0;
                frame = ws::encode_close(ws::CLOSE_POLICY, "too much unread data");
                last = true;
            }
            unsent_ += frame.size();
            outgoing_.push_back(std::move(frame));
            finished_ = last;
        }
        SetEvent(wake_.get());
    }
    // Closed for what it left unread: its calls still waiting need not run.
    bool overflowed() const noexcept
    {
        return overflowed_;
    }

    // Main thread: a call read from this socket was handled.
    void call_posted(std::size_t bytes) noexcept
    {
        unhandled_ += bytes;
    }
    void call_handled(std::size_t bytes) noexcept
    {
        unhandled_ -= bytes;
        SetEvent(wake_.get());
    }

    // The connection's own thread from here on.

    enum class Got
    {
        data,
        end,     // the peer closed, or the socket failed
        timeout, // the deadline passed
    };

    // Some bytes into `buffer`, waiting at most until `deadline`.
    Got receive(std::string& buffer, Clock::time_point deadline)
    {
        char chunk[16384];
        for (;;)
        {
            int got = recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got > 0)
            {
                buffer.append(chunk, static_cast<std::size_t>(got));
                return Got::data;
            }
            if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
                return Got::end;
            if (!wait_until(deadline))
                return Got::timeout;
        }
    }

    // All of `bytes`, each wait for the peer to read at most the send deadline.
    bool send_all(std::string_view bytes)
    {
        while (!bytes.empty())
        {
            int sent =
                send(socket_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
            if (sent > 0)
            {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_until(Clock::now() + limits_.send_deadline))
                return false;
        }
        return true;
    }

    // The WebSocket: reads messages for `on_message` and writes the queued
    // frames, until either side closes.
    template <class OnMessage> void run_websocket(std::string already_read, OnMessage on_message)
    {
        ws::FrameReader reader(MAX_MESSAGE_SIZE);
        reader.feed(already_read);
        std::string current; // the frame being written
        std::size_t written = 0;
        bool current_last = false;
        bool reading = true;
        std::optional<Clock::time_point> stalled_since;
        std::optional<Clock::time_point> drain_until; // the last frame is out: wait for the peer to close
        for (;;)
        {
            if (written == current.size() && !drain_until)
            {
                std::lock_guard lock(mutex_);
                if (!outgoing_.empty())
                {
                    current = std::move(outgoing_.front());
                    outgoing_.pop_front();
                    unsent_ -= current.size();
                    written = 0;
                    current_last = finished_ && outgoing_.empty();
                }
            }
            while (written < current.size())
            {
                int sent = send(socket_.get(), current.data() + written,
                                static_cast<int>(std::min<std::size_t>(current.size() - written, 1 << 20)), 0);
                if (sent <= 0)
                {
                    if (WSAGetLastError() != WSAEWOULDBLOCK)
                        return;
                    break;
                }
                written += static_cast<std::size_t>(sent);
                stalled_since.reset();
            }
            if (written < current.size())
            {
                if (!stalled_since)
                    stalled_since = Clock::now();
            }
            else if (current_last && !drain_until)
            {
                // The peer reads the last frame before it sees the end, so
                // that frame is not lost to a reset.
                shutdown(socket_.get(), SD_SEND);
                drain_until = Clock::now() + limits_.head_deadline;
                reading = true;
            }
            else if (!current.empty())
            {
                current.clear();
                written = 0;
                continue; // the next frame, if any
            }

            bool paused = unhandled_ > MAX_UNHANDLED;
            if (!paused)
            {
                std::string bytes;
                int got = recv_some(bytes);
                if (got == 0)
                    return; // the peer closed, or the socket failed
                if (got > 0)
                {
                    if (reading && !drain_until)
                    {
                        reader.feed(bytes);
                        reading = deliver(reader, on_message);
                    }
                    continue;
                }
            }
            Clock::time_point deadline = Clock::time_point::max();
            if (stalled_since)
                deadline = *stalled_since + limits_.send_deadline;
            if (drain_until)
                deadline = std::min(deadline, *drain_until);
            if (!wait_until(deadline))
                return;
        }
    }

    // Main thread or own thread: no more frames, and the thread lets go.
    void finish()
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        outgoing_.clear();
        unsent_ = 0;
    }

  private:
    // > 0 bytes read, 0 at the end, < 0 when none are there yet.
    int recv_some(std::string& bytes)
    {
        char chunk[16384];
        int got = recv(socket_.get(), chunk, sizeof chunk, 0);
        if (got > 0)
            bytes.assign(chunk, static_cast<std::size_t>(got));
        else if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            got = 0;
        return got;
    }

    // Hands each whole message on; false once the reading side is done.
    template <class OnMessage> bool deliver(ws::FrameReader& reader, OnMessage& on_message)
    {
        while (auto message = reader.next())
            if (!on_message(*this, std::move(*message)))
                return false;
        if (const auto& error = reader.error())
        {
            send_frame(ws::encode_close(error->close_code, error->reason), true);
            return false;
        }
        return true;
    }

    // Until the socket or the wake-up is signalled (true) or the deadline passes.
    bool wait_until(Clock::time_point deadline)
    {
        DWORD timeout = INFINITE;
        if (deadline != Clock::time_point::max())
        {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            timeout = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        const HANDLE handles[] = {network_.get(), wake_.get()};
        DWORD woke = WaitForMultipleObjects(2, handles, FALSE, timeout);
        if (woke == WAIT_OBJECT_0)
        {
            WSANETWORKEVENTS events;
            WSAEnumNetworkEvents(socket_.get(), network_.get(), &events); // resets the event
        }
        return woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1;
    }

    UniqueSocket socket_;
    const LoopbackLimits limits_;
    win32::UniqueHandle network_; // the socket's events; manual reset
    win32::UniqueHandle wake_;
    bool local_tool_ = false;
    bool backdrop_ = false;
    mutable std::mutex mutex_;
    std::deque<std::string> outgoing_;
    std::size_t unsent_ = 0; // bytes in outgoing_
    bool finished_ = false;
    std::atomic<std::size_t> unhandled_{0};
    std::atomic<bool> overflowed_{false};
};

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

Status LoopbackHost::attach(AppHandle& app, const Window& window)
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

    // The page is in a browser elsewhere: window "main" keeps its place, size,
    // layer and visibility, but an empty region, so on a desktop it neither
    // covers the browser nor takes its clicks.
    if (auto hwnd = window.hwnd())
    {
        UniqueRegion empty(CreateRectRgn(0, 0, 0, 0));
        if (empty && SetWindowRgn(*hwnd, empty.get(), FALSE))
            empty.release(); // the window owns it now
    }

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

    if (!win32::start_detached_thread([self = shared_from_this()] { self->accept_loop(); }))
        return fail(text::format("failed to listen on {}: {}", {where, win32::last_error_text()}));
    if (options_.on_listening)
        options_.on_listening(port_);
    return success();
}

void LoopbackHost::deliver_event(std::string_view event, std::string_view payload_json)
{
    std::string message = event_message(event, payload_json);
    std::lock_guard lock(connections_mutex_);
    for (const auto& connection : connections_)
        if (!connection->backdrop())
            connection->send_text(message);
}

void LoopbackHost::acrylic_background_changed(std::uint32_t gradient_color)
{
    std::string message = event_message(BACKDROP_EVENT, json_text(tint_css(gradient_color)));
    std::lock_guard lock(connections_mutex_);
    backdrop_ = gradient_color;
    for (const auto& connection : connections_)
        if (connection->backdrop())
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
        bool admitted = false;
        {
            std::lock_guard lock(connections_mutex_);
            if (live_ < options_.limits.max_connections)
            {
                ++live_;
                admitted = true;
            }
        }
        if (!admitted)
        {
            // Still blocking, and the answer fits any socket buffer.
            constexpr std::string_view BUSY =
                "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
            send(client.get(), BUSY.data(), static_cast<int>(BUSY.size()), 0);
            shutdown(client.get(), SD_SEND);
            continue;
        }
        bool started = false;
        try
        {
            auto connection = std::make_shared<Connection>(std::move(client), options_.limits);
            started = win32::start_detached_thread([self = shared_from_this(), connection] { self->serve(connection); });
        }
        catch (...)
        {
        }
        if (!started)
        {
            // No thread for it: the client is closed and may try again.
            std::lock_guard lock(connections_mutex_);
            --live_;
        }
    }
}

void LoopbackHost::serve(const std::shared_ptr<Connection>& connection) noexcept
{
    try
    {
        if (connection->open())
        {
            std::string buffer;
            for (bool more = true; more;)
            {
                const auto deadline = Clock::now() + options_.limits.head_deadline;
                std::optional<ws::HeadEnd> end = ws::find_head_end(buffer);
                Connection::Got got = Connection::Got::data;
                while (!end && buffer.size() <= MAX_REQUEST_HEAD &&
                       (got = connection->receive(buffer, deadline)) == Connection::Got::data)
                    end = ws::find_head_end(buffer);
                if (!end)
                {
                    if (buffer.size() > MAX_REQUEST_HEAD)
                        connection->send_all(ws::response_head(431, "Request Header Fields Too Large", {}));
                    else if (got == Connection::Got::timeout && !buffer.empty())
                    {
                        const std::pair<std::string_view, std::string> close[] = {{"Connection", "close"},
                                                                                  {"Content-Length", "0"}};
                        connection->send_all(ws::response_head(408, "Request Timeout", close));
                    }
                    break; // an idle keep-alive connection just ends
                }
                more = false;
                std::optional<ws::HttpRequest> request;
                if (!end->bare_line_feed)
                    request = ws::parse_request_head(std::string_view(buffer).substr(0, end->head));
                std::string rest = buffer.substr(end->consumed);
                buffer.clear();
                const std::pair<std::string_view, std::string> close[] = {{"Connection", "close"},
                                                                          {"Content-Length", "0"}};
                if (!request)
                {
                    connection->send_all(ws::response_head(400, "Bad Request", close));
                    break;
                }
                if (!ws::host_allowed(request->header("Host"), port_))
                {
                    connection->send_all(ws::response_head(421, "Misdirected Request", close));
                    break;
                }
                switch (ws::classify_upgrade(*request, port_))
                {
                case ws::Upgrade::accept:
                    if (connection->send_all(ws::accept_response(*request)))
                    {
                        connection->set_kind(!request->header("Origin").has_value(),
                                             request->target == BACKDROP_TARGET);
                        run_websocket(connection, std::move(rest));
                    }
                    break;
                case ws::Upgrade::forbidden:
                    connection->send_all(ws::response_head(403, "Forbidden", close));
                    break;
                case ws::Upgrade::invalid:
                    connection->send_all(ws::response_head(400, "Bad Request", close));
                    break;
                case ws::Upgrade::none: {
                    bool keep_alive = true;
                    serve_http(*connection, *request, keep_alive);
                    more = keep_alive;
                    buffer = std::move(rest);
                    break;
                }
                }
            }
        }
    }
    catch (...)
    {
        // Out of memory on this connection: it is dropped.
    }
    connection->finish();
    // The slot is free before the peer sees the end, so it may come back at once.
    std::lock_guard lock(connections_mutex_);
    --live_;
}

void LoopbackHost::serve_http(Connection& connection, const ws::HttpRequest& request, bool& keep_alive)
{
    auto connection_header = request.header("Connection");
    keep_alive = request.version == "HTTP/1.1" ? !(connection_header && *connection_header == "close")
                                               : connection_header && *connection_header == "keep-alive";
    bool head = request.method == "HEAD";
    // A body would have to be read past; the page sends none.
    auto content_length = request.header("Content-Length");
    bool has_body = (content_length && *content_length != "0") || request.header("Transfer-Encoding");
    if ((request.method != "GET" && !head) || has_body)
    {
        keep_alive = false;
        const std::pair<std::string_view, std::string> headers[] = {
            {"Allow", "GET, HEAD"}, {"Content-Length", "0"}, {"Connection", "close"}};
        connection.send_all(ws::response_head(405, "Method Not Allowed", headers));
        return;
    }
    std::optional<ServedAsset> asset;
    if (assets_)
        asset = serve_asset(*assets_, ws::target_path(request.target));
    std::string body = "not found";
    std::string_view type = "text/plain";
    int status = 404;
    if (asset)
    {
        status = 200;
        std::string_view file(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
        type = asset->content_type;
        if (type == "text/html")
        {
            std::optional<std::uint32_t> tint;
            {
                std::lock_guard lock(connections_mutex_);
                tint = backdrop_;
            }
            body = with_backdrop(file, tint);
        }
        else
            body = file;
    }
    const std::pair<std::string_view, std::string> headers[] = {
        {"Content-Type", std::string(type)},
        {"Content-Length", std::to_string(body.size())},
        {"Cache-Control", "no-store"},
        {"Connection", keep_alive ? "keep-alive" : "close"},
    };
    std::string response = ws::response_head(status, status == 200 ? "OK" : "Not Found", headers);
    if (!head)
        response.append(body);
    if (!connection.send_all(response))
        keep_alive = false;
}

void LoopbackHost::run_websocket(const std::shared_ptr<Connection>& connection, std::string already_read)
{
    {
        std::lock_guard lock(connections_mutex_);
        connections_.insert(connection);
        if (connection->backdrop() && backdrop_)
            connection->send_text(event_message(BACKDROP_EVENT, json_text(tint_css(*backdrop_))));
    }
    std::weak_ptr<LoopbackHost> weak = weak_from_this();
    connection->run_websocket(std::move(already_read), [&](Connection& self, ws::Message message) {
        switch (message.opcode)
        {
        case ws::Opcode::text: {
            const std::size_t size = message.payload.size();
            self.call_posted(size);
            if (!app_.post([weak, connection, size, text = std::move(message.payload)] {
                    if (auto host = weak.lock(); host && !connection->overflowed())
                        host->handle_text(connection, text);
                    connection->call_handled(size);
                }))
            {
                self.call_handled(size);
                self.send_frame(ws::encode_close(ws::CLOSE_NORMAL, "the application has ended"), true);
                return false;
            }
            return true;
        }
        case ws::Opcode::binary:
            self.send_frame(ws::encode_close(ws::CLOSE_UNSUPPORTED, "text messages only"), true);
            return false;
        case ws::Opcode::ping:
            self.send_frame(ws::encode_frame(ws::Opcode::pong, message.payload), false);
            return true;
        case ws::Opcode::close:
            // Echo the client's code, as the closing handshake asks.
            self.send_frame(ws::encode_frame(ws::Opcode::close, message.payload.substr(0, 2)), true);
            return false;
        default:
            return true; // pong
        }
    });
    std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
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
        if (!is_drag_drop_type(type))
            error = "drag_drop: `type` must be enter, over, drop or leave";
        else if (!paths_ok || !is_drag_drop_position(payload["position"]))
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
