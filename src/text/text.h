// Text helpers shared by every module: the Result type that command bodies
// return, a value behind a lock that breaks, UTF-8/UTF-16 conversion, the
// Unicode default lower-case mapping, White_Space trimming and base64.
// Portable: no Windows headers.
#pragma once

#include <cstdint>
#include <cwchar>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tidora
{
// A value or an error text (the system's own texts, passed on unchanged).
template <class T> class [[nodiscard]] Result
{
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value))
    {
    }
    static Result failure(std::string text)
    {
        Result r;
        r.v_.template emplace<1>(std::move(text));
        return r;
    }
    bool ok() const noexcept
    {
        return v_.index() == 0;
    }
    explicit operator bool() const noexcept
    {
        return ok();
    }
    T& value() &
    {
        return std::get<0>(v_);
    }
    const T& value() const&
    {
        return std::get<0>(v_);
    }
    T&& value() &&
    {
        return std::get<0>(std::move(v_));
    }
    T& operator*() &
    {
        return value();
    }
    const T& operator*() const&
    {
        return value();
    }
    T* operator->()
    {
        return &value();
    }
    const T* operator->() const
    {
        return &value();
    }
    const std::string& error() const
    {
        return std::get<1>(v_);
    }
    // The value, or `fallback` for a failure.
    template <class U> T value_or(U&& fallback) const&
    {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U> T value_or(U&& fallback) &&
    {
        return ok() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    Result() = default;
    std::variant<T, std::string> v_;
};

struct Unit
{
    bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status success()
{
    return Unit{};
}

// Builds the failure of any Result: `return fail("重命名失败: " + text);`
struct Failure
{
    std::string text;
    template <class T> operator Result<T>() &&
    {
        return Result<T>::failure(std::move(text));
    }
};
inline Failure fail(std::string text)
{
    return Failure{std::move(text)};
}

// A value behind its own lock. The lock counts as broken once a holder failed
// while holding it; every later step that needs it is skipped.
template <class T> struct Guarded
{
    std::mutex mutex;
    bool broken = false;
    T value{};
};

// Runs f on the guarded value unless the lock is broken; false when skipped.
// A failure inside f breaks the lock and passes on.
template <class T, class F> bool with_lock(Guarded<T>& guarded, F&& f)
{
    std::lock_guard lock(guarded.mutex);
    if (guarded.broken)
        return false;
    try
    {
        f(guarded.value);
    }
    catch (...)
    {
        guarded.broken = true;
        throw;
    }
    return true;
}

namespace text
{
inline constexpr std::string_view NUL_IN_PATH = "strings passed to WinAPI cannot contain NULs";

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16 for system calls; a NUL gives NUL_IN_PATH. Invalid UTF-8
// (which JSON input never holds) is replaced by U+FFFD.
Result<std::u16string> utf8_to_utf16(std::string_view text);
// Unicode default full lower-case mapping, no locale rules (final sigma
// included). Invalid UTF-8 sequences are replaced by U+FFFD.
std::string to_lower(std::string_view utf8);
// Removes leading and trailing White_Space code points (U+3000 included).
std::string_view trim(std::string_view utf8);
// Removes trailing White_Space code points only.
std::string_view trim_end(std::string_view utf8);
// True when the text is empty or only White_Space.
bool is_blank(std::string_view utf8);
// Replaces every "{}" in order by the arguments: format("重命名失败: {}", e).
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);
// Standard base64 with padding, no line breaks.
std::string base64(std::string_view bytes);
inline std::string base64(std::span<const std::uint8_t> bytes)
{
    return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

#if WCHAR_MAX == 0xFFFF
// The same conversions for the 16-bit wchar_t of Windows.
std::string utf16_to_utf8(std::wstring_view text);
Result<std::wstring> utf8_to_wide(std::string_view text);
// The same into `buffer`, whose memory serves the next call (it grows as
// needed and is freed only when a large text would leave most of it
// unused): the text, followed by a NUL in `buffer`.
Result<std::wstring_view> utf8_to_wide(std::string_view text, std::vector<wchar_t>& buffer);
#endif
} // namespace text
} // namespace tidora
