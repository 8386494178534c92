// Item operations (rename, delete, open, reveal) and the file-system steps the
// drop shares with them.
#include "files/item_ops.h"

#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "files/files.h"
#include "win32/win32.h"

namespace tidora::files
{
namespace detail
{
namespace
{
// Renames, deletes, opens and reveals single items, and supplies the path, listing and
// tree-removal steps these operations are built on. The public operations take UTF-8 text, convert
// it to wide text, call the helpers in detail and turn a failure into a message. The DWORD helpers
// that act on the file system return 0 for success and a system error code otherwise. Links need
// care: item_attributes and final_path look through them to the target, whereas name_taken and the
// deletion steps deal with the link itself.
constexpr DWORD NAME_SURROGATE_BIT = 0x20000000;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the link itself instead of its target and reads its tag. A failed read gives 0, which
// is_link_entry counts as a link, so remove_tree then removes the entry itself and does not
// descend into it.
DWORD reparse_tag(const std::wstring& path)
{
    win32::UniqueHandle handle(CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!handle || !GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info))
        return 0;
    return info.ReparseTag;
}

DWORD delete_link(const std::wstring& path, DWORD attributes)
{
    // A link to a folder is itself a directory entry, which DeleteFileW refuses; RemoveDirectoryW
    // takes away the link and leaves the target's contents alone.
    const BOOL ok = is_directory(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    return ok ? 0 : GetLastError();
}

// Empties the folder depth first but leaves the folder itself to the caller. The first failure
// ends the work, and what was deleted before it stays deleted.
DWORD remove_contents(const std::wstring& folder)
{
    // Collected first: deleting while the listing is open may skip entries.
    struct Entry
    {
        std::wstring path;
        DWORD attributes;
        DWORD tag;
    };
    std::vector<Entry> entries;
    const DWORD listed = for_each_entry(folder, [&](const WIN32_FIND_DATAW& data) {
        // dwReserved0 holds the reparse tag only when the attributes have the reparse-point bit;
        // is_link_entry tests that bit before it looks at the tag.
        entries.push_back({join_entry_path(folder, data.cFileName), data.dwFileAttributes, data.dwReserved0});
        return true;
    });
    if (listed != 0)
        return listed;
    for (const Entry& entry : entries)
    {
        DWORD failed = 0;
        // The link test must come before the directory test: a link to a folder also has the
        // directory bit, and recursing into it would delete the target's files.
        if (is_link_entry(entry.attributes, entry.tag))
            failed = delete_link(entry.path, entry.attributes);
        else if (is_directory(entry.attributes))
        {
            failed = remove_contents(entry.path);
            // RemoveDirectoryW removes only an empty folder, so it runs after the contents are
            // gone without a failure.
            if (failed == 0 && !RemoveDirectoryW(entry.path.c_str()))
                failed = GetLastError();
        }
        else if (!DeleteFileW(entry.path.c_str()))
            failed = GetLastError();
        if (failed != 0)
            return failed;
    }
    return 0;
}

// The recycle facility's codes that predate the system's error codes and mean
// something else there; every other code is a system error code.
std::string recycle_error_text(int code)
{
    struct Known
    {
        int code;
        const char* text;
    };
    static constexpr Known KNOWN[] = {
        {0x71, "The source and the destination are the same file."},
        {0x72, "Several sources were given for one destination."},
        {0x73, "A rename was asked for into another folder."},
        {0x74, "The source is a root folder, which cannot be moved."},
        {0x75, "The operation was cancelled."},
        {0x76, "The destination lies inside the source."},
        {0x78, "Access to the source was denied."},
        {0x79, "The source or destination path is too deep."},
        {0x7A, "Several destinations were given."},
        {0x7C, "The source or destination path is not valid."},
        {0x7D, "The source and destination are in the same folder."},
        {0x7E, "The destination is an existing file."},
        {0x80, "The destination is an existing folder."},
        {0x81, "The file name is too long."},
        {0x82, "The destination is a read-only CD-ROM."},
        {0x83, "The destination is a read-only DVD."},
        {0x84, "The destination is a writable CD that is not formatted."},
        {0x85, "The file is too large for the destination."},
        {0x86, "The source is a read-only CD-ROM."},
        {0x87, "The source is a read-only DVD."},
        {0x88, "The source is a writable CD that is not formatted."},
        {0xB7, "The path is too long."},
        {0x402, "An unknown error occurred, most likely an invalid path."},
        {0x10000, "An error occurred at the destination."},
        {0x10074, "The destination is a root folder, which cannot be renamed."},
    };
    // A listed code such as 0x78 gives "Access to the source was denied. (code 0x78)"; a code that
    // is not in the table, such as 5, goes to the system's own text.
    for (const Known& known : KNOWN)
        if (known.code == code)
        {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
            return text::format("{} (code {})", {known.text, hex});
        }
    return win32::os_error_text(static_cast<DWORD>(code));
}
} // namespace

// Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links, so a link to a folder reports the
// folder's attributes and a link whose target is gone reports nothing. FILE_FLAG_BACKUP_SEMANTICS
// is what lets CreateFileW open a folder at all.
std::optional<DWORD> item_attributes(const std::wstring& path)
{
    win32::UniqueHandle handle(
        CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
    {
        // Opening for no access at all can still meet a file held without any
        // sharing (the paging file); its listing entry then serves.
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return std::nullopt;
        WIN32_FIND_DATAW data;
        win32::UniqueFind find(FindFirstFileW(path.c_str(), &data));
        if (!find)
            return std::nullopt;
        return data.dwFileAttributes;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info))
        return std::nullopt;
    return info.dwFileAttributes;
}

// Asks about the entry itself, so a link with a missing target still occupies its name, although
// item_attributes finds nothing there.
bool name_taken(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> final_path(const std::wstring& path)
{
    if (path.empty())
        return std::nullopt;
    win32::UniqueHandle handle(
        CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
        return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;)
    {
        // On success n leaves out the terminator, so it is smaller than the buffer. A path of 300
        // characters does not fit the first 260: n is 301, the buffer grows to that, and the next
        // call returns 300.
        const DWORD n = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
        if (n == 0)
            return std::nullopt;
        if (n < buffer.size())
        {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n); // too small: n is the size needed, terminator included
    }
}

// Falls back to the path as passed when the item cannot be opened, so a comparison still has a
// text to work with.
std::string canonical_text(const std::wstring& path)
{
    const auto final = final_path(path);
    return win32::to_utf8(final ? *final : path);
}

bool is_link_entry(DWORD attributes, DWORD reparse_tag) noexcept
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // WORKAROUND: Wine reports a Unix symbolic link as a reparse point with
    // tag 0, which no real reparse point carries; it is a link all the same.
    return (reparse_tag & NAME_SURROGATE_BIT) != 0 || reparse_tag == 0;
}

// Calls visit for each entry except "." and "..". A visitor that returns false stops the listing,
// and the result is still 0, so a visitor that fails must keep its error in a variable of its own,
// as the folder copy does.
DWORD for_each_entry(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& visit)
{
    WIN32_FIND_DATAW data;
    win32::UniqueFind find(FindFirstFileExW(join_entry_path(folder, L"*").c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find)
    {
        // An empty drive root has no "." or ".." entry, so the search finds nothing; that is an
        // empty folder and not an error.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do
    {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (!visit(data))
            return 0;
    } while (FindNextFileW(find.get(), &data)); // a failure ends the listing there
    return 0;
}

DWORD remove_tree(const std::wstring& folder)
{
    // GetFileAttributesW describes a link and not its target. That lets the next test catch a
    // folder that is itself a link before remove_contents would list and delete the files behind
    // it.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_entry(attributes, reparse_tag(folder)))
        return delete_link(folder, attributes);
    if (const DWORD failed = remove_contents(folder); failed != 0)
        return failed;
    return RemoveDirectoryW(folder.c_str()) ? 0 : GetLastError();
}

std::wstring explorer_command_line(std::wstring_view argument)
{
    return L"explorer.exe " + quote_argument(argument);
}

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
Status start_detached(std::wstring command_line)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return fail(win32::last_error_text());
    // Never waited for: both handles go at once.
    win32::UniqueHandle(process.hThread).reset();
    // Closing the handles does not end the process; keeping them would leak two handles per call.
    win32::UniqueHandle(process.hProcess).reset();
    return success();
}
} // namespace detail

namespace
{
constexpr std::string_view FORBIDDEN_NAME_CHARACTERS = "\\/:*?\"<>|";

// The failure text is put in front of both possible errors, the conversion's and the process
// start's. With select, Explorer shows the item highlighted in its parent folder instead of
// opening it.
Status start_explorer(std::string_view path, bool select, std::string_view failure)
{
    const auto wide = win32::to_wide(path);
    if (!wide)
        return fail(std::string(failure) + wide.error());
    const std::wstring argument = select ? L"/select," + *wide : *wide;
    const Status started = detail::start_detached(detail::explorer_command_line(argument));
    if (!started)
        return fail(std::string(failure) + started.error());
    return success();
}
} // namespace

Result<std::string> rename_file_item(std::string_view old_path, std::string_view new_name)
{
    const std::string_view name = text::trim(new_name);
    if (name.empty())
        return fail("名称不能为空");
    // Besides being invalid in Windows names, the separators would let a name such as "a\b" lead
    // into another folder.
    if (name.find_first_of(FORBIDDEN_NAME_CHARACTERS) != std::string_view::npos)
        return fail("文件名包含非法字符");
    const auto old_wide = win32::to_wide(old_path);
    const auto name_wide = win32::to_wide(name);
    if (!old_wide || !name_wide)
        return fail("重命名失败: " + (old_wide ? name_wide.error() : old_wide.error()));
    const auto parent = path_parent(*old_wide);
    if (!parent)
        return fail("无法获取上级目录");
    const std::wstring new_path = join_entry_path(*parent, *name_wide);
    // A change of case only, "a.txt" to "A.txt", finds the item itself under the new name;
    // same_path recognises it and lets the rename go on.
    if (detail::item_attributes(new_path) && !same_path(*old_wide, new_path))
        return fail("目标名称已存在");
    // No replacing: something that appeared since the check stays untouched.
    if (!MoveFileExW(old_wide->c_str(), new_path.c_str(), 0))
        return fail("重命名失败: " + win32::last_error_text());
    return win32::to_utf8(new_path);
}

Status delete_file_item(std::string_view path, bool to_trash)
{
    const auto wide = win32::to_wide(path);
    const auto attributes = wide ? detail::item_attributes(*wide) : std::nullopt;
    if (!attributes)
        return success(); // already gone counts as deleted
    if (to_trash)
    {
        // pFrom points into this string, so it must live until SHFileOperationW returns.
        std::wstring from = *wide;
        from.push_back(L'\0'); // the list ends with a second NUL
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // FOF_ALLOWUNDO is what asks for the recycle bin instead of a permanent delete; FOF_NO_UI
        // keeps dialogs away, so problems show up only in the results checked below.
        operation.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
        const int code = SHFileOperationW(&operation);
        if (code != 0)
            return fail("移入回收站失败: " + detail::recycle_error_text(code));
        // The call can return 0 although part of the work was aborted, so the flag is checked
        // separately and reported as cancelled.
        if (operation.fAnyOperationsAborted)
            return fail("移入回收站失败: " + win32::os_error_text(ERROR_CANCELLED));
        return success();
    }
    if (detail::is_directory(*attributes))
    {
        // The attributes are the target's, so a link to a folder comes here too; remove_tree looks
        // again at the entry itself and removes just the link.
        if (const DWORD failed = detail::remove_tree(*wide); failed != 0)
            return fail("删除文件夹失败: " + win32::os_error_text(failed));
        return success();
    }
    if (!DeleteFileW(wide->c_str()))
        return fail("删除文件失败: " + win32::last_error_text());
    return success();
}

Status open_item(std::string_view path)
{
    const auto wide = win32::to_wide(path);
    if (!wide)
        return fail(wide.error());
    const auto parent = path_parent(*wide);
    const std::wstring folder = parent ? std::wstring(*parent) : std::wstring();
    // The item's parent becomes the working folder of the program that opens it; without a parent,
    // null leaves the current one in place.
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr,
                                           folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
    // The returned HINSTANCE is no real handle but a number to compare: a missing file gives 2,
    // which is reported as "code 2".
    const INT_PTR code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32)
        return fail(text::format("ShellExecuteW failed (code {}): {}", {std::to_string(code), path}));
    return success();
}

Status reveal_in_explorer(std::string_view path)
{
    return start_explorer(path, true, "Failed to open Explorer: ");
}

Status open_folder_in_explorer(std::string_view path)
{
    return start_explorer(path, false, "Failed to open folder in Explorer: ");
}
} // namespace tidora::files
