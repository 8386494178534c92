// Item operations (rename, delete, open, reveal) and the file-system steps the
// drop shares with them.
#include "files/item_ops.h"

#include <shellapi.h>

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

DWORD reparse_tag(const std::wstring& path)
{
    win32::UniqueHandle handle(CreateFileW(system_form(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!handle || !GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info))
        return 0;
    return info.ReparseTag;
}

DWORD delete_link(const std::wstring& link, DWORD attributes)
{
    const std::wstring path = system_form(link);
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

} // namespace

Result<std::wstring> system_path(std::string_view path)
{
    const auto wide = text::utf8_to_wide(path);
    if (!wide)
        return fail(wide.error());
    return system_path(std::wstring_view(*wide));
}

Result<std::wstring> system_path(std::wstring_view wide)
{
    auto extended = extended_path(wide);
    if (!extended)
        return fail(win32::os_error_text(ERROR_BAD_PATHNAME));
    if (extended->size() >= LONGEST_PATH)
        return fail(win32::os_error_text(ERROR_FILENAME_EXCED_RANGE));
    return std::move(*extended);
}

std::wstring system_form(std::wstring_view path)
{
    auto extended = extended_path(path);
    // Too long a text stays as it is, for the system to refuse.
    return extended && extended->size() < LONGEST_PATH ? std::move(*extended) : std::wstring(path);
}

DWORD read_attributes(const std::wstring& item, DWORD& attributes)
{
    const std::wstring path = system_form(item);
    win32::UniqueHandle handle(
        CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
    {
        // Opening for no access at all can still meet a file held without any
        // sharing (the paging file); its listing entry then serves.
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            return error;
        WIN32_FIND_DATAW data;
        win32::UniqueFind find(FindFirstFileW(path.c_str(), &data));
        if (!find)
            return GetLastError();
        attributes = data.dwFileAttributes;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info))
        return GetLastError();
    attributes = info.dwFileAttributes;
    return 0;
}

std::optional<DWORD> item_attributes(const std::wstring& path)
{
    DWORD attributes = 0;
    if (read_attributes(path, attributes) != 0)
        return std::nullopt;
    return attributes;
}

bool name_taken(const std::wstring& path)
{
    return GetFileAttributesW(system_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> final_path(const std::wstring& path)
{
    if (path.empty())
        return std::nullopt;
    win32::UniqueHandle handle(CreateFileW(system_form(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
        return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;)
    {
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

std::string canonical_text(const std::wstring& path)
{
    const auto final = final_path(path);
    return text::utf16_to_utf8(final ? *final : path);
}

bool is_link_entry(DWORD attributes, DWORD reparse_tag) noexcept
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    // WORKAROUND: Wine reports a Unix symbolic link as a reparse point with
    // tag 0, which no real reparse point carries; it is a link all the same.
    return (reparse_tag & NAME_SURROGATE_BIT) != 0 || reparse_tag == 0;
}

DWORD for_each_entry(const std::wstring& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& visit)
{
    WIN32_FIND_DATAW data;
    win32::UniqueFind find(FindFirstFileExW(join_entry_path(system_form(folder), L"*").c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find)
    {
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
    } while (FindNextFileW(find.get(), &data));
    // Anything but the end (a network drop, a removed device) leaves the
    // listing incomplete, which the callers must not take for the whole.
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

std::optional<DWORD> link_attributes(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(system_form(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        !is_link_entry(attributes, reparse_tag(path)))
        return std::nullopt;
    return attributes;
}

DWORD remove_copied(const std::vector<CopiedItem>& copied)
{
    DWORD first = 0;
    for (const CopiedItem& item : copied)
    {
        const std::wstring path = system_form(item.path);
        DWORD failed = 0;
        if (item.link)
            failed = delete_link(path, item.attributes);
        else if (is_directory(item.attributes))
            failed = RemoveDirectoryW(path.c_str()) ? 0 : GetLastError();
        else
            failed = DeleteFileW(path.c_str()) ? 0 : GetLastError();
        if (first == 0)
            first = failed;
    }
    return first;
}

DWORD remove_tree(const std::wstring& tree)
{
    const std::wstring folder = system_form(tree);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_entry(attributes, reparse_tag(folder)))
        return delete_link(folder, attributes);
    if (const DWORD failed = remove_contents(folder); failed != 0)
        return failed;
    return RemoveDirectoryW(folder.c_str()) ? 0 : GetLastError();
}

std::wstring explorer_program(std::wstring_view windows_folder)
{
    std::wstring program(windows_folder);
    if (!program.empty() && program.back() != L'\\')
        program += L'\\';
    return program + L"explorer.exe";
}

std::wstring explorer_arguments(std::wstring_view path, bool select)
{
    std::wstring out = select ? L"/select,\"" : L"\"";
    out += path;
    // Backslashes before the closing quote are doubled, so that none of them
    // escapes it for a reader of the usual rules; Explorer reads C:\a\\ as C:\a\.
    std::size_t backslashes = 0;
    while (backslashes < path.size() && path[path.size() - 1 - backslashes] == L'\\')
        ++backslashes;
    out.append(backslashes, L'\\');
    out += L'"';
    return out;
}

Status start_detached(const std::wstring& program, std::wstring_view arguments)
{
    std::wstring command_line = L"\"" + program + L"\" ";
    command_line += arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program by its path: the search for a bare name looks in the
    // program's own folder and the current folder first.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return fail(win32::last_error_text());
    // Never waited for: both handles go at once.
    win32::UniqueHandle(process.hThread).reset();
    win32::UniqueHandle(process.hProcess).reset();
    return success();
}

Status start_explorer(std::wstring_view windows_folder, std::string_view path, bool select, std::string_view failure)
{
    const auto wide = text::utf8_to_wide(path);
    if (!wide)
        return fail(std::string(failure) + wide.error());
    const auto extended = extended_path(*wide);
    if (!extended)
        return fail(std::string(failure) + win32::os_error_text(ERROR_BAD_PATHNAME));
    // No name holds a quote; one in the text would end the quoted path and
    // hand the rest to Explorer as switches. Explorer reads the plain form
    // only: a name it would read as another item's is refused too.
    if (wide->find(L'"') != std::wstring::npos || !plain_form_is_exact(*extended))
        return fail(std::string(failure) + win32::os_error_text(ERROR_INVALID_NAME));
    const Status started = start_detached(explorer_program(windows_folder), explorer_arguments(*wide, select));
    if (!started)
        return fail(std::string(failure) + started.error());
    return success();
}
} // namespace detail

namespace
{
constexpr std::string_view FORBIDDEN_NAME_CHARACTERS = "\\/:*?\"<>|";
// ShellExecuteW works in buffers of MAX_PATH characters, the terminator
// included; a longer path can overrun them.
constexpr std::size_t SHELL_PATH_LIMIT = MAX_PATH - 1;

Status start_explorer(std::string_view path, bool select, std::string_view failure)
{
    // The shared Windows folder: for a program not marked as aware of
    // Terminal Services, GetWindowsDirectoryW answers the user's own, writable
    // one on a Remote Desktop server.
    wchar_t folder[MAX_PATH + 1];
    const UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return fail(std::string(failure) + win32::os_error_text(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW));
    return detail::start_explorer(std::wstring_view(folder, n), path, select, failure);
}
} // namespace

Result<std::string> rename_file_item(std::string_view old_path, std::string_view new_name)
{
    const std::string_view name = text::trim(new_name);
    if (name.empty())
        return fail("名称不能为空");
    if (name.find_first_of(FORBIDDEN_NAME_CHARACTERS) != std::string_view::npos)
        return fail("文件名包含非法字符");
    const auto old_wide = text::utf8_to_wide(old_path);
    const auto name_wide = text::utf8_to_wide(name);
    if (!old_wide || !name_wide)
        return fail("重命名失败: " + (old_wide ? name_wide.error() : old_wide.error()));
    const auto old_system = detail::system_path(std::wstring_view(*old_wide));
    if (!old_system)
        return fail("重命名失败: " + old_system.error());
    const auto parent = path_parent(*old_wide);
    if (!parent)
        return fail("无法获取上级目录");
    // The new name is read by the plain path rules, as the system's own
    // renaming reads it: an item they could not reach again is never made.
    // Only dots and blanks: the folder itself or one above, which exists.
    const std::wstring_view plain = plain_name(*name_wide);
    if (plain.empty())
        return fail("目标名称已存在");
    if (is_device_name(plain))
        return fail("重命名失败: " + win32::os_error_text(ERROR_INVALID_NAME));
    const std::wstring new_path = join_entry_path(*parent, plain);
    const std::wstring new_system = detail::system_form(new_path);
    if (detail::item_attributes(new_system) && !same_path(*old_system, new_system))
        return fail("目标名称已存在");
    // No replacing: something that appeared since the check stays untouched.
    if (!MoveFileExW(old_system->c_str(), new_system.c_str(), 0))
        return fail("重命名失败: " + win32::last_error_text());
    return text::utf16_to_utf8(new_path);
}

Status delete_file_item(std::string_view path, bool to_trash)
{
    const std::string failure = to_trash ? "移入回收站失败: " : "删除文件失败: ";
    const auto system = detail::system_path(path);
    if (!system)
        return fail(failure + system.error());
    DWORD attributes = 0;
    if (const DWORD error = detail::read_attributes(*system, attributes); error != 0)
    {
        if (!detail::is_gone(error))
            return fail(failure + win32::os_error_text(error));
        // Nothing where the links lead; a link that points nowhere is still
        // an item of its own.
        attributes = GetFileAttributesW(system->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
        {
            const DWORD own = GetLastError();
            if (detail::is_gone(own))
                return success(); // already gone counts as deleted
            return fail(failure + win32::os_error_text(own));
        }
    }
    if (to_trash)
        return detail::recycle(*system);
    if (detail::is_directory(attributes))
    {
        if (const DWORD failed = detail::remove_tree(*system); failed != 0)
            return fail("删除文件夹失败: " + win32::os_error_text(failed));
        return success();
    }
    if (!DeleteFileW(system->c_str()))
        return fail("删除文件失败: " + win32::last_error_text());
    return success();
}

Status open_item(std::string_view path)
{
    const auto wide = text::utf8_to_wide(path);
    if (!wide)
        return fail(wide.error());
    // Refused before the call, in the command's own words with the system's
    // reason behind them.
    const auto refuse = [&](DWORD error) {
        return fail(text::format("ShellExecuteW failed (code {}): {}", {std::to_string(error), path}) + ": " +
                    win32::os_error_text(error));
    };
    const auto extended = extended_path(*wide);
    if (!extended)
        return refuse(ERROR_BAD_PATHNAME);
    if (wide->size() > SHELL_PATH_LIMIT)
        return refuse(ERROR_FILENAME_EXCED_RANGE);
    // The shell reads the plain form only, in which "victim." is "victim".
    if (!plain_form_is_exact(*extended))
        return refuse(ERROR_INVALID_NAME);
    const auto parent = path_parent(*wide);
    const std::wstring folder = parent ? std::wstring(*parent) : std::wstring();
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr,
                                           folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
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
