// File-system facts and steps shared by the drop and the item operations,
// and the process start behind the two Explorer commands. Internal to the
// files module and its tests; other modules use files/files.h.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace tidora::files::detail
{
// A path from the page for the system calls: its extended-length form
// (extended_path). A NUL fails with text::NUL_IN_PATH, a path that is not
// fully qualified with the system's text for a bad path name, one too long
// for the system with its text for that.
Result<std::wstring> system_path(std::string_view path);
Result<std::wstring> system_path(std::wstring_view path);
// The extended-length form where the path is fully qualified, else the path
// as it stands. Every helper below passes its paths through it, so each takes
// either form and reaches exactly the item the text names.
std::wstring system_form(std::wstring_view path);

// The attributes of the item the path names, links followed: 0 and the
// attributes, or the error of reading them.
DWORD read_attributes(const std::wstring& path, DWORD& attributes);
// The same, none when its metadata cannot be read.
std::optional<DWORD> item_attributes(const std::wstring& path);
// The error means there is nothing at the path.
inline bool is_gone(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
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
// opening the listing or of fetching an entry, which leaves it incomplete (an
// empty drive root lists nothing, without error).
DWORD for_each_entry(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& visit);

// Deletes the folder with everything in it; links met on the way, the folder
// itself included, are deleted as links. Answers 0 or the first error; what
// was deleted before it stays deleted.
DWORD remove_tree(const std::wstring& folder);
// The item's own attributes when the path is itself a link (never followed);
// none otherwise.
std::optional<DWORD> link_attributes(const std::wstring& path);

// A source item that a copy took whole, for the clean-up of a move.
struct CopiedItem
{
    std::wstring path;
    DWORD attributes; // the item's own
    bool link;        // deleted as a link, whatever it pointed to was copied
};
// copy_recursive that also records, when `copied` is given, each source item
// it took whole: files and links as they are copied, a folder after
// everything it held. Items reached through a link are not recorded.
Status copy_tree(std::wstring_view source, std::wstring_view destination, std::vector<CopiedItem>* copied);
// Deletes the recorded items in their order: files, links as links, and each
// folder once it is empty, so that anything the copy did not take (added
// meanwhile, or never listed) stays with the folders that hold it. Goes on
// past a failure; answers 0 or the first error (ERROR_DIR_NOT_EMPTY for a
// folder that still holds something).
DWORD remove_copied(const std::vector<CopiedItem>& copied);
// Called by a move across volumes between its copy and the clean-up, where
// set; tests add to the source there. Never set by the product.
extern std::function<void()> after_move_copy;

// Makes the shell's file operation object: CoCreateInstance, or a stand-in.
using FileOperationMaker = std::function<HRESULT(IFileOperation** out)>;
HRESULT make_file_operation(IFileOperation** out);
// The flags the recycling operation runs with: undo, no UI, recycle.
DWORD recycle_flags() noexcept;
// Moves the item to the recycle bin, never deleting it for good: an item the
// bin cannot take (a network share, a drive without a bin, too large) is
// refused before anything is touched, and so is one whose plain form the
// shell would read as another item. "移入回收站失败: {}".
Status recycle(const std::wstring& path, const FileOperationMaker& make = make_file_operation);

// explorer.exe in the given Windows folder.
std::wstring explorer_program(std::wstring_view windows_folder);
// What follows the program on Explorer's command line, which it reads raw:
// /select,"<path>" (the switch outside the quotes) or "<path>", the path
// always quoted (a comma separates Explorer's switches), backslashes before
// the closing quote doubled.
std::wstring explorer_arguments(std::wstring_view path, bool select);
// Starts the program by its path, the command line being the quoted program,
// a blank and the arguments, without waiting for it; the failure is the
// system's error text.
Status start_detached(const std::wstring& program, std::wstring_view arguments);
// The Explorer commands with explorer.exe taken from the given Windows folder
// (the commands pass GetSystemWindowsDirectoryW). A path that is not fully
// qualified, that holds a quote or that Explorer would read as another
// item's (plain_form_is_exact) is refused before anything starts.
Status start_explorer(std::wstring_view windows_folder, std::string_view path, bool select, std::string_view failure);
} // namespace tidora::files::detail
