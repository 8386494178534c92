// The named arguments of one page call, read by kind. Every failure is
// "invalid args `<key>` for command `<command>`: <reason>"; the command's name
// and the reasons' wording are the caller's (the program's commands and the
// shell's own operations word them differently).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/call.h"
#include "text/text.h"

namespace tidora::shell
{
inline constexpr std::string_view INVALID_ARGS = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view MISSING_KEY = "command {} missing required key {}";

// How a caller words the reason inside the outer text.
struct ArgumentTexts
{
    // A value of another kind, and an integer out of range; `expected` names
    // what was wanted ("a string", "u32", ...).
    std::string (*wrong_type)(const nlohmann::json& value, std::string_view expected);
    std::string (*out_of_range)(const nlohmann::json& value, std::string_view expected);
    // A bytes payload; none: it reads as an empty argument object.
    std::string (*bytes_payload)(std::string_view command, std::string_view key) = nullptr;
};

class CallArgs
{
  public:
    // `command` is the name the texts use. The call must outlive the reader.
    CallArgs(const Call& call, std::string_view command, const ArgumentTexts& texts) noexcept
        : call_(call), command_(command), texts_(texts)
    {
    }

    // The value under `key`, or the bytes-payload or missing-key failure. An
    // argument payload that is not an object has no keys.
    Result<const nlohmann::json*> find(std::string_view key) const;
    // The value under `key`, or JSON null when it is absent.
    const nlohmann::json& optional(std::string_view key) const;

    Result<std::string> text(std::string_view key, std::string_view expected = "a string") const;
    Result<bool> boolean(std::string_view key, std::string_view expected = "a boolean") const;
    // An integer written without fraction or exponent that `Int` holds (the
    // parser keeps the distinction: 1.5, 1e3 and 44.0 all arrive as floats).
    template <class Int> Result<Int> integer(std::string_view key, std::string_view expected) const
    {
        auto value = find(key);
        if (!value)
            return fail(value.error());
        const nlohmann::json& v = **value;
        if (!v.is_number_integer()) // unsigned numbers are integers too
            return fail(invalid(key, texts_.wrong_type(v, expected)));
        const bool fits = v.is_number_unsigned()
                              ? v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<Int>::max())
                              : v.get<std::int64_t>() >= std::int64_t(std::numeric_limits<Int>::min()) &&
                                    v.get<std::int64_t>() <= std::int64_t(std::numeric_limits<Int>::max());
        if (!fits)
            return fail(invalid(key, texts_.out_of_range(v, expected)));
        return static_cast<Int>(v.get<std::int64_t>());
    }

    // The outer text for `key` with `reason` inside.
    std::string invalid(std::string_view key, std::string_view reason) const;

  private:
    const Call& call_;
    std::string_view command_;
    const ArgumentTexts& texts_;
};
} // namespace tidora::shell
