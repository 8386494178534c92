// Listing rules over plain entry data: names, extensions, times, the sort
// orders and the JSON form.
#include "files/files.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <utility>

#include "win32/win32.h"

namespace tidora::files
{
namespace
{
// The bit values are compared with EntryData's plain integers, so these rules work on entries
// built by hand as well as on ones filled from a WIN32_FIND_DATAW.
constexpr std::uint32_t ATTRIBUTE_HIDDEN = 0x2;
constexpr std::uint32_t ATTRIBUTE_SYSTEM = 0x4;
constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr std::uint32_t NAME_SURROGATE_BIT = 0x20000000;
constexpr std::int64_t EPOCH_OFFSET = 116444736000000000;
constexpr std::int64_t INTERVALS_PER_SECOND = 10000000;

template <class Char> bool needs_separator(std::basic_string_view<Char> folder) noexcept
{
    if (folder.empty())
        return false;
    const Char last = folder.back();
    if (last == Char('\\') || last == Char('/'))
        return false;
    const bool bare_drive =
        folder.size() == 2 && folder[1] == Char(':') &&
        ((folder[0] >= Char('A') && folder[0] <= Char('Z')) || (folder[0] >= Char('a') && folder[0] <= Char('z')));
    return !bare_drive;
}

// The name is appended unchecked and may be empty: joining "D:\x" with "" gives "D:\x\", the
// folder prefix read_folder_items then extends for each entry.
template <class Char>
std::basic_string<Char> join(std::basic_string_view<Char> folder, std::basic_string_view<Char> name)
{
    std::basic_string<Char> path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (needs_separator(folder))
        path += Char('\\');
    path.append(name);
    return path;
}

// The comparison is exact, so the caller must pass an extension that is already lower-cased.
bool is_shortcut_extension(std::string_view extension) noexcept
{
    return std::find(std::begin(SHORTCUT_EXTENSIONS), std::end(SHORTCUT_EXTENSIONS), extension) !=
           std::end(SHORTCUT_EXTENSIONS);
}

// The lower-cased display name of each item, computed once per sort.
std::vector<std::string> sort_keys(const std::vector<FileItem>& items)
{
    // keys[i] belongs to items[i], so the keys are valid only while the items keep their places;
    // sort_file_items compares first and moves afterwards.
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const FileItem& item : items)
        keys.push_back(text::to_lower(item.display_name));
    return keys;
}

// The order of compare_file_items, with the names already lower-cased.
bool goes_before(const FileItem& a, const std::string& a_key, const FileItem& b, const std::string& b_key,
                 config::SortMode mode)
{
    // Folders come before files in every mode; the mode only orders entries of the same kind.
    if (a.is_dir != b.is_dir)
        return a.is_dir;
    switch (mode)
    {
    case config::SortMode::modified:
        // Newest first. Times are whole seconds, so files written within the same second count as
        // equal and go on to the name.
        if (a.modified != b.modified)
            return a.modified > b.modified;
        break;
    case config::SortMode::type:
        // Folders carry an empty extension and so tie here, which leaves them ordered by name.
        if (a.extension != b.extension)
            return a.extension < b.extension;
        break;
    default:
        break;
    }
    // This compares UTF-8 bytes, not numbers or locale order: "file10" comes before "file2". Equal
    // keys answer false both ways, as the sort algorithm requires.
    return a_key < b_key;
}

void append_integer(std::string& out, std::uint64_t value)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // room. It writes no terminator; the returned pointer marks the end.
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
} // namespace

std::string join_entry_path(std::string_view folder, std::string_view name)
{
    return join(folder, name);
}

std::wstring join_entry_path(std::wstring_view folder, std::wstring_view name)
{
    return join(folder, name);
}

std::uint64_t filetime_to_unix_seconds(std::int64_t filetime) noexcept
{
    // Times before 1970, a zero time stamp included, become 0; the negative difference would
    // otherwise turn into a huge unsigned number.
    if (filetime < EPOCH_OFFSET)
        return 0;
    return static_cast<std::uint64_t>((filetime - EPOCH_OFFSET) / INTERVALS_PER_SECOND);
}

bool is_listed_entry(const EntryData& entry)
{
    if (entry.attributes & (ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM))
        return false;
    // Only names of 9 or 11 UTF-16 units can lower-case to a skipped name
    // (no code point maps to several ASCII letters, none outside the BMP to one).
    if (entry.name.size() != 9 && entry.name.size() != 11)
        return true;
    const std::string lower = text::to_lower(text::utf16_to_utf8(entry.name));
    return std::find(std::begin(SKIPPED_FILE_NAMES), std::end(SKIPPED_FILE_NAMES), lower) ==
           std::end(SKIPPED_FILE_NAMES);
}

FileItem file_item_from_entry(const EntryData& entry)
{
    FileItem item;
    item.name = text::utf16_to_utf8(entry.name);
    item.is_dir = (entry.attributes & ATTRIBUTE_DIRECTORY) &&
                  !((entry.attributes & ATTRIBUTE_REPARSE_POINT) && (entry.reparse_tag & NAME_SURROGATE_BIT));
    if (!item.is_dir)
    {
        item.extension = icon::lower_extension(entry.name);
        item.size = std::uint64_t{entry.size_high} << 32 | entry.size_low;
        if (is_shortcut_extension(item.extension))
        {
            const auto ext = icon::name_extension(entry.name);
            const std::wstring_view stem = entry.name.substr(0, entry.name.size() - ext->size() - 1);
            if (icon::is_valid_utf16(stem))
                item.display_name = text::utf16_to_utf8(stem);
        }
    }
    if (item.display_name.empty())
        item.display_name = item.name;
    item.modified = filetime_to_unix_seconds(entry.last_write);
    return item;
}

// Lower-cases both names on every call; sorting a list goes through precomputed keys instead, with
// the same order.
bool compare_file_items(const FileItem& a, const FileItem& b, config::SortMode sort_mode)
{
    return goes_before(a, text::to_lower(a.display_name), b, text::to_lower(b.display_name), sort_mode);
}

void sort_file_items(std::vector<FileItem>& items, config::SortMode sort_mode)
{
    if (items.size() < 2)
        return;
    const std::vector<std::string> keys = sort_keys(items);
    // After the sort, order[i] is the old index of the item that belongs at place i. Only indices
    // move during the sort, and equal items keep the order they were listed in.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return goes_before(items[a], keys[a], items[b], keys[b], sort_mode);
    });
    // Apply the order in place, cycle by cycle: no second list of items.
    std::vector<bool> placed(items.size(), false);
    // With order {2, 0, 1}, item 0 is held, item 2 moves to place 0, item 1 to place 2, and the
    // held item lands in place 1. Every place on the cycle is marked, so later starts skip it.
    for (std::size_t start = 0; start < items.size(); ++start)
    {
        if (placed[start] || order[start] == start)
            continue;
        // The first place of the cycle is overwritten at once, so its item has to be kept aside
        // until the cycle closes.
        FileItem held = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start)
        {
            items[at] = std::move(items[order[at]]);
            placed[at] = true;
            at = order[at];
        }
        items[at] = std::move(held);
        placed[at] = true;
    }
}

std::string file_items_to_json(const std::vector<FileItem>& items, std::string buffer)
{
    // Erring high leaves room for the message the answer is wrapped in later,
    // in this same buffer.
    std::size_t estimate = 2;
    for (const FileItem& item : items)
        estimate += 128 + item.name.size() + item.display_name.size() + item.path.size() + item.extension.size() +
                    (item.icon ? item.icon->size() : 4);
    std::string out = std::move(buffer);
    out.clear();
    out.reserve(estimate);
    out += '[';
    for (const FileItem& item : items)
    {
        if (out.size() > 1)
            out += ',';
        out += "{\"name\":";
        config::append_json_string(out, item.name);
        out += ",\"displayName\":";
        config::append_json_string(out, item.display_name);
        out += ",\"path\":";
        config::append_json_string(out, item.path);
        out += item.is_dir ? ",\"isDir\":true,\"extension\":" : ",\"isDir\":false,\"extension\":";
        config::append_json_string(out, item.extension);
        out += ",\"modified\":";
        append_integer(out, item.modified);
        out += ",\"size\":";
        append_integer(out, item.size);
        out += ",\"icon\":";
        if (item.icon)
        {
            // A data URL holds only base64 characters: nothing to escape.
            out += '"';
            out += *item.icon;
            out += '"';
        }
        else
            out += "null";
        out += '}';
    }
    out += ']';
    return out;
}
} // namespace tidora::files
