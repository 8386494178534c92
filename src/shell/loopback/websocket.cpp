/*
 * Handles HTTP request heads and the server side of the WebSocket protocol purely on bytes in
 * memory; sockets and threads belong to the callers. A request passes from find_head_end to
 * parse_request_head, then classify_upgrade chooses between plain HTTP, a refusal and the
 * handshake that accept_response completes. From there FrameReader takes raw bytes through feed
 * and gives whole, unmasked messages from next, while encode_frame and encode_close build the
 * replies. FrameReader alone keeps state between calls, and once its error_ is set, feed ignores
 * further bytes and next returns nothing.
 */
#include "shell/loopback/websocket.h"

#include <algorithm>

#include "text/text.h"

namespace tidora::shell::websocket
{
namespace
{
// Fixed by the WebSocket standard; with any other text clients reject the handshake.
constexpr std::string_view HANDSHAKE_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The longest payload the 7-bit length field can state by itself, and the protocol's limit for
// control frames.
constexpr std::size_t MAX_CONTROL_PAYLOAD = 125;

char ascii_lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Comparing sizes first keeps std::equal from reading past the end of b.
bool iequals(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_ows(std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when a comma-separated header value lists `token` (case-insensitive).
bool lists_token(std::string_view value, std::string_view token) noexcept
{
    // "keep-alive, Upgrade" lists "upgrade" as its second item; an item must match whole, so
    // "upgrade2" does not count.
    while (!value.empty())
    {
        std::size_t comma = value.find(',');
        if (iequals(trim_ows(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// n must be from 1 to 31: with 0 the right shift would be by 32, which is undefined.
std::uint32_t rotl(std::uint32_t x, int n) noexcept
{
    return (x << n) | (x >> (32 - n));
}

// Bit 3 separates close, ping and pong (0x8 to 0xA) from the data opcodes.
bool is_control(Opcode op) noexcept
{
    return static_cast<std::uint8_t>(op) & 0x8;
}

bool known_opcode(std::uint8_t op) noexcept
{
    return op == 0x0 || op == 0x1 || op == 0x2 || op == 0x8 || op == 0x9 || op == 0xA;
}
} // namespace

// ---------------------------------------------------------------------------

std::optional<std::string_view> HttpRequest::header(std::string_view name) const
{
    // The first of several equal names wins. The returned view points into this request and must
    // not outlive it.
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return std::string_view(value);
    return std::nullopt;
}

std::optional<HeadEnd> find_head_end(std::string_view buffer)
{
    const std::size_t crlf = buffer.find("\r\n\r\n");
    // npos is the largest value, so the comparison below also works when just one of the two
    // endings is found.
    const std::size_t lf = buffer.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos)
        return std::nullopt;
    // "\r\n\r\n" holds no "\n\n", so the earlier one is the first empty line.
    if (lf < crlf)
        return HeadEnd{lf, lf + 2, true};
    // head stops before the empty line and consumed goes past it: "GET / HTTP/1.1\r\n\r\n" gives
    // 14 and 18. Bytes from consumed on belong to whatever follows the head.
    return HeadEnd{crlf, crlf + 4, false};
}

std::optional<HttpRequest> parse_request_head(std::string_view head)
{
    // Every line break must be a full "\r\n" pair; a lone CR or LF anywhere refuses the head.
    // Stepping by 2 skips the pair just checked.
    for (std::size_t at = head.find_first_of("\r\n"); at != std::string_view::npos;
         at = head.find_first_of("\r\n", at + 2))
        if (head[at] != '\r' || at + 1 == head.size() || head[at + 1] != '\n')
            return std::nullopt;
    HttpRequest request;
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    // A missing first space is passed on as npos, so the test below covers both spaces. "GET /
    // HTTP/1.1" has them at 3 and 5, which leaves "/" as the target; an empty method or target is
    // refused.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1)
        return std::nullopt;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Takes all that follows the second space, so a surplus space ends up here and fails the
    // version comparison.
    request.version = line.substr(sp2 + 1);
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return std::nullopt;
    if (request.target.find(' ') != std::string::npos)
        return std::nullopt;
    std::string_view rest = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    while (!rest.empty())
    {
        eol = rest.find("\r\n");
        line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
        if (line.empty())
            break;
        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return std::nullopt;
        std::string_view name = line.substr(0, colon);
        // Refuses a space before the colon, and also a folded line, which starts with a blank.
        if (name.find_first_of(" \t") != std::string_view::npos)
            return std::nullopt;
        request.headers.emplace_back(std::string(name), std::string(trim_ows(line.substr(colon + 1))));
    }
    return request;
}

std::string_view target_path(std::string_view target)
{
    // Without "?" or "#" the search gives npos and the whole target is kept; "/ipc?x=1" becomes
    // "/ipc".
    return target.substr(0, target.find_first_of("?#"));
}

// Writes only the headers it is given, unescaped, so the caller supplies Content-Length and values
// free of line breaks.
std::string response_head(int status, std::string_view reason,
                          std::span<const std::pair<std::string_view, std::string>> headers)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head.append(reason).append("\r\n");
    for (const auto& [name, value] : headers)
        head.append(name).append(": ").append(value).append("\r\n");
    head.append("\r\n");
    return head;
}

// ---------------------------------------------------------------------------

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data)
{
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<std::uint8_t> message(data.begin(), data.end());
    // Counted from the input, not from the message that the padding below lengthens.
    const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8;
    message.push_back(0x80);
    // Leaves room for the 8 length bytes at the end of a block. A 24-character key plus the GUID
    // is 60 bytes: with 0x80 it is 61, zeros bring it to 120, and the length to 128, two blocks.
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int shift = 56; shift >= 0; shift -= 8)
        message.push_back(static_cast<std::uint8_t>(bit_length >> shift));

    for (std::size_t block = 0; block < message.size(); block += 64)
    {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(message[block + 4 * i]) << 24 | std::uint32_t(message[block + 4 * i + 1]) << 16 |
                   std::uint32_t(message[block + 4 * i + 2]) << 8 | std::uint32_t(message[block + 4 * i + 3]);
        // Stretches the block's 16 big-endian words to the 80 that the rounds use.
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i)
        {
            std::uint32_t f, k;
            if (i < 20)
                f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40)
                f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else
                f = b ^ c ^ d, k = 0xCA62C1D6;
            // These sums are meant to wrap at 32 bits, which unsigned arithmetic guarantees.
            std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    // Writes each word with its high byte first: byte 5 is h[1] >> 16.
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string accept_key(std::string_view client_key)
{
    // The key is hashed as the text the client sent, without decoding its base64.
    std::string joined = std::string(client_key) + std::string(HANDSHAKE_GUID);
    auto digest = sha1(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
    return text::base64(digest);
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port)
{
    // Browsers send an Origin with a WebSocket handshake, so its absence means a local tool, which
    // serve() then marks as such.
    if (!origin)
        return true;
    return *origin == "http://127.0.0.1:" + std::to_string(port);
}

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port)
{
    if (!host)
        return false;
    // For port 5173, "localhost:5173" passes and plain "localhost" does not; the port may be left
    // out only when it is 80. Another name that merely resolves to this machine is refused.
    const std::string suffix = ":" + std::to_string(port);
    std::string_view name = *host;
    if (name.size() > suffix.size() && name.ends_with(suffix))
        name.remove_suffix(suffix.size());
    else if (port != 80)
        return false;
    return name == "127.0.0.1" || iequals(name, "localhost");
}

Upgrade classify_upgrade(const HttpRequest& request, std::uint16_t port)
{
    auto upgrade = request.header("Upgrade");
    // Only IPC_PATH can become a WebSocket; an upgrade request for another path is served as plain
    // HTTP.
    if (target_path(request.target) != IPC_PATH)
        return Upgrade::none;
    if (!upgrade || !lists_token(*upgrade, "websocket"))
        return Upgrade::none;
    auto connection = request.header("Connection");
    auto key = request.header("Sec-WebSocket-Key");
    auto version = request.header("Sec-WebSocket-Version");
    // The key is 16 random bytes in base64: 24 characters.
    if (request.method != "GET" || request.version != "HTTP/1.1" || !connection ||
        !lists_token(*connection, "upgrade") || !key || key->size() != 24 || !version || *version != "13")
        return Upgrade::invalid;
    // The origin is judged last, so a malformed handshake gives invalid whatever its Origin.
    return origin_allowed(request.header("Origin"), port) ? Upgrade::accept : Upgrade::forbidden;
}

// Call it only for a request that classify_upgrade accepted; the key is not checked again here.
std::string accept_response(const HttpRequest& request)
{
    const std::pair<std::string_view, std::string> headers[] = {
        {"Upgrade", "websocket"},
        {"Connection", "Upgrade"},
        {"Sec-WebSocket-Accept", accept_key(request.header("Sec-WebSocket-Key").value_or(""))},
    };
    return response_head(101, "Switching Protocols", headers);
}

// ---------------------------------------------------------------------------

void FrameReader::feed(std::span<const std::uint8_t> bytes)
{
    if (error_)
        return;
    // Drop what was read before growing, so the buffer holds one frame or so.
    if (start_ > 0 && start_ == buffer_.size())
    {
        buffer_.clear();
        start_ = 0;
    }
    else if (start_ > 65536)
    {
        // Erasing moves the unread tail to the front, so it waits until more than 64 KiB has been
        // read instead of running for every frame.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameReader::feed(std::string_view bytes)
{
    feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// An empty result means either that more bytes are needed or that error_ is set. One feed can
// complete several messages, so call this until it returns nothing.
std::optional<Message> FrameReader::next()
{
    auto failed = [this](std::uint16_t code, std::string reason) -> std::optional<Message> {
        error_ = ProtocolError{code, std::move(reason)};
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    };
    // Goes round again only after a fragment that does not end its message.
    while (!error_)
    {
        std::size_t available = buffer_.size() - start_;
        const std::uint8_t* p = buffer_.data() + start_;
        // Each return for want of bytes leaves start_ alone, so the next call reads the same
        // header again from its first byte.
        if (available < 2)
            return std::nullopt;
        bool fin = p[0] & 0x80;
        if (p[0] & 0x70)
            return failed(CLOSE_PROTOCOL_ERROR, "reserved bits set");
        std::uint8_t raw_opcode = p[0] & 0x0F;
        if (!known_opcode(raw_opcode))
            return failed(CLOSE_PROTOCOL_ERROR, "unknown opcode");
        auto opcode = static_cast<Opcode>(raw_opcode);
        if (!(p[1] & 0x80))
            return failed(CLOSE_PROTOCOL_ERROR, "client frames must be masked");
        std::uint64_t length = p[1] & 0x7F;
        std::size_t header = 2;
        if (length == 126)
        {
            if (available < 4)
                return std::nullopt;
            // The length is big-endian: bytes 0x01 0x00 mean 256.
            length = std::uint64_t(p[2]) << 8 | p[3];
            header = 4;
        }
        else if (length == 127)
        {
            if (available < 10)
                return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | p[2 + i];
            header = 10;
            if (length >> 63)
                return failed(CLOSE_PROTOCOL_ERROR, "invalid length");
        }
        // Control frames may arrive between the fragments of a message, but may not be fragmented
        // themselves.
        if (is_control(opcode) && (!fin || length > MAX_CONTROL_PAYLOAD))
            return failed(CLOSE_PROTOCOL_ERROR, "invalid control frame");
        // Checked on the announced length, before the payload is waited for, so an oversized
        // message is not buffered first. With a limit of 1000 and 900 assembled, a frame of 200
        // exceeds the 100 left. std::min keeps the subtraction from wrapping below zero.
        if (!is_control(opcode) && length > max_message_ - std::min(max_message_, assembled_.size()))
            return failed(CLOSE_TOO_BIG, "message too big");
        // Subtracting from available avoids the overflow that adding a huge length to the header
        // size could cause.
        if (available < header + 4 || available - header - 4 < length)
            return std::nullopt;

        const std::uint8_t* mask = p + header;
        const std::uint8_t* data = mask + 4;
        std::string payload(static_cast<std::size_t>(length), '\0');
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(data[i] ^ mask[i % 4]);
        start_ += header + 4 + static_cast<std::size_t>(length);

        // Returned without touching fragmented_ or assembled_, so a message in progress continues
        // afterwards.
        if (is_control(opcode))
        {
            if (opcode == Opcode::close && payload.size() == 1)
                return failed(CLOSE_PROTOCOL_ERROR, "invalid close frame");
            return Message{opcode, std::move(payload)};
        }
        if (opcode == Opcode::continuation)
        {
            if (!fragmented_)
                return failed(CLOSE_PROTOCOL_ERROR, "continuation without a message");
        }
        else
        {
            if (fragmented_)
                return failed(CLOSE_PROTOCOL_ERROR, "new message inside a fragmented one");
            fragmented_ = opcode;
            assembled_.clear();
        }
        assembled_ += payload;
        if (!fin)
            continue;
        // The opcode comes from the message's first frame; continuation frames carry none of their
        // own.
        Message message{*fragmented_, std::move(assembled_)};
        assembled_.clear();
        fragmented_.reset();
        // Checked on the whole message, because a character may be split between two fragments.
        if (message.opcode == Opcode::text && !valid_utf8(message.payload))
            return failed(CLOSE_INVALID_DATA, "text is not valid UTF-8");
        return message;
    }
    return std::nullopt;
}

// Server frames go out unmasked, and the length takes the shortest form: 125 fits in one byte, 300
// becomes 126, 0x01, 0x2C, and 65536 needs the 8-byte form.
std::string encode_frame(Opcode opcode, std::string_view payload, bool fin)
{
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
    std::uint64_t length = payload.size();
    if (length < 126)
        frame += static_cast<char>(length);
    else if (length <= 0xFFFF)
    {
        frame += static_cast<char>(126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    }
    else
    {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((length >> shift) & 0xFF);
    }
    frame.append(payload);
    return frame;
}

std::string encode_close(std::uint16_t code, std::string_view reason)
{
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // The two code bytes count towards the control limit, which leaves 123 bytes for the reason.
    payload.append(reason.substr(0, MAX_CONTROL_PAYLOAD - 2));
    return encode_frame(Opcode::close, payload);
}

bool valid_utf8(std::string_view text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;)
    {
        unsigned char c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past
        // 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07;
        else
            return false;
        // The text ends inside a character; this must be known before the loop reads the following
        // bytes.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 80 decodes
        // to 0, below 0x800, and ED A0 80 to 0xD800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}
} // namespace tidora::shell::websocket
