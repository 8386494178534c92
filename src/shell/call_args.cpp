/*
 * Reads named values out of a call's payload and turns each failure into one error text. The typed
 * readers go through find() first, so a missing key is reported before a wrong type, while
 * optional() reports nothing.
 */
#include "shell/call_args.h"

namespace tidora::shell
{
using nlohmann::json;

Result<const json*> CallArgs::find(std::string_view key) const
{
    const json* args = std::get_if<json>(&call_.payload);
    // Without a bytes_payload wording, bytes fall through to the missing-key failure below.
    if (!args && texts_.bytes_payload)
        return fail(invalid(key, texts_.bytes_payload(command_, key)));
    if (args && args->is_object())
    {
        auto it = args->find(key);
        if (it != args->end())
            return &*it;
    }
    return fail(invalid(key, text::format(MISSING_KEY, {command_, key})));
}

const json& CallArgs::optional(std::string_view key) const
{
    // Static because a reference to it is returned; a local would be gone by then.
    static const json none;
    const json* args = std::get_if<json>(&call_.payload);
    if (!args || !args->is_object())
        return none;
    auto it = args->find(key);
    return it == args->end() ? none : *it;
}

Result<std::string> CallArgs::text(std::string_view key, std::string_view expected) const
{
    auto value = find(key);
    if (!value)
        return fail(value.error());
    if (!(*value)->is_string())
        return fail(invalid(key, texts_.wrong_type(**value, expected)));
    return (*value)->get<std::string>();
}

Result<bool> CallArgs::boolean(std::string_view key, std::string_view expected) const
{
    auto value = find(key);
    if (!value)
        return fail(value.error());
    if (!(*value)->is_boolean())
        return fail(invalid(key, texts_.wrong_type(**value, expected)));
    return (*value)->get<bool>();
}

std::string CallArgs::invalid(std::string_view key, std::string_view reason) const
{
    // With key "path", command "open" and a missing value this gives: invalid args `path` for
    // command `open`: command open missing required key path.
    return text::format(INVALID_ARGS, {key, command_, reason});
}
} // namespace tidora::shell
