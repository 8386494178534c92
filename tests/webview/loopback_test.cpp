// The loopback host over real sockets: the application runs on this thread,
// a client on another speaks raw HTTP and WebSocket frames to it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "shell/loopback/websocket.h"
#include "shell/webview.h"

#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace tidora;
using namespace tidora::shell;
using nlohmann::json;
namespace ws = tidora::shell::websocket;

// A blocking client over one socket. response() and frame() top up a shared buffer through fill(),
// cut their part from its front and leave the rest, so answers that arrive together can be read
// one by one. It has no locking, and Winsock must already be started in the process.
class Client
{
  public:
    // `receive_buffer`: a small one keeps what the system holds for a client
    // that does not read from hiding the host's own queue.
    explicit Client(std::uint16_t port, int receive_buffer = 0)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Ten seconds for a single recv, not for a whole answer. A silent host thus becomes a
        // failed read instead of a test that hangs.
        DWORD timeout = 10000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        // Set before connect, because TCP settles its window scaling during the handshake.
        if (receive_buffer)
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                       sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failure is only recorded here; a test that doesn't ask connected() sees it as reads
        // that give nothing.
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client()
    {
        closesocket(socket_);
    }
    bool connected() const
    {
        return connected_;
    }
    void send_bytes(std::string_view bytes)
    {
        // send may take less than it is offered, so the loop goes on from what was taken. Offering
        // at most 1 MiB keeps the length within an int.
        while (!bytes.empty())
        {
            int sent = send(socket_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
            // The host may close while the client is still writing. The rest is then dropped, and
            // the test judges by what it reads next.
            if (sent <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // Reads until `count` bytes are buffered; false at the end of the stream
    // or once the receive time-out passes.
    bool fill(std::size_t count)
    {
        char chunk[65536];
        // recv hands over whatever has arrived, so the buffer can end up with more than `count`
        // bytes; callers cut by their own lengths.
        while (buffer_.size() < count)
        {
            int got = recv(socket_, chunk, sizeof chunk, 0);
            // Zero is the orderly end, a negative value an error or the time-out. Bytes received
            // before that stay in the buffer.
            if (got <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    // The host closed the connection: not merely silent until the time-out.
    bool closed()
    {
        // Unread bytes mean the host said more than the test has taken, so answers must be read in
        // full before this is asked.
        if (!buffer_.empty())
            return false;
        char c;
        // Waits for the end of the stream. A reset counts as closed too, since a socket closed
        // with unread input may end that way. A byte that does arrive is consumed.
        int got = recv(socket_, &c, 1, 0);
        return got == 0 || (got < 0 && WSAGetLastError() == WSAECONNRESET);
    }
    // One HTTP response: its head, then `Content-Length` bytes of body.
    std::pair<std::string, std::string> response(bool expect_body = true)
    {
        std::size_t end;
        // Asking for one byte more than is held forces a recv each time round. If the stream ends
        // before the blank line, both strings are empty and a check of the status line fails.
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(buffer_.size() + 1))
                return {};
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        std::size_t length = 0;
        // The answer to a HEAD names a length whose bytes never come, so waiting for them would
        // run into the time-out; `expect_body` turns that off. The 16 is the length of
        // "Content-Length: ".
        if (auto at = head.find("Content-Length: "); at != std::string::npos && expect_body)
            length = std::stoul(head.substr(at + 16));
        // If the stream ends early, the body is what did arrive, and the comparison in the test
        // shows the difference.
        fill(length);
        std::string body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return {head, body};
    }
    // One server frame (never masked).
    std::optional<ws::Message> frame()
    {
        if (!fill(2))
            return std::nullopt;
        // The mask drops the FIN bit, so each frame from the host is taken as a whole message.
        auto opcode = static_cast<ws::Opcode>(buffer_[0] & 0x0F);
        // A value up to 125 is the length itself; 126 and 127 are markers that a length of two or
        // eight bytes follows, which moves the payload's start to 4 or 10.
        std::size_t length = static_cast<unsigned char>(buffer_[1]) & 0x7F, header = 2;
        if (length == 126)
        {
            if (!fill(4))
                return std::nullopt;
            // The casts keep a char above 7F from turning negative and setting the higher bits. A
            // length of 300 comes as 01 2C: 1 << 8 | 44.
            length = static_cast<unsigned char>(buffer_[2]) << 8 | static_cast<unsigned char>(buffer_[3]);
            header = 4;
        }
        else if (length == 127)
        {
            if (!fill(10))
                return std::nullopt;
            // Clears the marker 127, which would otherwise be shifted into the result.
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = length << 8 | static_cast<unsigned char>(buffer_[i]);
            header = 10;
        }
        // The count runs from the buffer's front, header included, because nothing is removed
        // until the whole frame is there.
        if (!fill(header + length))
            return std::nullopt;
        ws::Message message{opcode, buffer_.substr(header, length)};
        buffer_.erase(0, header + length);
        return message;
    }
    std::string text_frame()
    {
        auto message = frame();
        return message && message->opcode == ws::Opcode::text ? message->payload : "<no text frame>";
    }
    bool upgrade(std::uint16_t port, std::string_view extra_headers = {}, std::string_view target = "/ipc")
    {
        // Each line in `extra_headers` must bring its own CRLF, as the blank line that ends the
        // head follows directly. The key is fixed, and the accept value in the answer is not
        // compared.
        send_bytes("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n" +
                   std::string(extra_headers) + "\r\n");
        // A 101 has no body. Frames sent right behind it stay in the buffer for frame().
        return response(false).first.starts_with("HTTP/1.1 101 ");
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
    // Received but not yet handed out; fill() alone appends to it.
    std::string buffer_;
};

// A masked client frame.
std::string client_frame(std::uint8_t first_byte, std::string_view payload)
{
    // The first byte joins the FIN bit and the opcode: 0x81 is a whole text, 0x01 a text's first
    // fragment, 0x80 its last, 0x82 binary, 0x88 a close and 0x89 a ping.
    std::string frame(1, static_cast<char>(first_byte));
    // The 0x80 says that the payload is masked, as a client's must be. A payload of 300 bytes
    // gives FE 01 2C.
    if (payload.size() < 126)
        frame += static_cast<char>(0x80 | payload.size());
    else if (payload.size() <= 0xFFFF)
        frame += {static_cast<char>(0x80 | 126), static_cast<char>(payload.size() >> 8),
                  static_cast<char>(payload.size() & 0xFF)};
    else
    {
        frame += static_cast<char>(0x80 | 127);
        // Highest byte first. The cast to 64 bits keeps the shift by 56 defined where size_t has
        // 32.
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((std::uint64_t(payload.size()) >> shift) & 0xFF);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(key, 4);
    // The key repeats every four bytes: the one-byte payload "p", 70, goes out as 70 ^ 12 = 62.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

std::string text(const json& message)
{
    return client_frame(0x81, message.dump());
}

// Runs the application with the loopback host; `client` runs on its own
// thread with the port, and the application ends when it returns.
void run_with_client(std::function<void(std::uint16_t port, AppHandle app)> client, LoopbackLimits limits = {})
{
    // Atomic because the host's callback writes it and the client thread reads it.
    std::atomic<std::uint16_t> port{0};
    std::thread client_thread;
    Builder builder;
    builder.folder_picker();
    LoopbackOptions options;
    options.limits = limits;
    // The port must be reported before the client thread reads it, or the client would be given 0.
    options.on_listening = [&port](std::uint16_t p) { port = p; };
    builder.web_view_host(make_loopback_host(options));
    builder.invoke_handler([](Call& call, AppHandle&) {
        // Returning false leaves the call unhandled, and the caller gets "Command nope not found"
        // for a name such as "nope".
        if (call.name != "echo")
            return false;
        // Sends the arguments back as they came, so a test knows the answer beforehand; a call
        // without `args` gets {}.
        call.responder.resolve(std::get<json>(call.payload).dump());
        return true;
    });
    builder.setup([&](AppHandle& app) -> Status {
        // The handle is copied into the thread. The rest is captured by reference, which holds
        // because this function joins the thread before it returns.
        client_thread = std::thread([&, app] {
            client(port, app);
            // A failed ASSERT_ in the client only leaves the client's own function, so this is
            // still reached and run() can end.
            app.exit(0);
        });
        return success();
    });
    auto code = run(std::move(builder), manifest::build_app_context(manifest::embedded_assets()));
    // Joined ahead of the checks: ASSERT_TRUE may return, and destroying a thread that was not
    // joined ends the process.
    client_thread.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_NE(port.load(), 0);
}

// For clients that need no AppHandle. A lambda's parameter count picks the overload, and the
// two-parameter lambda below reaches the one above.
void run_with_client(std::function<void(std::uint16_t port)> client, LoopbackLimits limits = {})
{
    run_with_client([&](std::uint16_t port, AppHandle) { client(port); }, limits);
}

// The served page less what the preview puts at the end of its head.
std::string without_backdrop(std::string page)
{
    std::size_t from = page.find("<style>:root { --tidora-preview-tint: ");
    std::size_t to = page.find("</head>");
    // The marker in front makes the later comparison fail while still showing the page that lacked
    // the block.
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "<no backdrop> " + page;
    return page.erase(from, to - from);
}

// Opens WebSockets until the host lets one in, as a slot comes free. No count
// of attempts bounds it (on a busy machine any count is only a clock in
// disguise): a slot that never comes free ends the test at its time limit.
void wait_until_admitted(std::uint16_t port)
{
    // Each attempt is a temporary that closes its socket before the next begins. The one let in
    // closes too, so the slot it won is given back.
    while (!Client(port).upgrade(port))
    {
    }
}

std::string host(std::uint16_t port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST(Loopback, ServesTheEmbeddedPageOverHttp)
{
    // Taken straight from the asset table, so the bytes that come over the socket are held against
    // a copy that never went through HTTP.
    std::string index = [] {
        auto table = manifest::embedded_assets();
        return std::string(reinterpret_cast<const char*>(serve_asset(table, "/")->body.data()),
                           serve_asset(table, "/")->body.size());
    }();
    run_with_client([&](std::uint16_t port) {
        Client client(port);
        ASSERT_TRUE(client.connected());
        // Keep-alive: several requests on one connection, the last one closing it.
        client.send_bytes("GET / HTTP/1.1\r\n" + host(port) + "\r\nGET /favicon.ico?v=1 HTTP/1.1\r\n" + host(port) +
                          "\r\n");
        // Both requests went out in one write; the two answers are told apart by their
        // Content-Length.
        auto [head, body] = client.response();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
        EXPECT_NE(head.find("Content-Type: text/html\r\n"), std::string::npos) << head;
        EXPECT_EQ(without_backdrop(body), index);
        auto fallback = client.response();
        EXPECT_TRUE(fallback.first.starts_with("HTTP/1.1 200 OK\r\n")) << "a path of no file gets the entry page";
        EXPECT_EQ(without_backdrop(fallback.second), index);
        client.send_bytes("HEAD / HTTP/1.1\r\n" + host(port) + "\r\nPOST / HTTP/1.1\r\n" + host(port) + "\r\n");
        auto [head_only, no_body] = client.response(false);
        // Compared with the page as served, tint block included, and not with `index`, which lacks
        // it.
        EXPECT_NE(head_only.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
        // Reads the body of the 405 as well, since closed() reports false while bytes are left in
        // the buffer.
        EXPECT_TRUE(client.response().first.starts_with("HTTP/1.1 405 ")) << "no other method";
        EXPECT_TRUE(client.closed()) << "closed after the 405";

        Client broken(port);
        broken.send_bytes("NOT HTTP\r\n\r\n");
        EXPECT_TRUE(broken.response().first.starts_with("HTTP/1.1 400 "));

        // Short connections one after another, as a browser's reloads make:
        // each is served, though the one before has just ended.
        for (int i = 0; i < 200; ++i)
        {
            Client quick(port);
            quick.send_bytes("HEAD / HTTP/1.1\r\n" + host(port) + "Connection: close\r\n\r\n");
            ASSERT_TRUE(quick.response(false).first.starts_with("HTTP/1.1 200 OK\r\n")) << "connection " << i;
        }
    });
}

TEST(Loopback, RefusesWebSocketsOfAnotherOriginAndBrokenHandshakes)
{
    run_with_client([&](std::uint16_t port) {
        struct
        {
            std::string headers;
            std::string status;
        } cases[] = {
            {"Origin: http://evil.example\r\n", "HTTP/1.1 403 "},
            {"Origin: http://localhost:" + std::to_string(port) + "\r\n", "HTTP/1.1 403 "},
        };
        for (const auto& c : cases)
        {
            Client client(port);
            EXPECT_FALSE(client.upgrade(port, c.headers)) << c.headers;
        }
        // Written by hand, because upgrade() always asks for version 13.
        Client old_version(port);
        old_version.send_bytes("GET /ipc HTTP/1.1\r\n" + host(port) +
                               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
        EXPECT_TRUE(old_version.response().first.starts_with("HTTP/1.1 400 "));
        Client page(port);
        EXPECT_TRUE(page.upgrade(port, "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"));
    });
}

TEST(Loopback, CarriesCallsPingsAndTheClosingHandshake)
{
    run_with_client([&](std::uint16_t port) {
        Client client(port);
        ASSERT_TRUE(client.upgrade(port));
        client.send_bytes(text({{"id", 1}, {"cmd", "echo"}, {"args", {{"a", "桌面"}}}}));
        EXPECT_EQ(client.text_frame(), R"({"id":1,"ok":{"a":"桌面"}})");
        // A call in two fragments with a ping between them; answers keep their order.
        std::string call = json{{"id", 2}, {"cmd", "nope"}}.dump();
        // All four frames leave in one write. The call is complete only with its 0x80 fragment, so
        // the pong comes before its answer.
        client.send_bytes(client_frame(0x01, call.substr(0, 5)) + client_frame(0x89, "p") +
                          client_frame(0x80, call.substr(5)) + text({{"id", 3}, {"cmd", "echo"}}));
        auto pong = client.frame();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->opcode, ws::Opcode::pong);
        EXPECT_EQ(pong->payload, "p");
        EXPECT_EQ(client.text_frame(), R"({"id":2,"err":"Command nope not found"})");
        EXPECT_EQ(client.text_frame(), R"({"id":3,"ok":{}})");
        // Valid JSON without `cmd` gets an error under its own id, and the connection stays open
        // for the close below.
        client.send_bytes(client_frame(0x81, R"({"id":4})"));
        EXPECT_EQ(client.text_frame(), R"({"id":4,"err":"invalid message: `cmd` is not a text"})");
        // A close code is two bytes, high one first: 3 * 256 + 232 = 1000. The host sends the same
        // code back.
        client.send_bytes(client_frame(0x88, "\x03\xE8"));
        auto close = client.frame();
        ASSERT_TRUE(close);
        EXPECT_EQ(close->opcode, ws::Opcode::close);
        EXPECT_EQ(close->payload, "\x03\xE8");

        // Needs a connection of its own, as the first has finished its closing handshake.
        Client binary(port);
        ASSERT_TRUE(binary.upgrade(port));
        binary.send_bytes(client_frame(0x82, "x"));
        auto refused = binary.frame();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->opcode, ws::Opcode::close);
        // Compares the code alone; a reason text may follow it.
        EXPECT_EQ(refused->payload.substr(0, 2), "\x03\xEB"); // 1003
    });
}

TEST(Loopback, RefusesOversizedAndDeepMessagesAndKeepsAnswering)
{
    run_with_client([&](std::uint16_t port) {
        // Over the limit: closed with 1009 as soon as the frame's length is
        // read, before its payload arrives.
        Client big(port);
        ASSERT_TRUE(big.upgrade(port));
        std::string frame = client_frame(0x81, std::string(MAX_MESSAGE_SIZE + 1, ' '));
        // 14 bytes are exactly the header of a frame this long: two, eight of length and four of
        // key. An answer therefore can't depend on the payload.
        big.send_bytes(std::string_view(frame).substr(0, 14));
        auto closed = big.frame();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->opcode, ws::Opcode::close);
        EXPECT_EQ(closed->payload.substr(0, 2), "\x03\xF1"); // 1009

        Client client(port);
        ASSERT_TRUE(client.upgrade(port));
        // At the limit: carried whole.
        std::string head = R"({"id":1,"cmd":"echo","args":{"a":")", tail = R"("}})";
        // Fills the message to exactly MAX_MESSAGE_SIZE, one byte less than the one refused above.
        std::string filler(MAX_MESSAGE_SIZE - head.size() - tail.size(), 'x');
        client.send_bytes(client_frame(0x81, head + filler + tail));
        auto echoed = client.frame();
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->payload, R"({"id":1,"ok":{"a":")" + filler + R"("}})");

        // The brackets are balanced, so depth is the one thing wrong with it, and the error still
        // carries the message's id.
        std::string deep =
            R"({"id":2,"cmd":"echo","args":{"x":)" + std::string(11000, '[') + std::string(11000, ']') + "}}";
        client.send_bytes(client_frame(0x81, deep));
        EXPECT_EQ(client.text_frame(), R"({"id":2,"err":"invalid message: nested deeper than 128 levels"})");
        client.send_bytes(text({{"id", 3}, {"cmd", "echo"}, {"args", {{"b", 1}}}}));
        EXPECT_EQ(client.text_frame(), R"({"id":3,"ok":{"b":1}})");
    });
}

TEST(Loopback, TestSeamsOnlyForLocalTools)
{
    run_with_client([&](std::uint16_t port) {
        Client page(port);
        // The Origin header is what sets the page apart from the tool, which connects without one.
        ASSERT_TRUE(page.upgrade(port, "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"));
        Client tool(port);
        ASSERT_TRUE(tool.upgrade(port));

        // From the page the seam is no call: nothing answers it.
        page.send_bytes(text({{"test", "pick_folder"}, {"answer", "C:\\page"}, {"id", 1}}));
        EXPECT_EQ(page.text_frame(), R"({"id":1,"err":"invalid message: `cmd` is not a text"})");
        tool.send_bytes(text({{"test", "pick_folder"}, {"answer", "C:\\tool"}, {"id", 2}}));
        EXPECT_EQ(tool.text_frame(), R"({"id":2,"ok":null})");
        json open = {{"directory", true}, {"multiple", false}, {"title", "t"}};
        page.send_bytes(text({{"id", 3}, {"cmd", "plugin:dialog|open"}, {"args", open}}));
        // Getting the tool's path, not "C:\\page", shows that the page's own attempt changed
        // nothing.
        EXPECT_EQ(page.text_frame(), R"({"id":3,"ok":"C:\\tool"})");
        // The two sockets share no order: the page calls only once the seam is answered.
        tool.send_bytes(text({{"test", "pick_folder"}, {"answer", nullptr}, {"id", 8}}));
        EXPECT_EQ(tool.text_frame(), R"({"id":8,"ok":null})") << "set before the page asks";
        page.send_bytes(text({{"id", 4}, {"cmd", "plugin:dialog|open"}, {"args", open}}));
        EXPECT_EQ(page.text_frame(), R"({"id":4,"ok":null})");

        tool.send_bytes(text({{"test", "drag_drop"},
                              {"type", "drop"},
                              {"paths", {"C:\\a.txt", "C:\\b"}},
                              {"position", {{"x", 3}, {"y", 4}}},
                              {"id", 5}}));
        // The tool's own answer comes before the event, so the two must be read in this order.
        EXPECT_EQ(tool.text_frame(), R"({"id":5,"ok":null})");
        // The payload's keys are in alphabetical order, unlike in the request, and the comparison
        // is by exact text.
        std::string event =
            R"({"event":"tidora://drag-drop","payload":{"paths":["C:\\a.txt","C:\\b"],"position":{"x":3,"y":4},"type":"drop"}})";
        EXPECT_EQ(page.text_frame(), event);
        EXPECT_EQ(tool.text_frame(), event);
        tool.send_bytes(text({{"test", "drag_drop"}, {"type", "fly"}, {"id", 6}}));
        EXPECT_EQ(tool.text_frame(), R"({"id":6,"err":"drag_drop: `type` must be enter, over, drop or leave"})");

        // Window drags need the page inside the window: not here.
        page.send_bytes(text({{"id", 7}, {"cmd", "plugin:window|start_dragging"}}));
        // Had the refused "fly" drag been sent out, its event would arrive here first, and it has
        // no `err`.
        EXPECT_TRUE(json::parse(page.text_frame()).contains("err"));
    });
}
TEST(Loopback, AnswersOnlyRequestsForItsOwnHost)
{
    run_with_client([&](std::uint16_t port) {
        const std::string p = std::to_string(port);
        struct
        {
            std::string request;
            std::string status;
        } cases[] = {
            {"GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", "HTTP/1.1 200 "},
            {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "HTTP/1.1 200 "},
            // A page of another site whose name now resolves to 127.0.0.1.
            {"GET / HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", "HTTP/1.1 421 "},
            {"GET /assets/x.js HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 421 "},
            {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 421 "},
            {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 421 "},
            {"GET /ipc HTTP/1.1\r\nHost: evil.example:" + p +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
             "HTTP/1.1 421 "},
            // Lines ended by bare line feeds are refused at once, not left waiting.
            {"GET / HTTP/1.1\nHost: 127.0.0.1:" + p + "\n\n", "HTTP/1.1 400 "},
            {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\n", "HTTP/1.1 400 "},
        };
        // A Host without the port and a request without any Host are refused just like a foreign
        // name, and an asset path or an upgrade makes no difference.
        for (const auto& c : cases)
        {
            Client client(port);
            client.send_bytes(c.request);
            EXPECT_TRUE(client.response().first.starts_with(c.status)) << c.request;
        }
    });
}

TEST(Loopback, HeadsAndHandshakesHaveADeadline)
{
    LoopbackLimits limits;
    // Far below the client's ten-second receive time-out, so a host that never ends the connection
    // fails the test instead of passing late.
    limits.head_deadline = std::chrono::milliseconds(50);
    run_with_client(
        [&](std::uint16_t port) {
            const std::string p = std::to_string(port);
            const std::string_view cases[] = {
                "", // connected and silent
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:",
                "GET / HTTP/1.1\nHost: 127.0.0.1:\n", // bare line feeds, no blank line yet
                "GET /ipc HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n",
            };
            for (std::string_view sent : cases)
            {
                Client client(port);
                client.send_bytes(sent);
                // Ended, with a 408 when the head had begun in time.
                auto [head, body] = client.response();
                // The silent connection is ended without a word, for which response() gives an
                // empty head.
                EXPECT_TRUE(sent.empty() ? head.empty() : head.starts_with("HTTP/1.1 408 ")) << sent << head;
                EXPECT_TRUE(client.closed()) << "closed: " << sent;
            }
        },
        limits);
}

TEST(Loopback, ServesABoundedNumberOfConnectionsAtOnce)
{
    LoopbackLimits limits;
    limits.max_connections = 3;
    run_with_client(
        [&](std::uint16_t port) {
            // Held by pointer because Client has no move of its own: a growing vector would copy
            // the socket handle and then close it with the old element.
            std::vector<std::unique_ptr<Client>> held;
            for (int i = 0; i < 3; ++i)
            {
                held.push_back(std::make_unique<Client>(port));
                ASSERT_TRUE(held.back()->upgrade(port));
            }
            Client refused(port);
            // The 503 comes without any request having been sent, so the limit counts connections
            // and not upgrades.
            EXPECT_TRUE(refused.response().first.starts_with("HTTP/1.1 503 "));
            EXPECT_TRUE(refused.closed());

            // The closing handshake; the slot is free once the host has let go.
            held.front()->send_bytes(client_frame(0x88, "\x03\xE8"));
            auto close = held.front()->frame();
            ASSERT_TRUE(close);
            EXPECT_EQ(close->opcode, ws::Opcode::close);
            // Destroys the client and so closes its end of the socket, after the close frames have
            // gone both ways.
            held.erase(held.begin());
            wait_until_admitted(port);
            for (auto& client : held)
            {
                client->send_bytes(text({{"id", 1}, {"cmd", "echo"}}));
                EXPECT_EQ(client->text_frame(), R"({"id":1,"ok":{}})") << "the held ones still work";
            }
        },
        limits);
}

TEST(Loopback, APeerThatDoesNotReadIsClosedWith1008)
{
    LoopbackLimits limits;
    // Small next to the 16 MiB of answers (64 of 256 KiB) that the calls below bring about.
    limits.max_unsent = 64 * 1024;
    // This client writes everything before it reads anything.
    limits.send_deadline = std::chrono::minutes(10);
    // With both deadlines at ten minutes, the limit on unsent bytes is what ends the connection.
    limits.head_deadline = std::chrono::minutes(10);
    run_with_client(
        [&](std::uint16_t port) {
            Client client(port, 64 * 1024);
            ASSERT_TRUE(client.upgrade(port));
            const std::string big(256 * 1024, 'x');
            constexpr int CALLS = 64; // far more than the system buffers and the limit hold
            // The host may close before all calls are written; send_bytes then gives up quietly
            // and the reading below goes on.
            for (int id = 1; id <= CALLS; ++id)
                client.send_bytes(text({{"id", id}, {"cmd", "echo"}, {"args", {{"a", big}}}}));
            int answers = 0;
            std::optional<ws::Message> message;
            // Stops at the first frame that is no text and keeps it in `message`, which is empty
            // if the stream ended or timed out instead.
            while ((message = client.frame()) && message->opcode == ws::Opcode::text)
                ++answers;
            ASSERT_TRUE(message) << "no close frame after " << answers << " answers";
            EXPECT_EQ(message->opcode, ws::Opcode::close);
            EXPECT_EQ(message->payload.substr(0, 2), "\x03\xF0"); // 1008
            // Fewer answers than calls shows that the host closed with some still owed.
            EXPECT_LT(answers, CALLS);
            EXPECT_TRUE(client.closed());
        },
        limits);
}

TEST(Loopback, APeerThatNeverReadsLetsItsSlotGo)
{
    LoopbackLimits limits;
    // With a single slot, nobody else can be let in until `stuck` has lost its place.
    limits.max_connections = 1;
    // No close for unread data, and no wait for a peer's close either: only
    // the stalled write can free the slot. The answers (16 MiB) are more than
    // the system's buffers between the two sockets can ever take in.
    limits.max_unsent = 256 * 1024 * 1024;
    // Short, so the stalled write is given up soon after the buffers are full.
    limits.send_deadline = std::chrono::milliseconds(50);
    limits.head_deadline = std::chrono::minutes(10);
    run_with_client(
        [&](std::uint16_t port) {
            // Stays in scope to the end of the lambda, so the slot can't come free through this
            // side closing its socket.
            Client stuck(port, 64 * 1024);
            ASSERT_TRUE(stuck.upgrade(port));
            const std::string big(256 * 1024, 'x');
            for (int id = 1; id <= 64; ++id)
                stuck.send_bytes(text({{"id", id}, {"cmd", "echo"}, {"args", {{"a", big}}}}));
            // It never reads again, yet another client gets in.
            wait_until_admitted(port);
        },
        limits);
}

TEST(Loopback, ThePageSitsOnTheWindowsAcrylicTint)
{
    run_with_client([&](std::uint16_t port, AppHandle app) {
        // Posted, since this code runs on the client's thread. It returns before the tint is set,
        // so what follows waits for the event that reports it.
        auto set_tint = [&](std::uint32_t color) {
            app.post([app, color] { (void)app.window("main")->set_acrylic_background(color); });
        };
        // Nothing yet: the page comes with no tint, and the socket says nothing.
        Client backdrop(port);
        // The query string asks for the tint events; the plain /ipc socket opened next doesn't get
        // them.
        ASSERT_TRUE(backdrop.upgrade(port, {}, "/ipc?backdrop"));
        Client page(port);
        ASSERT_TRUE(page.upgrade(port));
        // The colour has alpha in its top byte, then blue, green and red: 58 is 88 / 255 = 0.3451,
        // 22 is 34, 18 is 24 and 12 is 18.
        set_tint(0x58221812);
        EXPECT_EQ(backdrop.text_frame(),
                  R"x({"event":"tidora://preview-backdrop","payload":"rgba(18, 24, 34, 0.3451)"})x");

        // Asked for only after the event has arrived, so the tint is known to be set when the page
        // is served.
        Client http(port);
        http.send_bytes("GET / HTTP/1.1\r\n" + host(port) + "\r\n");
        auto body = http.response().second;
        EXPECT_NE(body.find("--tidora-preview-tint: rgba(18, 24, 34, 0.3451);"), std::string::npos) << body;

        Client late(port);
        ASSERT_TRUE(late.upgrade(port, {}, "/ipc?backdrop"));
        EXPECT_EQ(late.text_frame(), R"x({"event":"tidora://preview-backdrop","payload":"rgba(18, 24, 34, 0.3451)"})x")
            << "a socket opened later hears of the tint at once";
        // Only the alpha byte differs: C8 is 200 / 255 = 0.7843.
        set_tint(0xC8221812);
        for (auto* client : {&backdrop, &late})
            EXPECT_EQ(client->text_frame(),
                      R"x({"event":"tidora://preview-backdrop","payload":"rgba(18, 24, 34, 0.7843)"})x");
        // The page's own socket never hears of it: the answer comes first.
        page.send_bytes(text({{"id", 1}, {"cmd", "echo"}}));
        EXPECT_EQ(page.text_frame(), R"({"id":1,"ok":{}})");

        // On a desktop the window shows nothing of its own, but keeps its state.
        std::promise<std::pair<int, bool>> region;
        // `region` is captured by reference, which holds because get() below waits until the
        // posted function has set the value.
        app.post([app, &region] {
            HWND hwnd = *app.window("main")->hwnd();
            // GetWindowRgn copies into a region that must already exist, so a small one is made
            // for it and deleted afterwards.
            HRGN probe = CreateRectRgn(0, 0, 1, 1);
            int kind = GetWindowRgn(hwnd, probe);
            DeleteObject(probe);
            RECT rect;
            region.set_value({kind, GetWindowRect(hwnd, &rect) && rect.right > rect.left});
        });
        auto [kind, sized] = region.get_future().get();
        // An empty region hides the whole window. A window with no region set would give ERROR
        // instead and be visible.
        EXPECT_EQ(kind, NULLREGION);
        // The rectangle still has a width, so the window is hidden by its region and not by being
        // shrunk to nothing.
        EXPECT_TRUE(sized);
    });
}
} // namespace
