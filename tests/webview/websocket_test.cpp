#include "shell/loopback/websocket.h"

#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace
{
using namespace tidora::shell::websocket;

// Two digits a byte, the high half first: 0xDA becomes "da".
std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes)
        out += {DIGITS[b >> 4], DIGITS[b & 15]};
    return out;
}

// A view without a copy, so the text must live until the call using it is done. A temporary string
// passed within the same expression does.
std::span<const std::uint8_t> bytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A client frame: masked with `mask`, FIN as given.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, std::uint32_t mask = 0x37fa213d)
{
    std::string frame(1, static_cast<char>(first_byte));
    // Picks the shortest length form: one byte below 126, 126 plus two bytes up to 65535,
    // otherwise 127 plus eight bytes. The top bit of the first length byte marks the frame as
    // masked.
    std::uint64_t n = payload.size();
    if (n < 126)
        frame += static_cast<char>(0x80 | n);
    else if (n <= 0xFFFF)
        frame += {static_cast<char>(0x80 | 126), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    else
    {
        frame += static_cast<char>(0x80 | 127);
        // Sends the highest byte first: 65536 becomes 00 00 00 00 00 01 00 00.
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((n >> shift) & 0xFF);
    }
    // The key goes out highest byte first, so the default is sent as 37 FA 21 3D, the key in the
    // literal "Hello" frame of the reader test.
    char key[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16), static_cast<char>(mask >> 8),
                   static_cast<char>(mask)};
    frame.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

TEST(Handshake, Sha1AndBase64MatchTheirStandardVectors)
{
    EXPECT_EQ(hex(sha1(bytes(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(hex(sha1(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(hex(sha1(bytes(std::string(1000, 'a')))), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
    struct
    {
        std::string_view plain, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
        EXPECT_EQ(tidora::text::base64(bytes(c.plain)), c.encoded) << c.plain;
}

TEST(Handshake, AcceptKeyOfTheRfcExample)
{
    // The key is hashed as the text it is, with the protocol's fixed GUID appended, and the digest
    // is encoded in base64.
    EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, RequestHeadParsing)
{
    auto request = parse_request_head("GET /ipc?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nupgrade:  websocket \r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, "/ipc?x=1");
    EXPECT_EQ(target_path(request->target), "/ipc");
    EXPECT_EQ(request->header("UPGRADE"), "websocket");
    EXPECT_FALSE(request->header("Origin"));
    for (std::string_view bad :
         {"GET /\r\n", "GET / HTTP/2\r\n", "GET  / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nNo colon\r\n",
          "GET / HTTP/1.1\r\nBad name: x\r\n", "", "GET / HTTP/1.1\nHost: x\r\n", "GET / HTTP/1.1\r\nHost: x\ry\r\n",
          "GET / HTTP/1.1\r\nHost: x\r"})
        EXPECT_FALSE(parse_request_head(bad)) << bad;
}

TEST(Handshake, HeadEndsAtTheFirstEmptyLineWhateverItsLineEnd)
{
    struct
    {
        std::string_view buffer;
        std::optional<std::size_t> head, consumed;
        bool bare = false;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET", 23, 27},
        {"GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt, std::nullopt},
        {"GET / HTTP/1.1\nHost: x\n\n", 22, 24, true},
        {"GET / HTTP/1.1\r\nHost: x\r\n\n", 24, 26, true}, // CR LF lines, a bare LF blank line
        {"\n\n", 0, 2, true},
    };
    for (const auto& c : cases)
    {
        auto end = find_head_end(c.buffer);
        ASSERT_EQ(end.has_value(), c.head.has_value()) << c.buffer;
        if (!end)
            continue;
        EXPECT_EQ(end->head, *c.head) << c.buffer;
        EXPECT_EQ(end->consumed, *c.consumed) << c.buffer;
        EXPECT_EQ(end->bare_line_feed, c.bare) << c.buffer;
    }
}

TEST(Handshake, HostRuleNamesOnlyThisHostAndPort)
{
    struct
    {
        std::optional<std::string_view> host;
        std::uint16_t port;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:4242", 4242, true},       {"localhost:4242", 4242, true},
        {"LocalHost:4242", 4242, true},       {"127.0.0.1:4243", 4242, false},
        {"127.0.0.1", 4242, false},           {"evil.example:4242", 4242, false},
        {"evil.example", 4242, false},        {"127.0.0.2:4242", 4242, false},
        {"[::1]:4242", 4242, false},          {"x.localhost:4242", 4242, false},
        {"127.0.0.1:4242:4242", 4242, false}, {"", 4242, false},
        {std::nullopt, 4242, false},          {"127.0.0.1", 80, true},
        {"localhost:80", 80, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_allowed(c.host, c.port), c.allowed) << c.host.value_or("<none>") << " on " << c.port;
}

TEST(Handshake, UpgradeDecisionAndTheOriginRule)
{
    const std::string valid = "GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:4242\r\nUpgrade: websocket\r\n"
                              "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n";
    struct
    {
        std::string head;
        Upgrade expected;
    } cases[] = {
        {valid, Upgrade::accept}, // a local tool: no Origin
        {valid + "Origin: http://127.0.0.1:4242\r\n", Upgrade::accept},
        {valid + "Origin: http://localhost:4242\r\n", Upgrade::forbidden},
        {valid + "Origin: http://127.0.0.1:4243\r\n", Upgrade::forbidden},
        {valid + "Origin: https://127.0.0.1:4242\r\n", Upgrade::forbidden},
        {valid + "Origin: null\r\n", Upgrade::forbidden},
        {"GET / HTTP/1.1\r\nHost: x\r\n", Upgrade::none},
        {"GET /other HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", Upgrade::none},
        {"GET /ipc HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n",
         Upgrade::invalid}, // no key
        {"GET /ipc HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n",
         Upgrade::invalid},
        {"POST /ipc HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n",
         Upgrade::invalid},
    };
    for (const auto& c : cases)
    {
        auto request = parse_request_head(c.head);
        ASSERT_TRUE(request) << c.head;
        // 4242 is the port the server is taken to listen on, so an Origin with 4243 is a stranger.
        EXPECT_EQ(classify_upgrade(*request, 4242), c.expected) << c.head;
    }
    auto request = parse_request_head(valid);
    std::string response = accept_response(*request);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << response;
    EXPECT_NE(response.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    EXPECT_TRUE(response.ends_with("\r\n\r\n"));
}

TEST(Frames, ReadsMaskedTextFragmentsAndControlFramesInBetween)
{
    FrameReader reader;
    // The RFC's masked "Hello", then "Hel" + ping + "lo", fed one byte at a time.
    std::string stream = "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58";
    stream += client_frame(0x01, "Hel") + client_frame(0x89, "hi") + client_frame(0x80, "lo");
    std::vector<Message> got;
    // Feeding single bytes makes the reader stop inside headers, keys and payloads, where it must
    // keep its state and report nothing yet.
    for (char c : stream)
    {
        reader.feed(std::string_view(&c, 1));
        while (auto message = reader.next())
            got.push_back(*message);
    }
    ASSERT_FALSE(reader.error());
    // The ping is handed out as soon as it is complete, before the text it interrupts, and must
    // not disturb the fragments: the last message is "Hello" joined from both parts.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].opcode, Opcode::text);
    EXPECT_EQ(got[0].payload, "Hello");
    EXPECT_EQ(got[1].opcode, Opcode::ping);
    EXPECT_EQ(got[1].payload, "hi");
    EXPECT_EQ(got[2].payload, "Hello");
}

TEST(Frames, ReadsEveryLengthForm)
{
    // 125 is the last length of the one-byte form, 126 and 65535 bound the two-byte form, and
    // 65536 is the first that needs eight bytes.
    for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u, 200000u})
    {
        FrameReader reader;
        std::string text(n, 'x');
        reader.feed(client_frame(0x81, text));
        auto message = reader.next();
        ASSERT_TRUE(message) << n;
        EXPECT_EQ(message->payload.size(), n);
        EXPECT_FALSE(reader.next());
    }
}

TEST(Frames, ProtocolViolationsCloseWithTheirCode)
{
    std::string unmasked = "\x81\x02hi";
    // The first byte carries FIN, the reserved bits and the opcode: 0xC1 sets a reserved bit on a
    // text, 0x83 uses the undefined opcode 3, and 0x09 is a ping without FIN. Control frames may
    // hold at most 125 bytes, and a close payload needs two bytes for its code.
    struct
    {
        const char* what;
        std::string stream;
        std::uint16_t code;
    } cases[] = {
        {"unmasked", unmasked, CLOSE_PROTOCOL_ERROR},
        {"reserved bit", client_frame(0xC1, "x"), CLOSE_PROTOCOL_ERROR},
        {"unknown opcode", client_frame(0x83, "x"), CLOSE_PROTOCOL_ERROR},
        {"fragmented ping", client_frame(0x09, "x"), CLOSE_PROTOCOL_ERROR},
        {"long ping", client_frame(0x89, std::string(126, 'x')), CLOSE_PROTOCOL_ERROR},
        {"lone continuation", client_frame(0x80, "x"), CLOSE_PROTOCOL_ERROR},
        {"text inside a fragmented text", client_frame(0x01, "a") + client_frame(0x81, "b"), CLOSE_PROTOCOL_ERROR},
        {"one-byte close", client_frame(0x88, "x"), CLOSE_PROTOCOL_ERROR},
        {"invalid UTF-8", client_frame(0x81, "\xC0\xAF"), CLOSE_INVALID_DATA},
        {"UTF-8 cut between fragments kept", client_frame(0x01, "\xE4\xBD") + client_frame(0x80, "\xA0\xFF"),
         CLOSE_INVALID_DATA},
        {"too big", client_frame(0x81, std::string(1025, 'x')), CLOSE_TOO_BIG},
        {"too big in fragments", client_frame(0x01, std::string(600, 'x')) + client_frame(0x80, std::string(600, 'x')),
         CLOSE_TOO_BIG},
    };
    for (const auto& c : cases)
    {
        // The limit covers the joined message: 600 bytes pass alone, but two such fragments make
        // 1200 and exceed 1024.
        FrameReader reader(1024);
        reader.feed(c.stream);
        while (reader.next())
        {
        }
        ASSERT_TRUE(reader.error()) << c.what;
        EXPECT_EQ(reader.error()->close_code, c.code) << c.what;
        // The new frame is valid by itself, so silence here shows that the error lasts.
        reader.feed(client_frame(0x81, "after"));
        EXPECT_FALSE(reader.next()) << c.what << ": the reader stays failed";
    }
    // A character split across fragments is fine once whole.
    FrameReader reader;
    // The first fragment ends inside a three-byte character, so UTF-8 can be judged only with the
    // following bytes.
    reader.feed(client_frame(0x01, "\xE4\xBD") + client_frame(0x80, "\xA0"));
    auto message = reader.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->payload, "\xE4\xBD\xA0");
}

TEST(Frames, ServerFramesAreUnmaskedWithTheShortestLength)
{
    EXPECT_EQ(encode_frame(Opcode::text, "Hello"), std::string("\x81\x05Hello"));
    // The explicit size is needed because the expected bytes contain a zero, which would end a
    // plain literal early.
    EXPECT_EQ(encode_frame(Opcode::pong, ""), std::string("\x8A\x00", 2));
    std::string medium = encode_frame(Opcode::text, std::string(126, 'x'));
    EXPECT_EQ(medium.substr(0, 4), std::string("\x81\x7E\x00\x7E", 4));
    std::string big = encode_frame(Opcode::text, std::string(65536, 'x'));
    EXPECT_EQ(big.substr(0, 10), std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10));
    // 65536 bytes of payload and a header of 10; no masking key is added.
    EXPECT_EQ(big.size(), 65546u);
    EXPECT_EQ(encode_close(1000), std::string("\x88\x02\x03\xE8", 4));
    // A close frame is a control frame with at most 125 bytes of payload. Two hold the code, so
    // the 200-byte reason is cut to 123.
    EXPECT_EQ(encode_close(1002, std::string(200, 'r')).size(), 2u + 125u);
}

TEST(Frames, StrictUtf8)
{
    // The refused values lie just past the limits: ED A0 80 would be U+D800, the first surrogate,
    // and F4 90 80 80 would be 0x110000, one above the last code point.
    struct
    {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xE6\xA1\x8C\xE9\x9D\xA2", true}, // 桌面
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {"\xC0\x80", false},                // overlong NUL
        {"\xE0\x80\xAF", false},            // overlong
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xE6\xA1", false},                // cut short
        {"\x80", false},                    // lone continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}
} // namespace
