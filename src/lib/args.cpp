/*
 * Turns the JSON payload of a call into typed arguments and sends the outcome back as JSON text.
 * The argument readers share one path: find_arg locates the key, a small reader converts the
 * value, and read_arg wraps a mismatch in the text that names the key and the command. The state
 * and the window are looked up in the app handle with error texts of their own. Failures travel as
 * Result values up to the respond functions, which resolve or reject the call's responder.
 */
#include "lib/lib.h"

#include <limits>

namespace tidora::lib
{
namespace
{
using nlohmann::json;

// The value as the mismatch texts name it: "integer `-1`", "string \"true\"".
std::string describe(const json& value)
{
    // Scalars are shown with their value, while arrays and objects are only named, so a large
    // argument does not end up in the error text.
    switch (value.type())
    {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return text::format("boolean `{}`", {value.get<bool>() ? "true" : "false"});
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return text::format("integer `{}`", {value.dump()});
    case json::value_t::number_float:
        return text::format("floating point `{}`", {value.dump()});
    case json::value_t::string:
        // Quoted and escaped as JSON, so control characters and quotes in the input stay readable
        // inside the message.
        return "string " + config::json_string(value.get_ref<const std::string&>());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "binary data";
    }
}

// For a value of the wrong kind, such as a string where a number belongs; invalid_value is for the
// right kind outside its range.
std::string invalid_type(const json& value, std::string_view expected)
{
    return text::format("invalid type: {}, expected {}", {describe(value), expected});
}

std::string invalid_value(const json& value, std::string_view expected)
{
    return text::format("invalid value: {}, expected {}", {describe(value), expected});
}

// An integer written without fraction or exponent, within [min, max]. The
// parser keeps that distinction: 1.5, 1e3 and 44.0 all arrive as floats.
template <class T> Result<T> read_integer(const json& value, std::string_view expected)
{
    // Must come before the signed test, because is_number_integer also answers true for unsigned
    // values, and reading a large one as int64 would turn it negative.
    if (value.is_number_unsigned())
    {
        auto v = value.get<std::uint64_t>();
        // Compared in 64 bits before narrowing: 4294967296 read as u32 would otherwise wrap to 0.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail(invalid_value(value, expected));
        return static_cast<T>(v);
    }
    if (value.is_number_integer())
    {
        auto v = value.get<std::int64_t>();
        // The lower bound is checked signed and the upper one unsigned, the latter only for
        // positive values, since a negative one would convert to a huge number. For u32 the
        // minimum is 0, so -1 fails as "invalid value: integer `-1`, expected u32".
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return fail(invalid_value(value, expected));
        return static_cast<T>(v);
    }
    // Floats, strings, null and the rest land here; 44.0 is refused even though it is a whole
    // number.
    return fail(invalid_type(value, expected));
}

// Looks the key up and reads it with `read`, wrapping a mismatch in the
// outer text; `read` gives Result<T> with the reason alone.
template <class T, class F> Result<T> read_arg(const shell::Call& call, std::string_view key, F&& read)
{
    auto found = find_arg(call, key);
    // This error already carries the outer text from find_arg; wrapping it again would repeat the
    // key and the command.
    if (!found)
        return fail(found.error());
    // The first star opens the Result, the second follows the pointer, which is never null on
    // success.
    Result<T> value = read(**found);
    if (!value)
        return fail(invalid_args(call, key, value.error()));
    return value;
}
} // namespace

std::string invalid_args(const shell::Call& call, std::string_view key, std::string_view reason)
{
    return text::format(INVALID_ARGS, {key, call.name, reason});
}

// The pointer refers into the call's own payload, so it is valid only while the call lives and its
// payload is unchanged.
Result<const nlohmann::json*> find_arg(const shell::Call& call, std::string_view key)
{
    const auto* args = std::get_if<json>(&call.payload);
    if (!args)
        return fail(invalid_args(call, key, text::format(BYTES_PAYLOAD, {call.name, key})));
    // A JSON payload that is not an object has no keys and is reported like a missing one.
    if (args->is_object())
    {
        auto it = args->find(std::string(key));
        // A key holding null counts as present, so the reader decides about it: read_text_arg
        // answers "invalid type: null, expected a string".
        if (it != args->end())
            return &*it;
    }
    return fail(invalid_args(call, key, text::format(MISSING_KEY, {call.name, key})));
}

Result<std::string> read_text_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<std::string>(call, key, [](const json& v) -> Result<std::string> {
        if (!v.is_string())
            return fail(invalid_type(v, "a string"));
        return v.get<std::string>();
    });
}

Result<std::int32_t> read_i32_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<std::int32_t>(call, key, [](const json& v) { return read_integer<std::int32_t>(v, "i32"); });
}

Result<std::uint32_t> read_u32_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<std::uint32_t>(call, key, [](const json& v) { return read_integer<std::uint32_t>(v, "u32"); });
}

Result<bool> read_bool_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<bool>(call, key, [](const json& v) -> Result<bool> {
        // Nothing is coerced: 1, 0 and "true" are all refused.
        if (!v.is_boolean())
            return fail(invalid_type(v, "a boolean"));
        return v.get<bool>();
    });
}

Result<std::vector<std::string>> read_text_list_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<std::vector<std::string>>(call, key, [](const json& v) -> Result<std::vector<std::string>> {
        if (!v.is_array())
            return fail(invalid_type(v, "a sequence"));
        std::vector<std::string> texts;
        texts.reserve(v.size());
        // All or nothing: the first element that is not a string fails the whole argument, and the
        // text describes that element, not the list. An empty array gives an empty list.
        for (const json& element : v)
        {
            if (!element.is_string())
                return fail(invalid_type(element, "a string"));
            texts.push_back(element.get<std::string>());
        }
        return texts;
    });
}

Result<config::WindowMode> read_window_mode_arg(const shell::Call& call, std::string_view key)
{
    // The reason comes from the config reader; read_arg only adds the key and the command, as for
    // the other types.
    return read_arg<config::WindowMode>(call, key, [](const json& v) { return config::read_window_mode(v); });
}

Result<config::SortMode> read_sort_mode_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<config::SortMode>(call, key, [](const json& v) { return config::read_sort_mode(v); });
}

Result<config::DropMode> read_drop_mode_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<config::DropMode>(call, key, [](const json& v) { return config::read_drop_mode(v); });
}

Result<config::AppConfig> read_app_config_arg(const shell::Call& call, std::string_view key)
{
    return read_arg<config::AppConfig>(call, key, [](const json& v) { return config::read_app_config(v); });
}

// On success the pointer is never null, so callers need only check the Result. It refers to the
// state the app handle keeps and must not be deleted.
Result<AppState*> read_state(const shell::Call& call, shell::AppHandle& app)
{
    if (AppState* state = app.state<AppState>())
        return state;
    return fail(text::format("state not managed for field `state` on command `{}`", {call.name}));
}

Result<shell::Window> read_window(const shell::Call& call, shell::AppHandle& app)
{
    // The label comes with the call and may name a window that is no longer there; that becomes an
    // error for the caller to report.
    if (auto window = app.window(call.window_label))
        return *window;
    return fail(text::format("window `{}` not found for command `{}`", {call.window_label, call.name}));
}

// ---------------------------------------------------------------------------

namespace
{
// Makes exactly one answer: `write` runs only on success and must return JSON text, while an error
// is passed on as the plain text it already is.
template <class T, class Write> void respond_with(const shell::Call& call, const Result<T>& result, Write&& write)
{
    if (result)
        call.responder.resolve(write(*result));
    else
        call.responder.reject(result.error());
}
} // namespace

void respond_null(const shell::Call& call, const Status& result)
{
    // Success carries no value, but the responder still needs valid JSON, hence the literal null.
    respond_with(call, result, [](Unit) { return std::string("null"); });
}

void respond_bool(const shell::Call& call, const Result<bool>& result)
{
    respond_with(call, result, [](bool value) { return std::string(value ? "true" : "false"); });
}

void respond_text(const shell::Call& call, const Result<std::string>& result)
{
    // The text has to be quoted and escaped here; passed on raw, it would not be valid JSON.
    respond_with(call, result, config::json_string);
}

void respond_app_config(const shell::Call& call, const Result<config::AppConfig>& result)
{
    respond_with(call, result, config::app_config_to_json);
}

void respond_window_mode(const shell::Call& call, const Result<config::WindowMode>& result)
{
    respond_with(call, result, config::window_mode_to_json);
}
} // namespace tidora::lib
