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
//
// This file listens, admits connections within the limits and reads each
// one's request heads: the Host check and the choice between plain HTTP
// (http.cpp) and a WebSocket (session.cpp).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "shell/loopback/connection.h"
#include "shell/loopback/host.h"

namespace tidora::shell::loopback
{
void close_socket(SOCKET s) noexcept
{
    closesocket(s);
}

namespace
{
void delete_region(HRGN region) noexcept
{
    DeleteObject(region);
}
using UniqueRegion = win32::Unique<win32::SimpleTraits<HRGN, nullptr, delete_region>>;

std::string socket_error_text()
{
    return win32::os_error_text(static_cast<DWORD>(WSAGetLastError()));
}
} // namespace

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
            started =
                win32::start_detached_thread([self = shared_from_this(), connection] { self->serve(connection); });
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
} // namespace tidora::shell::loopback

namespace tidora::shell
{
std::shared_ptr<WebViewHost> make_loopback_host(LoopbackOptions options)
{
    return std::make_shared<loopback::LoopbackHost>(std::move(options));
}
} // namespace tidora::shell
