// The JSON writers: one form in two layouts, compact and pretty. The layout is
// written by hand because stored files and the page rely on it byte for byte.

#include "config/config.h"
#include "config/fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tidora::config
{
namespace
{
// Turns an AppConfig, or a single string or float, into JSON text by appending to one string.
// Writer holds that text with the nesting depth and a flag for whether the current container is
// still empty, and from these it places commas, line breaks and indents. write_app_config visits
// the fields, writes each key and lets overload resolution pick the write_value for the member's
// type. An element or key call must come before its value, and opens and closes must pair up.
class Writer
{
  public:
    explicit Writer(bool pretty) : pretty_(pretty)
    {
    }

    void open(char bracket)
    {
        out_ += bracket;
        ++level_;
        empty_ = true;
    }
    void close(char bracket)
    {
        --level_;
        // An empty container gets no line break, so it prints as [] or {} in both layouts. The
        // level drops first so that the bracket lines up with the line that opened it.
        if (!empty_)
            newline();
        out_ += bracket;
        // The container just closed is itself content of its parent, so the parent's next element
        // needs a comma. Without this, the flag left by an empty inner [] would drop it.
        empty_ = false;
    }
    // Starts an array element.
    void element()
    {
        if (!empty_)
            out_ += ',';
        newline();
        empty_ = false;
    }
    // Starts an object member.
    void key(std::string_view name)
    {
        element();
        append_json_string(out_, name);
        out_ += pretty_ ? ": " : ":";
    }

    void string(std::string_view text)
    {
        append_json_string(out_, text);
    }
    // Appends without quoting or escaping, so the text must already be valid JSON, such as null or
    // true.
    void raw(std::string_view text)
    {
        out_ += text;
    }
    template <class Int> void integer(Int value)
    {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        out_.append(buf, end);
    }
    template <class Int> void optional_integer(const std::optional<Int>& value)
    {
        if (value)
            integer(*value);
        else
            raw("null");
    }
    void boolean(bool value)
    {
        raw(value ? "true" : "false");
    }
    void number(float value)
    {
        append_json_float(out_, value);
    }

    std::string take()
    {
        return std::move(out_);
    }

  private:
    void newline()
    {
        if (!pretty_)
            return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level_) * 2, ' ');
    }

    std::string out_;
    bool pretty_;
    int level_ = 0;
    bool empty_ = true;
};

void write_tab_item(Writer& w, const TabItem& tab)
{
    w.open('{');
    w.key("id");
    w.string(tab.id);
    w.key("name");
    w.string(tab.name);
    w.key("path");
    w.string(tab.path);
    w.close('}');
}

void write_value(Writer& w, const std::vector<TabItem>& tabs)
{
    w.open('[');
    for (const TabItem& tab : tabs)
    {
        w.element();
        write_tab_item(w, tab);
    }
    w.close(']');
}
void write_value(Writer& w, const std::string& text)
{
    w.string(text);
}
void write_value(Writer& w, float value)
{
    w.number(value);
}
void write_value(Writer& w, bool value)
{
    w.boolean(value);
}
void write_value(Writer& w, DropMode mode)
{
    w.string(drop_mode_name(mode));
}
void write_value(Writer& w, SortMode mode)
{
    w.string(sort_mode_name(mode));
}
void write_value(Writer& w, WindowMode mode)
{
    w.string(window_mode_name(mode));
}
// std::map iterates in key order, so the folders come out sorted; the names keep their vector
// order.
void write_value(Writer& w, const std::map<std::string, std::vector<std::string>>& orders)
{
    w.open('{');
    for (const auto& [folder, names] : orders)
    {
        w.key(folder);
        w.open('[');
        for (const std::string& name : names)
        {
            w.element();
            w.string(name);
        }
        w.close(']');
    }
    w.close('}');
}
// bool counts as integral, so it is excluded here and goes to the overload that writes true or
// false.
template <class Int>
requires std::is_integral_v<Int> &&(!std::is_same_v<Int, bool>)void write_value(Writer& w, Int value)
{
    w.integer(value);
}
template <class Int> void write_value(Writer& w, const std::optional<Int>& value)
{
    w.optional_integer(value);
}

std::string write_app_config(const AppConfig& c, bool pretty)
{
    Writer w(pretty);
    w.open('{');
    fields::for_each_field([&](const auto& field) {
        w.key(field.key);
        write_value(w, c.*field.member);
    });
    w.close('}');
    return w.take();
}
} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain = 0; // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Eight bytes at a time while none needs escaping (none below 0x20, no
        // quote, no backslash): names and paths are long plain runs.
        constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
        for (std::uint64_t w; text.size() - i >= 8; i += 8)
        {
            std::memcpy(&w, text.data() + i, 8);
            const std::uint64_t quote = w ^ (ONES * '"'), backslash = w ^ (ONES * '\\');
            // A byte below 0x20, or one that equals the quote or backslash and so became zero
            // under XOR, gets its high bit set by the subtraction; ~w drops bytes of 0x80 and up.
            // A borrow spills into the next byte only from a real match, so a plain block never
            // stops the loop.
            if (((w - ONES * 0x20) | (quote - ONES) | (backslash - ONES)) & ~w & HIGH)
                break;
        }
        // Sixteen plain bytes leave i at 16, the size, where text[i] would read past the end.
        if (i == text.size())
            break;
        // Unsigned, because UTF-8 bytes of 0x80 and up would be negative as signed chars and pass
        // for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // For a"b, i is 1: the run a is copied, the escape follows, and plain moves to 2 so that
        // the quote is not copied again.
        out.append(text, plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c)
        {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '\b':
            out += 'b';
            break;
        case '\t':
            out += 't';
            break;
        case '\n':
            out += 'n';
            break;
        case '\f':
            out += 'f';
            break;
        case '\r':
            out += 'r';
            break;
        default:
            out += "u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
            break;
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

std::string json_string(std::string_view text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}

void append_json_float(std::string& out, float value)
{
    if (!std::isfinite(value))
    {
        out += "null";
        return;
    }
    // The sign is taken before the zero test, so -0.0 keeps it; from here on only the magnitude
    // matters.
    if (std::signbit(value))
        out += '-';
    if (value == 0.0f)
    {
        out += "0.0";
        return;
    }
    // The shortest round-trip digits, then laid out as Ryu lays out a 32-bit
    // value: plain decimal for 1e-6 <= |v| < 1e13, otherwise d.ddde<exp>.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf)); // "4.2e-01"
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e_pos))
        if (ch != '.')
            digits += ch;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars takes a minus sign but not a plus, so e+03 would otherwise leave the exponent at
    // 0.
    if (!exp_text.empty() && exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // For 0.42 the digits are 42 and the exponent is -1, giving length 2, kk 0 and k -2.
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1; // 10^(kk-1) <= v < 10^kk
    const int k = kk - length;   // v = digits * 10^k
    if (k >= 0 && kk <= 13)
    {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    }
    else if (kk > 0 && kk <= 13)
    {
        // 12.5 is 125 with kk 2, so the point goes after two digits. k is negative here, so at
        // least one digit follows it.
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    }
    else if (kk > -6 && kk <= 0)
    {
        // 0.00123 is 123 with kk -2: two zeros go between the point and the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    }
    else
    {
        // 1e13 has kk 14 and prints as 1e13, with no plus sign and no .0 after a lone digit.
        out += digits[0];
        if (length > 1)
        {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        char ebuf[8];
        auto eend = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1).ptr;
        out.append(ebuf, eend);
    }
}

std::string json_float(float value)
{
    std::string out;
    append_json_float(out, value);
    return out;
}

std::string app_config_to_json(const AppConfig& config)
{
    return write_app_config(config, false);
}

std::string app_config_to_pretty_json(const AppConfig& config)
{
    return write_app_config(config, true);
}

std::string window_mode_to_json(WindowMode mode)
{
    return json_string(window_mode_name(mode));
}
} // namespace tidora::config
