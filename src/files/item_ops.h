// File-system facts and steps shared by the drop and the item operations,
// and the process start behind the two Explorer commands. Internal to the
// files module and its tests; other modules use files/files.h.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace tidora::files::detail
{
// The attributes of the item the path names, links followed; none when its
// metadata cannot be read.
std::optional<DWORD> item_attributes(const std::wstring& path);
inline bool is_directory(DWORD attributes) noexcept
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
// Something bears this name, a link pointing nowhere included.
bool name_taken(const std::wstring& path);
// The system's final path of the item (\\?\C:\...), links resolved; none when
// the item cannot be opened.
std::optional<std::wstring> final_path(const std::wstring& path);
// The final path as UTF-8 text, or the path as passed when there is none.
std::string canonical_text(const std::wstring& path);

// An entry to be deleted as itself, never followed.
bool is_link_entry(DWORD attributes, DWORD reparse_tag) noexcept;

// Calls `visit` for each entry of the folder but "." and "..", in the order
// the system lists them, until it answers false. Answers 0, or the error of
// opening the listing (an empty drive root lists nothing, without error).
DWORD for_each_entry(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& visit);

// Deletes the folder with everything in it; links met on the way, the folder
// itself included, are deleted as links. Answers 0 or the first error; what
// was deleted before it stays deleted.
DWORD remove_tree(const std::wstring& folder);

// The command line that starts explorer.exe with one argument.
std::wstring explorer_command_line(std::wstring_view argument);
// Starts a process from the command line (the program found by the system's
// search) without waiting for it; the failure is the system's error text.
Status start_detached(std::wstring command_line);
} // namespace tidora::files::detail
