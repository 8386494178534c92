// The JSON readers. Text is parsed through nlohmann's SAX interface into a
// small tree that keeps what a parsed value loses: every member of an object,
// duplicates included, in their order, and whether a number was written as an
// integer. Parsed values are brought into the same tree, so both paths share
// one set of rules.

#include "config/config.h"
#include "config/fields.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace tidora::config
{
namespace
{
// Deeper input is refused rather than walked recursively.
constexpr int MAX_DEPTH = 128;

// Node and Member contain each other: Member holds a Node by value and so needs the complete type,
// while Node only needs the name for its vector. That fixes the order of the two definitions.
struct Member;

// One value of the tree. kind says which of the other fields count; the rest stay at their
// defaults, so a reader must test kind before it touches a field.
struct Node
{
    enum class Kind : std::uint8_t
    {
        null,
        boolean,
        integer, // negative integer written without fraction or exponent
        // Zero and positive integers use this kind whichever way they arrived, so a reader that
        // finds Kind::integer knows the number is below zero.
        unsigned_integer,
        floating, // a fraction or an exponent, or an integer beyond 64 bits
        string,
        array,
        object,
        other, // binary data in a parsed value
    };
    Kind kind = Kind::null;
    bool boolean = false;
    // Decisive only for Kind::integer. For a non-negative number the readers look at
    // unsigned_integer, which also holds values above the signed 64-bit range.
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    // For a float this is empty when the node came from a parsed value, because the original
    // spelling is gone by then; describe() tests for that.
    std::string text; // a string's value, or a float's text as written
    std::vector<Node> items;
    // A list rather than a map, so that a repeated key stays visible and each record reader can
    // decide whether to refuse it or let the later one win.
    std::vector<Member> members;
};

struct Member
{
    std::string key;
    Node value;
};

// Builds the tree; nlohmann checks the syntax, UTF-8 in strings and that only
// white space follows the value.
class TreeBuilder
{
  public:
    using json = nlohmann::json;

    bool null()
    {
        return add(Node{});
    }
    bool boolean(bool value)
    {
        Node n;
        n.kind = Node::Kind::boolean;
        n.boolean = value;
        return add(std::move(n));
    }
    bool number_integer(json::number_integer_t value)
    {
        Node n;
        n.kind = value < 0 ? Node::Kind::integer : Node::Kind::unsigned_integer;
        n.integer = value;
        n.unsigned_integer = static_cast<std::uint64_t>(value);
        return add(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        Node n;
        n.kind = Node::Kind::unsigned_integer;
        n.unsigned_integer = value;
        return add(std::move(n));
    }
    bool number_float(json::number_float_t value, const json::string_t& written)
    {
        Node n;
        n.kind = Node::Kind::floating;
        n.floating = value;
        n.text = written;
        return add(std::move(n));
    }
    bool string(json::string_t& value)
    {
        Node n;
        n.kind = Node::Kind::string;
        n.text = std::move(value);
        return add(std::move(n));
    }
    bool binary(json::binary_t&)
    {
        Node n;
        n.kind = Node::Kind::other;
        return add(std::move(n));
    }
    bool start_object(std::size_t)
    {
        return open(Node::Kind::object);
    }
    bool key(json::string_t& name)
    {
        key_ = std::move(name);
        return true;
    }
    bool end_object()
    {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        return open(Node::Kind::array);
    }
    bool end_array()
    {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
        std::string_view what = ex.what();
        if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos)
            what.remove_prefix(end + 2);
        error_ = what;
        return false;
    }

    // The finished tree, complete only once sax_parse has returned true. After a failure it may
    // hold a part of the input.
    Node root;
    std::string error_;

  private:
    // Places a value in its parent and returns where it now lives.
    Node* place(Node&& n)
    {
        if (stack_.empty())
        {
            root = std::move(n);
            return &root;
        }
        Node& parent = *stack_.back();
        if (parent.kind == Node::Kind::array)
        {
            parent.items.push_back(std::move(n));
            return &parent.items.back();
        }
        parent.members.push_back(Member{std::move(key_), std::move(n)});
        return &parent.members.back().value;
    }
    bool add(Node&& n)
    {
        place(std::move(n));
        return true;
    }
    bool open(Node::Kind kind)
    {
        if (stack_.size() >= MAX_DEPTH)
        {
            error_ = "recursion limit exceeded";
            return false;
        }
        Node n;
        n.kind = kind;
        // Only the innermost open container grows, so these pointers stay valid.
        stack_.push_back(place(std::move(n)));
        return true;
    }

    std::vector<Node*> stack_;
    std::string key_;
};

// Turns text into a tree or an error message. The two checks ahead of the parser refuse input that
// nlohmann would let through, and they word their messages like its own, with line and column
// counted from 1.
Result<Node> parse_tree(std::string_view text)
{
    // nlohmann skips a byte-order mark; here it is not white space. Any text
    // whose first byte starts one cannot be JSON either way.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF)
        return fail("parse error at line 1, column 1: syntax error while parsing value - "
                    "a byte-order mark is not allowed");
    // nlohmann takes a NUL byte for the end of the input; it is never JSON.
    if (const std::size_t nul = text.find('\0'); nul != text.npos)
    {
        const std::string_view before = text.substr(0, nul);
        const std::size_t line_start = before.rfind('\n') + 1; // npos + 1 == 0
        const auto lines = std::count(before.begin(), before.end(), '\n');
        return fail("parse error at line " + std::to_string(lines + 1) + ", column " +
                    std::to_string(nul - line_start + 1) +
                    ": syntax error while parsing value - invalid character NUL");
    }
    // The final true asks for strict parsing, so anything but white space after the value is an
    // error. The fallback message covers a failure that left no text behind.
    TreeBuilder builder;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true))
        return fail(builder.error_.empty() ? std::string("invalid JSON") : std::move(builder.error_));
    // root is a member, so without the explicit move the whole tree would be copied into the
    // result.
    return std::move(builder.root);
}

Result<Node> tree_of(const nlohmann::json& value, int depth = 0)
{
    using T = nlohmann::json::value_t;
    Node n;
    switch (value.type())
    {
    case T::null:
    case T::discarded:
        break;
    case T::boolean:
        n.kind = Node::Kind::boolean;
        n.boolean = value.get<bool>();
        break;
    case T::number_integer: {
        const auto v = value.get<std::int64_t>();
        n.kind = v < 0 ? Node::Kind::integer : Node::Kind::unsigned_integer;
        n.integer = v;
        n.unsigned_integer = static_cast<std::uint64_t>(v);
        break;
    }
    case T::number_unsigned:
        n.kind = Node::Kind::unsigned_integer;
        n.unsigned_integer = value.get<std::uint64_t>();
        break;
    case T::number_float:
        n.kind = Node::Kind::floating;
        n.floating = value.get<double>();
        break;
    case T::string:
        n.kind = Node::Kind::string;
        n.text = value.get_ref<const std::string&>();
        break;
    case T::binary:
        n.kind = Node::Kind::other;
        break;
    case T::array:
    case T::object:
        if (depth >= MAX_DEPTH)
            return fail("recursion limit exceeded");
        if (value.is_array())
        {
            n.kind = Node::Kind::array;
            n.items.reserve(value.size());
            for (const auto& item : value)
            {
                auto child = tree_of(item, depth + 1);
                if (!child)
                    return fail(child.error());
                n.items.push_back(std::move(*child));
            }
        }
        else
        {
            n.kind = Node::Kind::object;
            n.members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it)
            {
                auto child = tree_of(it.value(), depth + 1);
                if (!child)
                    return fail(child.error());
                n.members.push_back(Member{it.key(), std::move(*child)});
            }
        }
        break;
    }
    return n;
}

// ---- Mismatch texts ----

std::string shortest(double v)
{
    // Without a format argument to_chars gives the shortest digits that read back as the same
    // double, at most 24 characters, so the buffer can't run out.
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

std::string describe(const Node& n)
{
    switch (n.kind)
    {
    case Node::Kind::null:
        return "null";
    case Node::Kind::boolean:
        return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::integer:
        return "integer `" + std::to_string(n.integer) + "`";
    case Node::Kind::unsigned_integer:
        return "integer `" + std::to_string(n.unsigned_integer) + "`";
    case Node::Kind::floating:
        return "floating point `" + (n.text.empty() ? shortest(n.floating) : n.text) + "`";
    case Node::Kind::string:
        return "string " + json_string(n.text);
    case Node::Kind::array:
        return "sequence";
    case Node::Kind::object:
        return "map";
    case Node::Kind::other:
        break;
    }
    return "byte array";
}

// Where in the record a mismatch is: "tabs[1].path", "customOrders.<key>";
// empty at the top.
std::string at(std::string_view where)
{
    return where.empty() ? std::string() : " at `" + std::string(where) + "`";
}

std::string child(std::string_view where, std::string_view key)
{
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

Failure invalid_type(const Node& n, std::string_view expected, std::string_view where)
{
    return fail("invalid type: " + describe(n) + ", expected " + std::string(expected) + at(where));
}

Failure invalid_value(const Node& n, std::string_view expected, std::string_view where)
{
    return fail("invalid value: " + describe(n) + ", expected " + std::string(expected) + at(where));
}

Failure missing_field(std::string_view key, std::string_view where)
{
    return fail("missing field `" + std::string(key) + "`" + at(where));
}

Failure duplicate_field(std::string_view key, std::string_view where)
{
    return fail("duplicate field `" + std::string(key) + "`" + at(where));
}

Failure invalid_length(std::size_t length, std::string_view expected, std::string_view where)
{
    return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected) + at(where));
}

// ---- Values ----

using Where = std::string_view;

Result<std::uint32_t> read_u32(const Node& n, Where where)
{
    if (n.kind == Node::Kind::unsigned_integer)
    {
        if (n.unsigned_integer <= UINT32_MAX)
            return static_cast<std::uint32_t>(n.unsigned_integer);
        return invalid_value(n, "u32", where);
    }
    if (n.kind == Node::Kind::integer)
        return invalid_value(n, "u32", where);
    return invalid_type(n, "u32", where);
}

Result<std::int32_t> read_i32(const Node& n, Where where)
{
    if (n.kind == Node::Kind::unsigned_integer)
    {
        if (n.unsigned_integer <= INT32_MAX)
            return static_cast<std::int32_t>(n.unsigned_integer);
        return invalid_value(n, "i32", where);
    }
    if (n.kind == Node::Kind::integer)
    {
        if (n.integer >= INT32_MIN)
            return static_cast<std::int32_t>(n.integer);
        return invalid_value(n, "i32", where);
    }
    return invalid_type(n, "i32", where);
}

// Any number, narrowed to the nearest 32-bit float. A number beyond the
// float's range is refused: it would be written back as null, and the file
// would then never load again.
Result<float> read_f32(const Node& n, Where where)
{
    double v = 0;
    switch (n.kind)
    {
    case Node::Kind::integer:
        v = static_cast<double>(n.integer);
        break;
    case Node::Kind::unsigned_integer:
        v = static_cast<double>(n.unsigned_integer);
        break;
    case Node::Kind::floating:
        v = n.floating;
        break;
    default:
        return invalid_type(n, "f32", where);
    }
    if (!std::isfinite(v))
        return invalid_value(n, "a finite number", where);
    if (std::fabs(v) <= FLT_MAX)
        return static_cast<float>(v);
    // Between FLT_MAX and the midpoint to the next power of two the nearest
    // float is still FLT_MAX; from the midpoint on it is infinity.
    static const double overflow = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
    if (std::fabs(v) < overflow)
        return v < 0 ? -FLT_MAX : FLT_MAX;
    return invalid_value(n, "a number within the range of f32", where);
}

Result<bool> read_bool(const Node& n, Where where)
{
    if (n.kind == Node::Kind::boolean)
        return n.boolean;
    return invalid_type(n, "a boolean", where);
}

Result<std::string> read_string(const Node& n, Where where)
{
    if (n.kind == Node::Kind::string)
        return n.text;
    return invalid_type(n, "a string", where);
}

template <class Int>
Result<std::optional<Int>> read_optional(const Node& n, Where where, Result<Int> (*read)(const Node&, Where))
{
    if (n.kind == Node::Kind::null)
        return std::optional<Int>{};
    auto v = read(n, where);
    if (!v)
        return fail(v.error());
    return std::optional<Int>{*v};
}

Result<std::vector<std::string>> read_string_list(const Node& n, Where where)
{
    if (n.kind != Node::Kind::array)
        return invalid_type(n, "a sequence", where);
    std::vector<std::string> out;
    out.reserve(n.items.size());
    for (std::size_t i = 0; i < n.items.size(); ++i)
    {
        auto s = read_string(n.items[i], std::string(where) + "[" + std::to_string(i) + "]");
        if (!s)
            return fail(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

Result<std::map<std::string, std::vector<std::string>>> read_custom_orders(const Node& n, Where where)
{
    if (n.kind != Node::Kind::object)
        return invalid_type(n, "a map", where);
    std::map<std::string, std::vector<std::string>> out;
    for (const Member& m : n.members)
    {
        auto names = read_string_list(m.value, child(where, m.key));
        if (!names)
            return fail(names.error());
        out.insert_or_assign(m.key, std::move(*names)); // the later member wins
    }
    return out;
}

// ---- Enumerations ----

template <class E>
Result<E> read_enum(const Node& n, Where where, std::string_view type_name, Result<E> (*from_name)(std::string_view))
{
    std::string_view name;
    if (n.kind == Node::Kind::string)
        name = n.text;
    else if (n.kind != Node::Kind::object)
        return invalid_type(n, "enum " + std::string(type_name), where);
    else if (n.members.size() != 1)
        return invalid_value(n, "map with a single key", where);
    else
        name = n.members.front().key;
    Result<E> variant = from_name(name);
    if (!variant)
        return fail(variant.error() + at(where));
    if (n.kind == Node::Kind::object && n.members.front().value.kind != Node::Kind::null)
        return invalid_type(n.members.front().value, "unit variant", child(where, name));
    return variant;
}

Result<WindowMode> read_window_mode_node(const Node& n, Where where)
{
    return read_enum<WindowMode>(n, where, "WindowMode", window_mode_from_name);
}
Result<SortMode> read_sort_mode_node(const Node& n, Where where)
{
    return read_enum<SortMode>(n, where, "SortMode", sort_mode_from_name);
}
Result<DropMode> read_drop_mode_node(const Node& n, Where where)
{
    return read_enum<DropMode>(n, where, "DropMode", drop_mode_from_name);
}

// ---- Records ----

constexpr std::array<std::string_view, 3> TAB_KEYS{"id", "name", "path"};

Result<TabItem> read_tab_item(const Node& n, Where where)
{
    std::array<std::optional<std::string>, 3> fields;
    if (n.kind == Node::Kind::array)
    {
        if (n.items.size() != fields.size())
            return invalid_length(n.items.size(), "struct TabItem with 3 elements", where);
        for (std::size_t i = 0; i < fields.size(); ++i)
        {
            auto s = read_string(n.items[i], child(where, TAB_KEYS[i]));
            if (!s)
                return fail(s.error());
            fields[i] = std::move(*s);
        }
    }
    else if (n.kind == Node::Kind::object)
    {
        for (const Member& m : n.members)
        {
            std::size_t i = 0;
            while (i < TAB_KEYS.size() && TAB_KEYS[i] != m.key)
                ++i;
            if (i == TAB_KEYS.size())
                continue;
            if (fields[i])
                return duplicate_field(m.key, where);
            auto s = read_string(m.value, child(where, m.key));
            if (!s)
                return fail(s.error());
            fields[i] = std::move(*s);
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!fields[i])
                return missing_field(TAB_KEYS[i], where);
    }
    else
    {
        return invalid_type(n, "struct TabItem", where);
    }
    return TabItem{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])};
}

Result<std::vector<TabItem>> read_tabs(const Node& n, Where where)
{
    if (n.kind != Node::Kind::array)
        return invalid_type(n, "a sequence", where);
    std::vector<TabItem> tabs;
    tabs.reserve(n.items.size());
    for (std::size_t i = 0; i < n.items.size(); ++i)
    {
        auto tab = read_tab_item(n.items[i], std::string(where) + "[" + std::to_string(i) + "]");
        if (!tab)
            return fail(tab.error());
        tabs.push_back(std::move(*tab));
    }
    return tabs;
}

// The reader of each field's type.
template <class T> Result<T> read_as(const Node& n, Where where)
{
    if constexpr (std::is_same_v<T, std::vector<TabItem>>)
        return read_tabs(n, where);
    else if constexpr (std::is_same_v<T, std::string>)
        return read_string(n, where);
    else if constexpr (std::is_same_v<T, float>)
        return read_f32(n, where);
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return read_u32(n, where);
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return read_i32(n, where);
    else if constexpr (std::is_same_v<T, bool>)
        return read_bool(n, where);
    else if constexpr (std::is_same_v<T, DropMode>)
        return read_drop_mode_node(n, where);
    else if constexpr (std::is_same_v<T, SortMode>)
        return read_sort_mode_node(n, where);
    else if constexpr (std::is_same_v<T, WindowMode>)
        return read_window_mode_node(n, where);
    else if constexpr (std::is_same_v<T, std::map<std::string, std::vector<std::string>>>)
        return read_custom_orders(n, where);
    else
        return read_optional<typename T::value_type>(n, where, read_as<typename T::value_type>);
}

// Reads field `index` of the record from `n`.
Status read_field(AppConfig& c, std::size_t index, const Node& n)
{
    Status status = success();
    fields::visit_field(index, [&](const auto& field) {
        using T = typename std::decay_t<decltype(field)>::Type;
        Result<T> value = read_as<T>(n, field.key);
        if (value)
            c.*field.member = std::move(*value);
        else
            status = fail(value.error());
    });
    return status;
}

Result<AppConfig> read_record(const Node& n, Where where)
{
    // Fields missing from the object take these; the window fields are absent.
    AppConfig c;
    c.window_width.reset();
    c.window_height.reset();
    if (n.kind == Node::Kind::array)
    {
        if (n.items.size() != fields::APP_CONFIG_FIELD_COUNT)
            return invalid_length(
                n.items.size(), "struct AppConfig with " + std::to_string(fields::APP_CONFIG_FIELD_COUNT) + " elements",
                where);
        for (std::size_t i = 0; i < fields::APP_CONFIG_FIELD_COUNT; ++i)
            if (Status s = read_field(c, i, n.items[i]); !s)
                return fail(s.error());
        return c;
    }
    if (n.kind != Node::Kind::object)
        return invalid_type(n, "struct AppConfig", where);
    std::array<bool, fields::APP_CONFIG_FIELD_COUNT> seen{};
    for (const Member& m : n.members)
    {
        const std::size_t index = fields::field_index(m.key);
        if (index == fields::APP_CONFIG_FIELD_COUNT)
            continue;
        if (seen[index])
            return duplicate_field(m.key, where);
        seen[index] = true;
        if (Status s = read_field(c, index, m.value); !s)
            return fail(s.error());
    }
    std::optional<std::string_view> missing;
    std::size_t index = 0;
    fields::for_each_field([&](const auto& field) {
        if (field.required && !seen[index] && !missing)
            missing = field.key;
        ++index;
    });
    if (missing)
        return missing_field(*missing, where);
    return c;
}

template <class T> Result<T> from_text(std::string_view text, Result<T> (*read)(const Node&, Where))
{
    auto tree = parse_tree(text);
    if (!tree)
        return fail(tree.error());
    return read(*tree, {});
}

template <class T> Result<T> from_value(const nlohmann::json& value, Result<T> (*read)(const Node&, Where))
{
    auto tree = tree_of(value);
    if (!tree)
        return fail(tree.error());
    return read(*tree, {});
}
} // namespace

Result<AppConfig> parse_app_config(std::string_view text)
{
    return from_text<AppConfig>(text, read_record);
}
Result<AppConfig> read_app_config(const nlohmann::json& value)
{
    return from_value<AppConfig>(value, read_record);
}

Result<WindowMode> parse_window_mode(std::string_view text)
{
    return from_text<WindowMode>(text, read_window_mode_node);
}
Result<SortMode> parse_sort_mode(std::string_view text)
{
    return from_text<SortMode>(text, read_sort_mode_node);
}
Result<DropMode> parse_drop_mode(std::string_view text)
{
    return from_text<DropMode>(text, read_drop_mode_node);
}
Result<WindowMode> read_window_mode(const nlohmann::json& value)
{
    return from_value<WindowMode>(value, read_window_mode_node);
}
Result<SortMode> read_sort_mode(const nlohmann::json& value)
{
    return from_value<SortMode>(value, read_sort_mode_node);
}
Result<DropMode> read_drop_mode(const nlohmann::json& value)
{
    return from_value<DropMode>(value, read_drop_mode_node);
}
} // namespace tidora::config
