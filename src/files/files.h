// Files of the mapped folders: the folder listing with its sort orders and
// JSON form, dropping files into a folder, item operations and the path rules
// they share. Main thread (command bodies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "files/paths.h"
#include "text/text.h"
#include "watcher/watcher.h"
#include "win32/icon/icon.h"

namespace tidora::files
{
// ---- Folder listing ----

// One listed folder entry; JSON keys name, displayName, path, isDir,
// extension, modified, size, icon in this order.
struct FileItem
{
    std::string name;
    std::string display_name;
    std::string path;
    bool is_dir = false;
    std::string extension;
    std::uint64_t modified = 0; // seconds since 1970-01-01 UTC, 0 before
    std::uint64_t size = 0;     // 0 for folders
    icon::DataUrl icon;         // null: no icon
};

inline constexpr std::string_view SKIPPED_FILE_NAMES[] = {"thumbs.db", "desktop.ini"};
inline constexpr std::string_view SHORTCUT_EXTENSIONS[] = {"lnk", "url"};

// The command: watches the folder (its failure ignored), then lists it.
Result<std::vector<FileItem>> list_folder(watcher::FolderWatcher& watcher, const watcher::EmitFn& emit,
                                          icon::IconCache& icon_cache, std::string_view folder_path,
                                          config::SortMode sort_mode);
// The folder's entries without hidden, system and shell metadata files,
// sorted. Errors: "文件夹不存在: {}", "路径不是文件夹: {}", "读取文件夹失败: {}".
Result<std::vector<FileItem>> read_folder_items(std::string_view folder_path, config::SortMode sort_mode,
                                                icon::IconCache& icon_cache);
// True when a goes before b: folders first, then by the sort mode.
bool compare_file_items(const FileItem& a, const FileItem& b, config::SortMode sort_mode);
// Stable sort by compare_file_items, each name lower-cased once.
void sort_file_items(std::vector<FileItem>& items, config::SortMode sort_mode);
// Compact JSON array of the items, written into `buffer`'s memory (what it
// held is replaced).
std::string file_items_to_json(const std::vector<FileItem>& items, std::string buffer = {});

// Pure rules of one entry, from the enumeration's data.
struct EntryData
{
    std::wstring_view name;
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;
    std::uint32_t size_high = 0;
    std::uint32_t size_low = 0;
    std::int64_t last_write = 0; // FILETIME as a signed 64-bit number
};
// False for hidden and system entries and for SKIPPED_FILE_NAMES.
bool is_listed_entry(const EntryData& entry);
// Every field but path and icon.
FileItem file_item_from_entry(const EntryData& entry);
// The folder text joined with a name: no "\" after "\", "/" or a bare drive.
std::string join_entry_path(std::string_view folder, std::string_view name);
std::wstring join_entry_path(std::wstring_view folder, std::wstring_view name);
// FILETIME (100 ns since 1601) to whole seconds since 1970, 0 before.
std::uint64_t filetime_to_unix_seconds(std::int64_t filetime) noexcept;

// ---- Dropping files and item operations ----
// Paths reach these as UTF-8 texts exactly as the page passed them; the path
// rules on the text alone are in files/paths.h.

// The answer of drop_files: every source adds to exactly one of the three.
struct DropResult
{
    std::uint64_t succeeded = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> errors; // one message per failed source, in order
};
// Moves, copies or links each source into the target folder, one after the
// other; nothing existing is ever replaced. Fails only with
// "目标文件夹不存在: {}", before any source is looked at.
Result<DropResult> drop_files(const std::vector<std::string>& sources, std::string_view target_dir,
                              config::DropMode mode);
// {"succeeded":N,"skipped":N,"errors":[...]}, compact.
std::string drop_result_to_json(const DropResult& result);

// The folder joined with the name, or with the first numbered candidate that
// nothing bears yet; none when all TARGET_NAME_CANDIDATES are taken.
std::optional<std::wstring> unique_target_path(std::wstring_view folder, std::wstring_view name);
// A file, or a folder with everything below it (links followed), copied to
// the destination; an existing file is never replaced. The first failure ends
// the copy and what was copied stays.
Status copy_recursive(std::wstring_view source, std::wstring_view destination);
// The two paths name the same item: their final paths (links resolved), or
// the texts as passed where there is none, compared by same_path_text.
bool same_path(std::wstring_view a, std::wstring_view b);
// A shell link to the target with the target's parent as working folder (not
// set without one). COM is initialised for the call and left as found.
Status create_shortcut(std::wstring_view target, std::wstring_view link_file);

// The item renamed within its folder; the answer is the new path.
Result<std::string> rename_file_item(std::string_view old_path, std::string_view new_name);
// To the recycle bin, or deleted (links deleted as links, never followed). A
// missing path counts as deleted.
Status delete_file_item(std::string_view path, bool to_trash);
// ShellExecuteW "open"; a result of 32 or less fails.
Status open_item(std::string_view path);
// explorer.exe "/select,<path>" and explorer.exe "<path>", not waited for.
Status reveal_in_explorer(std::string_view path);
Status open_folder_in_explorer(std::string_view path);
} // namespace tidora::files
