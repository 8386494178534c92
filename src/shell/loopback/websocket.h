// The loopback host's wire formats: the HTTP request head, the WebSocket
// opening handshake (RFC 6455, with its accept key and the Origin rule) and
// the WebSocket frame codec. Portable and pure: no I/O, no Windows headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidora::shell::websocket
{
// ---------------------------------------------------------------------------
// HTTP

struct HttpRequest
{
    std::string method;
    std::string target; // as sent: path, query and all
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed

    // The first header of that name (ASCII case-insensitive), or none.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Where the request head at the start of `buffer` ends: at its first empty
// line, ended by CR LF or by a bare LF. A bare one makes the request bad at
// once rather than leaving it to wait for a CR LF that never comes.
struct HeadEnd
{
    std::size_t head = 0;     // the head without its blank line
    std::size_t consumed = 0; // the head with it
    bool bare_line_feed = false;
};
std::optional<HeadEnd> find_head_end(std::string_view buffer);

// The head of one request, up to and without the blank line that ends it.
// None when it is not an HTTP/1.x request head; a CR or LF that is not part
// of a CR LF breaks it too.
std::optional<HttpRequest> parse_request_head(std::string_view head);

// The path of a request target: "/a%20b?x#y" gives "/a%20b" (still encoded).
std::string_view target_path(std::string_view target);

// A complete response head, ending with the blank line.
std::string response_head(int status, std::string_view reason,
                          std::span<const std::pair<std::string_view, std::string>> headers);

// ---------------------------------------------------------------------------
// The opening handshake

inline constexpr std::string_view IPC_PATH = "/ipc";

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);

// Who may open the socket: a browser page of the app's own origin
// ("http://127.0.0.1:<port>"), or a local tool, which sends no Origin header.
// A page of any other origin is refused.
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

// Whether a request names this host: "127.0.0.1:<port>" or "localhost:<port>"
// (the port may be left out only when it is 80). Any other name, or none, is
// a page of another site that had its name resolve to 127.0.0.1.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);

enum class Upgrade
{
    none,      // a plain HTTP request
    accept,    // a valid WebSocket upgrade of an allowed origin
    forbidden, // a valid upgrade from another origin: 403
    invalid,   // an upgrade attempt that breaks the handshake rules: 400
};

// Decides a request to IPC_PATH or elsewhere; only IPC_PATH upgrades.
Upgrade classify_upgrade(const HttpRequest& request, std::uint16_t port);

// The 101 answer that accepts a valid upgrade.
std::string accept_response(const HttpRequest& request);

// ---------------------------------------------------------------------------
// Frames

enum class Opcode : std::uint8_t
{
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Close codes we send.
inline constexpr std::uint16_t CLOSE_NORMAL = 1000;
inline constexpr std::uint16_t CLOSE_PROTOCOL_ERROR = 1002;
inline constexpr std::uint16_t CLOSE_UNSUPPORTED = 1003;
inline constexpr std::uint16_t CLOSE_INVALID_DATA = 1007;
inline constexpr std::uint16_t CLOSE_POLICY = 1008;
inline constexpr std::uint16_t CLOSE_TOO_BIG = 1009;

// A whole message (fragments joined) or one control frame, unmasked.
struct Message
{
    Opcode opcode = Opcode::text;
    std::string payload;
};

struct ProtocolError
{
    std::uint16_t close_code = CLOSE_PROTOCOL_ERROR;
    std::string reason;
};

// Reads what a client sends: every frame must be masked; control frames are
// short and unfragmented and may come between the fragments of a message;
// text must be valid UTF-8. After the first error the reader stays failed.
class FrameReader
{
  public:
    explicit FrameReader(std::size_t max_message = 64u << 20) : max_message_(max_message)
    {
    }

    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes);

    // The next message or control frame; none when more bytes are needed or
    // after an error.
    std::optional<Message> next();
    const std::optional<ProtocolError>& error() const noexcept
    {
        return error_;
    }

  private:
    std::size_t max_message_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;            // first unread byte of buffer_
    std::optional<Opcode> fragmented_; // opcode of the message being assembled
    std::string assembled_;
    std::optional<ProtocolError> error_;
};

// One unmasked server frame.
std::string encode_frame(Opcode opcode, std::string_view payload, bool fin = true);
// A close frame with a code and a reason (cut to fit 125 bytes).
std::string encode_close(std::uint16_t code, std::string_view reason = {});

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) noexcept;
} // namespace tidora::shell::websocket
