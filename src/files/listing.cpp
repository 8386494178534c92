// The folder listing: one FindFirstFileExW enumeration, icons from the cache
// or the shell, then the sort.
#include "files/files.h"

#include <atomic>

#include "files/item_ops.h"
#include "win32/win32.h"

namespace tidora::files
{
namespace
{
std::wstring_view entry_name(const WIN32_FIND_DATAW& data) noexcept
{
    return std::wstring_view(data.cFileName, wcsnlen(data.cFileName, MAX_PATH));
}

// The page lists a folder again after each of its changes, so the last
// listing's size is a good first capacity: a large folder's list then grows
// without copies into fresh memory. Capacity left unused is never touched.
std::atomic<std::size_t> last_listing_size{0};
} // namespace

Result<std::vector<FileItem>> read_folder_items(std::string_view folder_path, config::SortMode sort_mode,
                                                icon::IconCache& icon_cache)
{
    const auto written = text::utf8_to_wide(folder_path);
    if (written && !extended_path(*written))
        return fail(text::format("读取文件夹失败: {}", {win32::os_error_text(ERROR_BAD_PATHNAME)}));
    // The extended-length form reaches a folder whose name ends in a dot or a
    // blank, not its namesake without them.
    const std::wstring folder = written ? detail::system_form(*written) : std::wstring();
    const auto attributes = written ? detail::item_attributes(folder) : std::nullopt;
    if (!attributes)
        return fail(text::format("文件夹不存在: {}", {folder_path}));
    if (!detail::is_directory(*attributes))
        return fail(text::format("路径不是文件夹: {}", {folder_path}));

    WIN32_FIND_DATAW data;
    // Basic info leaves out the short name, which the listing does not use.
    win32::UniqueFind find(FindFirstFileExW(join_entry_path(folder, L"*").c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<FileItem> items;
    items.reserve(last_listing_size.load(std::memory_order_relaxed) + 64);
    if (!find)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) // no entry at all: the root of an empty drive
            return items;
        return fail(text::format("读取文件夹失败: {}", {win32::os_error_text(error)}));
    }
    // The entry's path, rebuilt in one buffer for each entry. Icons are the
    // shell's, which takes the plain form: an item that form would read as
    // another's (a name here or above ending in a dot or a blank, a device
    // name) is never handed to it.
    std::wstring path = join_entry_path(*written, L"");
    const std::size_t folder_length = path.size();
    const bool folder_exact = plain_form_is_exact(folder);
    do
    {
        const EntryData entry{entry_name(data),
                              data.dwFileAttributes,
                              data.dwReserved0,
                              data.nFileSizeHigh,
                              data.nFileSizeLow,
                              static_cast<std::int64_t>(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                                        data.ftLastWriteTime.dwLowDateTime)};
        if (entry.name == L"." || entry.name == L".." || !is_listed_entry(entry))
            continue;
        FileItem item = file_item_from_entry(entry);
        path.resize(folder_length);
        path += entry.name;
        // The item's lower-cased extension is the icon key's: not worked out twice.
        const std::string key = icon::icon_key(path, item.is_dir, item.extension);
        item.icon = folder_exact && plain_form_is_exact(entry.name) ? icon::get_file_icon(icon_cache, key, path)
                                                                    : icon::cached_type_icon(icon_cache, key);
        item.path = join_entry_path(folder_path, item.name);
        items.push_back(std::move(item));
    } while (FindNextFileW(find.get(), &data)); // a failing fetch ends the listing without an error
    last_listing_size.store(items.size(), std::memory_order_relaxed);
    sort_file_items(items, sort_mode);
    return items;
}

Result<std::vector<FileItem>> list_folder(watcher::FolderWatcher& watcher, const watcher::EmitFn& emit,
                                          icon::IconCache& icon_cache, std::string_view folder_path,
                                          config::SortMode sort_mode)
{
    // The watch opens the extended-length form, which reaches a folder whose
    // name ends in a dot or a blank and not its namesake. A path that is not
    // fully qualified would be read against the program's working folder: it
    // is refused before anything, the watch included. A folder that cannot be
    // watched is still listed.
    if (const auto system = detail::system_path(folder_path))
        (void)watcher::watch_folder(watcher, emit, folder_path, *system);
    return read_folder_items(folder_path, sort_mode, icon_cache);
}
} // namespace tidora::files
