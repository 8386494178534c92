// Path equality for the watched folder: component by component.
#include "watcher/watcher.h"

#include <vector>

namespace tidora::watcher
{
namespace
{
bool is_separator(char c) noexcept
{
    return c == '\\' || c == '/';
}

struct Components
{
    char drive = 0;             // upper-case drive letter, 0 without one
    int leading_separators = 0; // 0: relative, 1: rooted, 2: network or device prefix
    std::vector<std::string_view> parts;

    bool operator==(const Components&) const = default;
};

Components split(std::string_view path)
{
    Components c;
    std::size_t i = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    {
        c.drive = static_cast<char>(path[0] & ~0x20);
        i = 2;
    }
    const int most = c.drive ? 1 : 2; // "\\" opens a network or device name only at the start
    while (i < path.size() && is_separator(path[i]) && c.leading_separators < most)
    {
        ++c.leading_separators;
        ++i;
    }
    const bool rooted = c.leading_separators > 0;
    while (i <= path.size())
    {
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        const std::string_view part = path.substr(i, end - i);
        if (!part.empty() && (part != "." || (!rooted && c.parts.empty() && i == (c.drive ? 2u : 0u))))
            c.parts.push_back(part);
        i = end + 1;
    }
    return c;
}
} // namespace

bool same_watch_path(std::string_view a, std::string_view b)
{
    return split(a) == split(b);
}
} // namespace tidora::watcher
