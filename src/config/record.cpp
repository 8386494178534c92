// The enumerations' names, the default record and the file's path rule.

#include "config/config.h"

#include <array>

namespace tidora::config
{
namespace
{
// Maps the mode enumerations to their text names and back, builds the default AppConfig and works
// out the path of its file. Each name table is indexed by the enumerator's numeric value in both
// directions, so its order must match the enumeration. An unknown name comes back as an error that
// lists the accepted ones.
constexpr std::array<std::string_view, 2> WINDOW_MODE_NAMES{"desktop", "pinned"};
constexpr std::array<std::string_view, 3> SORT_MODE_NAMES{"name", "modified", "type"};
constexpr std::array<std::string_view, 4> DROP_MODE_NAMES{"smart", "move", "copy", "shortcut"};

// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
template <class E, std::size_t N>
Result<E> from_name(std::string_view name, const std::array<std::string_view, N>& names)
{
    // The match is exact and case-sensitive; the index found becomes the enumerator.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name)
            return static_cast<E>(i);
    std::string text = "unknown variant `";
    text += name;
    text += N == 2 ? "`, expected " : "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i)
    {
        if (i > 0)
            text += N == 2 ? " or " : ", ";
        text += '`';
        text += names[i];
        text += '`';
    }
    return fail(std::move(text));
}
} // namespace

std::string_view window_mode_name(WindowMode mode) noexcept
{
    // The modulo keeps a value outside the enumeration inside the table: 3 would give index 1,
    // pinned.
    return WINDOW_MODE_NAMES[static_cast<std::size_t>(mode) % WINDOW_MODE_NAMES.size()];
}
std::string_view sort_mode_name(SortMode mode) noexcept
{
    return SORT_MODE_NAMES[static_cast<std::size_t>(mode) % SORT_MODE_NAMES.size()];
}
std::string_view drop_mode_name(DropMode mode) noexcept
{
    return DROP_MODE_NAMES[static_cast<std::size_t>(mode) % DROP_MODE_NAMES.size()];
}

Result<WindowMode> window_mode_from_name(std::string_view name)
{
    return from_name<WindowMode>(name, WINDOW_MODE_NAMES);
}
Result<SortMode> sort_mode_from_name(std::string_view name)
{
    return from_name<SortMode>(name, SORT_MODE_NAMES);
}
Result<DropMode> drop_mode_from_name(std::string_view name)
{
    return from_name<DropMode>(name, DROP_MODE_NAMES);
}

AppConfig default_config_for(const std::optional<std::string>& desktop, const std::optional<std::string>& documents,
                             const std::optional<std::string>& downloads)
{
    AppConfig c;
    if (desktop)
        c.tabs.push_back({"tab-desktop", "桌面", *desktop});
    if (documents)
        c.tabs.push_back({"tab-documents", "文档", *documents});
    if (downloads)
        c.tabs.push_back({"tab-downloads", "下载", *downloads});
    // The first folder known becomes active: without a desktop path but with a documents one, that
    // is tab-documents. With no folder at all, front() would be undefined, so the id keeps its
    // initial value.
    if (!c.tabs.empty())
        c.active_tab_id = c.tabs.front().id;
    c.window_width = DEFAULT_WINDOW_SIZE.width;
    c.window_height = DEFAULT_WINDOW_SIZE.height;
    return c;
}

std::filesystem::path config_path_under(const std::filesystem::path& roaming)
{
    // An empty path falls back to the current directory, giving ./tidora/config.json. The path is
    // only built; nothing is created here.
    std::filesystem::path base = roaming.empty() ? std::filesystem::path(".") : roaming;
    return base / "tidora" / "config.json";
}
} // namespace tidora::config
