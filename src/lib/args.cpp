#include "lib/args.h"

#include "lib/app_state.h"
#include "shell/call_args.h"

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

std::string bytes_payload(std::string_view command, std::string_view key)
{
    return text::format(BYTES_PAYLOAD, {command, key});
}

constexpr shell::ArgumentTexts TEXTS{invalid_type, invalid_value, bytes_payload};

shell::CallArgs args_of(const shell::Call& call)
{
    return shell::CallArgs(call, call.name, TEXTS);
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
    return args_of(call).invalid(key, reason);
}

Result<const nlohmann::json*> find_arg(const shell::Call& call, std::string_view key)
{
    return args_of(call).find(key);
}

Result<std::string> read_text_arg(const shell::Call& call, std::string_view key)
{
    return args_of(call).text(key);
}

Result<std::int32_t> read_i32_arg(const shell::Call& call, std::string_view key)
{
    return args_of(call).integer<std::int32_t>(key, "i32");
}

Result<std::uint32_t> read_u32_arg(const shell::Call& call, std::string_view key)
{
    return args_of(call).integer<std::uint32_t>(key, "u32");
}

Result<bool> read_bool_arg(const shell::Call& call, std::string_view key)
{
    return args_of(call).boolean(key);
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
    if (auto window = app.window(call.window_label))
        return *window;
    return fail(text::format("window `{}` not found for command `{}`", {call.window_label, call.name}));
}
} // namespace tidora::lib
