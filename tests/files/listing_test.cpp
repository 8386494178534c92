/*
 * Checks how a folder's entries become the listed items, first on hand-made values and then on
 * real folders. The table tests call the conversion, filter, time, path, sort and JSON functions
 * directly, so they cover cases a real disk may not offer, such as broken UTF-16 names. The folder
 * tests then run the whole path through read_folder_items: entries are filtered, converted, sorted
 * and given icons. They share a fixture whose scratch folder and icon cache are new for each test,
 * so extraction counts start afresh. Within a test the files must be made before the folder is
 * read, as the result is a snapshot.
 */
#include "files/files.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "win32/win32.h"

namespace
{
using namespace tidora;
using namespace tidora::files;
using config::SortMode;
namespace fs = std::filesystem;

constexpr std::uint32_t DIRECTORY = FILE_ATTRIBUTE_DIRECTORY;
constexpr std::uint32_t REPARSE = FILE_ATTRIBUTE_REPARSE_POINT;
// The name-surrogate bit is 0x20000000. The top digit A (binary 1010) of the junction and symlink
// tags has it, the 9 (binary 1001) of the cloud tag does not. That bit decides whether a directory
// with a reparse point is listed as a link or as a folder.
constexpr std::uint32_t TAG_JUNCTION = IO_REPARSE_TAG_MOUNT_POINT; // 0xA0000003
constexpr std::uint32_t TAG_SYMLINK = IO_REPARSE_TAG_SYMLINK;      // 0xA000000C
constexpr std::uint32_t TAG_CLOUD = 0x9000001A;                    // no name-surrogate bit

// A folder gets no extension and size 0 and keeps its whole name, even when that ends in .LNK. A
// directory whose tag marks a link is treated like a file, but the tag counts only together with
// the REPARSE attribute. A dot at the very start begins no extension, so ".gitignore" has none
// while "..a" has "a". The display name drops .lnk and .url in either letter case, but a name with
// a lone surrogate keeps its suffix.
TEST(ListingEntry, FieldsFromEntryData)
{
    // The first five fields are the input, the other four the item expected from it.
    struct Case
    {
        std::wstring name;
        std::uint32_t attributes;
        std::uint32_t tag;
        std::uint32_t size_high;
        std::uint32_t size_low;
        bool is_dir;
        std::string extension;
        std::string display_name;
        // Joined from the two 32-bit halves: high 1 and low 5 give 1 * 4294967296 + 5 =
        // 4294967301. Dropping the high half would list big.bin with 5 bytes.
        std::uint64_t size;
    } cases[] = {
        {L"Report.LNK", 0x20, 0, 0, 10, false, "lnk", "Report", 10},
        {L"site.url", 0x20, 0, 0, 7, false, "url", "site", 7},
        {L"x.lnk", 0, 0, 0, 0, false, "lnk", "x", 0},
        {L"archive.tar.GZ", 0, 0, 0, 3, false, "gz", "archive.tar.GZ", 3},
        {L".gitignore", 0, 0, 0, 1, false, "", ".gitignore", 1},
        {L".lnk", 0, 0, 0, 1, false, "", ".lnk", 1},
        {L"ends.", 0, 0, 0, 1, false, "", "ends.", 1},
        {L"..a", 0, 0, 0, 1, false, "a", "..a", 1},
        {L"\x00C4RGER.T\x00DCT", 0, 0, 0, 1, false, "t\xC3\xBCt", "\xC3\x84RGER.T\xC3\x9CT", 1},
        {L"big.bin", 0, 0, 1, 5, false, "bin", "big.bin", 4294967301ull},
        {L"Folder.d", DIRECTORY, 0, 0, 4096, true, "", "Folder.d", 0},
        {L"Folder.LNK", DIRECTORY, 0, 0, 0, true, "", "Folder.LNK", 0},
        {L"junction.d", DIRECTORY | REPARSE, TAG_JUNCTION, 0, 0, false, "d", "junction.d", 0},
        {L"linked.LNK", DIRECTORY | REPARSE, TAG_SYMLINK, 0, 12, false, "lnk", "linked", 12},
        {L"cloud", DIRECTORY | REPARSE, TAG_CLOUD, 0, 0, true, "", "cloud", 0},
        {L"tag-without-bit", DIRECTORY, TAG_JUNCTION, 0, 0, true, "", "tag-without-bit", 0},
        {L"file-link.txt", REPARSE, TAG_SYMLINK, 0, 0, false, "txt", "file-link.txt", 0},
        {L"\xD800.lnk", 0, 0, 0, 1, false, "lnk", "\xEF\xBF\xBD.lnk", 1},
        {L"a.\xDC00", 0, 0, 0, 1, false, "", "a.\xEF\xBF\xBD", 1},
    };
    for (const Case& c : cases)
    {
        const FileItem item = file_item_from_entry({c.name, c.attributes, c.tag, c.size_high, c.size_low, 0});
        SCOPED_TRACE(item.name);
        // The expected name comes from the same converter, so this shows just that the name is the
        // converted text. The bytes that replace a lone surrogate are pinned down by the
        // display_name literals.
        EXPECT_EQ(item.name, text::utf16_to_utf8(c.name));
        EXPECT_EQ(item.is_dir, c.is_dir);
        EXPECT_EQ(item.extension, c.extension);
        EXPECT_EQ(item.display_name, c.display_name);
        EXPECT_EQ(item.size, c.size);
        // Entry data alone yields no icon. The icons expected of real folders further down are
        // filled in by read_folder_items.
        EXPECT_FALSE(item.icon);
    }
}

// The two system names are matched whole and without regard to case, for folders as well as files,
// so "thumbs.db.bak" and "desktop.in" stay listed. Hidden or system is each enough to drop an
// entry; archive and read-only are not.
TEST(ListingEntry, SkippedEntries)
{
    // Members of EntryData left out of the braces get their defaults, so a row depends on its name
    // and attributes alone. The bool tells whether the entry is listed.
    const std::pair<EntryData, bool> cases[] = {
        {{L"Thumbs.db", 0}, false},
        {{L"DESKTOP.INI", 0}, false},
        {{L"des\x212Atop.ini", 0}, false}, // KELVIN SIGN lower-cases to k
        {{L"thumbs.db", DIRECTORY}, false},
        {{L"thumbs.db.bak", 0}, true},
        {{L"desktop.in", 0}, true},
        {{L"hidden.txt", FILE_ATTRIBUTE_HIDDEN}, false},
        {{L"system.txt", FILE_ATTRIBUTE_SYSTEM}, false},
        {{L"Hidden folder", DIRECTORY | FILE_ATTRIBUTE_HIDDEN}, false},
        {{L"plain.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY}, true},
    };
    for (const auto& [entry, listed] : cases)
        EXPECT_EQ(is_listed_entry(entry), listed) << text::utf16_to_utf8(entry.name);
}

// The difference to EPOCH is divided by 10000000 and cut, not rounded: 9999999 ticks past it are
// still second 0, and 17000000000000000 ticks are second 1700000000. Times before 1970 must become
// 0, since the result is unsigned and a negative difference would wrap to a huge number.
TEST(ListingEntry, ModifiedSeconds)
{
    // 1970-01-01 as a FILETIME, which counts steps of 100 ns from the start of 1601. One day is
    // 864000000000 steps.
    constexpr std::int64_t EPOCH = 116444736000000000;
    const std::pair<std::int64_t, std::uint64_t> cases[] = {
        {0, 0},
        {-1, 0},
        {EPOCH - 864000000000, 0}, // 1969-12-31
        {EPOCH, 0},
        {EPOCH + 9999999, 0},
        {EPOCH + 10000000, 1},
        {EPOCH + 17000000000000000, 1700000000},
        {INT64_MAX, static_cast<std::uint64_t>((INT64_MAX - EPOCH) / 10000000)},
    };
    for (const auto& [filetime, seconds] : cases)
        EXPECT_EQ(filetime_to_unix_seconds(filetime), seconds) << filetime;
}

// A backslash is added unless the folder ends in a backslash, a slash or a drive letter with its
// colon. "D:" thus stays relative to the current folder of that drive, where "D:\a.txt" would name
// a file in the root. "1:" is no drive and gets the separator. Slashes already in the folder text
// are not converted.
TEST(ListingEntry, EntryPaths)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C:\\Data", "C:\\Data\\a.txt"},
        {"C:\\Data\\", "C:\\Data\\a.txt"},
        {"C:/Data/", "C:/Data/a.txt"},
        {"C:/Data", "C:/Data\\a.txt"},
        {"D:", "D:a.txt"},
        {"C:\\", "C:\\a.txt"},
        {"\\\\srv\\share", "\\\\srv\\share\\a.txt"},
        {"rel", "rel\\a.txt"},
        {"1:", "1:\\a.txt"},
    };
    for (const auto& [folder, path] : cases)
    {
        EXPECT_EQ(join_entry_path(folder, "a.txt"), path);
        // The wide overload must follow the same rules as the UTF-8 one, or the two forms of one
        // path would name different items.
        EXPECT_EQ(join_entry_path(*text::utf8_to_wide(folder), L"a.txt"), *text::utf8_to_wide(path));
    }
}

// Builds an item whose name and display name are equal and whose path is empty. The inner
// assignment runs first, so display_name takes the moved text and name copies it from there.
FileItem item(std::string display_name, bool is_dir = false, std::uint64_t modified = 0, std::string extension = "")
{
    FileItem i;
    i.name = i.display_name = std::move(display_name);
    i.is_dir = is_dir;
    i.modified = modified;
    i.extension = std::move(extension);
    return i;
}

// Takes the items by value, so one list can be sorted without changing the caller's. A path, where
// set, is appended to tell equal names apart: "x" with path "1" becomes "x#1".
std::vector<std::string> sorted_names(std::vector<FileItem> items, SortMode mode)
{
    sort_file_items(items, mode);
    std::vector<std::string> names;
    for (const FileItem& i : items)
        names.push_back(i.name + (i.path.empty() ? "" : "#" + i.path));
    return names;
}

TEST(ListingSort, Orders)
{
    using Names = std::vector<std::string>;
    // Folders come first, then names without regard to case. "apple" and "Apple" compare equal and
    // keep their input order. The name with the umlaut follows "zebra", so the order is by
    // character value and not by a language's alphabet.
    const std::vector<FileItem> by_name = {item("alpha"),        item("zeta", true), item("Banana"), item("apple"),
                                           item("\xC3\x84rger"), item("zebra"),      item("Apple"),  item("b", true)};
    EXPECT_EQ(sorted_names(by_name, SortMode::name),
              (Names{"b", "zeta", "alpha", "apple", "Apple", "Banana", "zebra", "\xC3\x84rger"}));

    std::vector<FileItem> shortcuts = {item("x"), item("x"), item("w")};
    shortcuts[0].path = "1";
    shortcuts[1].path = "2";
    EXPECT_EQ(sorted_names(shortcuts, SortMode::name), (Names{"w", "x#1", "x#2"})) << "equal names stay in order";

    // Newest first within the folders and within the files, so "dir-old" with time 1 still
    // precedes "A-new" with 200. Equal times fall back to the name, which puts "A-new" before
    // "b-new" despite the input order.
    const std::vector<FileItem> by_time = {item("old", false, 100), item("b-new", false, 200),
                                           item("A-new", false, 200), item("dir-old", true, 1),
                                           item("dir-new", true, 300)};
    EXPECT_EQ(sorted_names(by_time, SortMode::modified), (Names{"dir-new", "dir-old", "A-new", "b-new", "old"}));

    // Files go by extension, then by name. No extension sorts before any other, "doc" before its
    // longer form "docx", and folders are ordered by name alone.
    const std::vector<FileItem> by_type = {item("b.docx", false, 0, "docx"),
                                           item("a.doc", false, 0, "doc"),
                                           item("Makefile"),
                                           item("z.doc", false, 0, "doc"),
                                           item("zeta", true),
                                           item("alpha", true),
                                           item("c.\xC3\xA4", false, 0, "\xC3\xA4"),
                                           item("c.z", false, 0, "z")};
    EXPECT_EQ(sorted_names(by_type, SortMode::type),
              (Names{"alpha", "zeta", "Makefile", "a.doc", "z.doc", "b.docx", "c.z", "c.\xC3\xA4"}));
}

// The once-per-sort lower-casing must give the order of compare_file_items.
TEST(ListingSort, MatchesComparePredicate)
{
    const char* names[] = {"ΟΔΟΣ",     "οδος",
                           "οδοσ",     "\xC4\xB0stanbul",
                           "istanbul", "i\xCC\x87stanbul",
                           "Ǆ",        "ǆ",
                           "ǅa",       "Straße",
                           "STRASSE",  "a",
                           "A",        "",
                           "b",        "ß",
                           "ẞ"};
    std::vector<FileItem> items;
    std::uint64_t t = 0;
    for (const char* n : names)
        for (int dir = 0; dir < 2; ++dir)
        {
            // The times run 0, 1, 2, 0 and so on, so many items tie and the fallback to the name
            // is used. The extension is the first byte of the name, which for a non-ASCII name is
            // a cut UTF-8 sequence: the two sorts must agree on malformed text too.
            FileItem i = item(n, dir == 1, t++ % 3, dir ? "" : std::string(n).substr(0, 1));
            // The index serves as a unique mark. Names occur twice, once as file and once as
            // folder, so comparing paths shows exactly which item landed where.
            i.path = std::to_string(items.size());
            items.push_back(i);
        }
    for (SortMode mode : {SortMode::name, SortMode::modified, SortMode::type})
    {
        std::vector<FileItem> expected = items;
        // The reference sort has to be stable: items that compare equal must keep their input
        // order in both results, or the path lists would differ.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const FileItem& a, const FileItem& b) { return compare_file_items(a, b, mode); });
        std::vector<FileItem> actual = items;
        sort_file_items(actual, mode);
        std::vector<std::string> e, a;
        for (std::size_t k = 0; k < items.size(); ++k)
        {
            e.push_back(expected[k].path);
            a.push_back(actual[k].path);
        }
        EXPECT_EQ(a, e) << config::sort_mode_name(mode);
    }
}

TEST(ListingJson, CompactForm)
{
    EXPECT_EQ(file_items_to_json({}), "[]");
    FileItem a = item("Report.lnk", false, 1700000000, "lnk");
    a.display_name = "Report";
    a.path = "C:\\Data\\\"q\"\\Report.lnk";
    a.size = 4294967301ull;
    a.icon = std::make_shared<const std::string>("data:image/png;base64,AAAA");
    FileItem b = item("\xE6\x96\x87\xE4\xBB\xB6\x01", true);
    b.path = "C:/D/\xE6\x96\x87\xE4\xBB\xB6\x01";
    EXPECT_EQ(file_items_to_json({a, b}),
              "[{\"name\":\"Report.lnk\",\"displayName\":\"Report\",\"path\":\"C:\\\\Data\\\\\\\"q\\\"\\\\Report.lnk\","
              "\"isDir\":false,\"extension\":\"lnk\",\"modified\":1700000000,\"size\":4294967301,"
              "\"icon\":\"data:image/png;base64,AAAA\"},"
              "{\"name\":\"\xE6\x96\x87\xE4\xBB\xB6\\u0001\",\"displayName\":\"\xE6\x96\x87\xE4\xBB\xB6\\u0001\","
              "\"path\":\"C:/D/\xE6\x96\x87\xE4\xBB\xB6\\u0001\",\"isDir\":true,\"extension\":\"\",\"modified\":0,"
              "\"size\":0,\"icon\":null}]");
}

// ---- Real folders (Wine maps them to Linux folders) ----

class TempFolder : public tidora::test_support::ScratchFolder
{
  public:
    TempFolder() : ScratchFolder(L"list")
    {
    }
    fs::path file(const std::wstring& name, std::size_t bytes = 1, DWORD attributes = 0) const
    {
        const fs::path p = path() / name;
        // The stream is a temporary and closes the file at the end of this statement. The
        // attributes, and a write time set by the caller, are therefore applied after the last
        // write.
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
        if (attributes)
            SetFileAttributesW(p.c_str(), attributes);
        return p;
    }
    fs::path folder(const std::wstring& name, DWORD attributes = 0) const
    {
        const fs::path p = path() / name;
        fs::create_directories(p);
        if (attributes)
            SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_DIRECTORY);
        return p;
    }
};

// Failed assertions end this helper but not the test that called it. They also require a function
// that returns void.
void set_write_time(const fs::path& file, std::int64_t filetime)
{
    win32::UniqueHandle h(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(h);
    // The low half comes first. EPOCH, 0x019DB1DED53E8000, splits into low 0xD53E8000 and high
    // 0x019DB1DE.
    FILETIME ft{static_cast<DWORD>(filetime), static_cast<DWORD>(static_cast<std::uint64_t>(filetime) >> 32)};
    ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &ft));
}

class Listing : public ::testing::Test
{
  protected:
    // Declared first, so it is built before the folder and the cache and destroyed after them.
    win32::ComApartment com_;
    TempFolder temp_;
    icon::IconCache cache_;

    std::map<std::string, FileItem> by_name(const std::vector<FileItem>& items)
    {
        std::map<std::string, FileItem> map;
        for (const FileItem& i : items)
            map[i.name] = i;
        return map;
    }
};

TEST_F(Listing, FiltersNamesSizesTimesAndIcons)
{
    constexpr std::int64_t EPOCH = 116444736000000000;
    temp_.folder(L"zeta");
    temp_.folder(L"Hidden folder", FILE_ATTRIBUTE_HIDDEN);
    temp_.file(L"alpha.txt", 5);
    temp_.file(L"Thumbs.db");
    temp_.file(L"DESKTOP.INI");
    temp_.file(L"hidden.txt", 1, FILE_ATTRIBUTE_HIDDEN);
    temp_.file(L"system.txt", 1, FILE_ATTRIBUTE_SYSTEM);
    temp_.file(L"Report.LNK", 3);
    temp_.file(L"site.url", 2);
    temp_.file(L"archive.tar.GZ", 4);
    // One day before 1970, one tick short of its first full second, and exactly on that second:
    // the listing must report 0, 0 and 1.
    set_write_time(temp_.file(L"before.txt"), EPOCH - 864000000000);
    set_write_time(temp_.file(L"at.txt"), EPOCH + 9999999);
    set_write_time(temp_.file(L"after.txt"), EPOCH + 10000000);

    const auto listed = read_folder_items(temp_.text(), SortMode::name, cache_);
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> names;
    for (const FileItem& i : *listed)
        names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "after.txt", "alpha.txt", "archive.tar.GZ", "at.txt",
                                               "before.txt", "Report.LNK", "site.url"}));

    // Indexing the map with an absent name would create an empty item, whose modified time is 0 as
    // well. The comparison of the whole name list above is what proves that the items are there.
    auto items = by_name(*listed);
    EXPECT_TRUE(items["zeta"].is_dir);
    EXPECT_EQ(items["zeta"].size, 0u);
    EXPECT_EQ(items["alpha.txt"].size, 5u);
    EXPECT_EQ(items["alpha.txt"].extension, "txt");
    EXPECT_EQ(items["Report.LNK"].display_name, "Report");
    EXPECT_EQ(items["Report.LNK"].extension, "lnk");
    EXPECT_EQ(items["site.url"].display_name, "site");
    EXPECT_EQ(items["archive.tar.GZ"].extension, "gz");
    EXPECT_EQ(items["archive.tar.GZ"].display_name, "archive.tar.GZ");
    EXPECT_EQ(items["before.txt"].modified, 0u);
    EXPECT_EQ(items["at.txt"].modified, 0u);
    EXPECT_EQ(items["after.txt"].modified, 1u);
    // This file keeps the clock's own time, so just a lower bound can be tested.
    EXPECT_GT(items["alpha.txt"].modified, 1600000000u);
    EXPECT_EQ(items["alpha.txt"].path, temp_.text() + "\\alpha.txt");
    for (const FileItem& i : *listed)
    {
        ASSERT_TRUE(i.icon) << i.name;
        EXPECT_EQ(i.icon->rfind("data:image/png;base64,", 0), 0u) << i.name;
    }

    // zeta (dir), txt, gz, Report.LNK, site.url: one extraction per key.
    const std::size_t extractions = cache_.extraction_count();
    // Eight items are listed, but the four .txt files share one icon. The skipped entries cost
    // nothing: an icon for Thumbs.db or DESKTOP.INI would raise the count.
    EXPECT_EQ(extractions, 5u);
    ASSERT_TRUE(read_folder_items(temp_.text(), SortMode::type, cache_).ok());
    EXPECT_EQ(cache_.extraction_count(), extractions) << "a second listing makes no shell call";
}

TEST_F(Listing, SortModesOnARealFolder)
{
    temp_.folder(L"zeta");
    temp_.file(L"alpha");
    temp_.file(L"Banana.doc");
    temp_.file(L"apple.docx");
    temp_.file(L"\x00C4rger.doc");
    temp_.file(L"zebra.a");
    const auto names = [&](SortMode mode) {
        const auto listed = read_folder_items(temp_.text(), mode, cache_);
        std::vector<std::string> out;
        for (const FileItem& i : *listed)
            out.push_back(i.name);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(SortMode::name),
              (Names{"zeta", "alpha", "apple.docx", "Banana.doc", "zebra.a", "\xC3\x84rger.doc"}));
    EXPECT_EQ(names(SortMode::type),
              (Names{"zeta", "alpha", "zebra.a", "Banana.doc", "\xC3\x84rger.doc", "apple.docx"}));
    // The files are made within moments of each other, so their order by time is not fixed. The
    // folder leads in any case, although it was made first.
    EXPECT_EQ(names(SortMode::modified).front(), "zeta");
}

TEST_F(Listing, FolderTextIsKeptAsPassed)
{
    temp_.file(L"a.txt");
    std::string forward = temp_.text();
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // Four spellings of one folder: with and without a separator at the end, in backslashes and in
    // slashes. The item's path must begin with the text as passed, so the last one yields slashes
    // followed by a single backslash.
    for (const std::string& folder : {temp_.text(), temp_.text() + "\\", forward + "/", forward})
    {
        const auto listed = read_folder_items(folder, SortMode::name, cache_);
        ASSERT_TRUE(listed.ok()) << folder << ": " << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        const bool ends = folder.back() == '\\' || folder.back() == '/';
        EXPECT_EQ(listed->front().path, folder + (ends ? "" : "\\") + "a.txt");
    }
}

// A folder with nothing to show is a success with an empty list, not an error.
TEST_F(Listing, EmptyOrAllHiddenAnswersEmptyArray)
{
    EXPECT_EQ(file_items_to_json(*read_folder_items(temp_.text(), SortMode::name, cache_)), "[]");
    temp_.file(L"h.txt", 1, FILE_ATTRIBUTE_HIDDEN);
    temp_.file(L"s.txt", 1, FILE_ATTRIBUTE_SYSTEM);
    temp_.folder(L"hd", FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(file_items_to_json(*read_folder_items(temp_.text(), SortMode::name, cache_)), "[]");
}

TEST_F(Listing, ErrorTexts)
{
    const std::string file = text::utf16_to_utf8(temp_.file(L"plain.txt").wstring());
    const std::string missing = temp_.text() + "\\missing";
    // The message repeats the path as passed, including a trailing backslash. The length 6 keeps
    // the NUL and the "b" in the string, which would otherwise end at "C:\a"; the message must
    // carry all six characters too.
    const std::pair<std::string, std::string> cases[] = {
        {file, "路径不是文件夹: " + file},
        {missing, "文件夹不存在: " + missing},
        {missing + "\\", "文件夹不存在: " + missing + "\\"},
        {std::string("C:\\a\0b", 6), "文件夹不存在: " + std::string("C:\\a\0b", 6)},
    };
    for (const auto& [folder, text] : cases)
    {
        const auto listed = read_folder_items(folder, SortMode::name, cache_);
        ASSERT_FALSE(listed.ok()) << folder;
        EXPECT_EQ(listed.error(), text);
    }
}

TEST_F(Listing, DirectoryLinkIsNotAFolder)
{
    const fs::path target = temp_.folder(L"target");
    const fs::path link = temp_.path() / L"link.d";
    // WORKAROUND: Wine's CreateSymbolicLinkW succeeds without making a link.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no directory links here; the entry-data table covers the rule";
    auto items = by_name(*read_folder_items(temp_.text(), SortMode::name, cache_));
    ASSERT_EQ(items.count("link.d"), 1u);
    EXPECT_FALSE(items["link.d"].is_dir);
    // Tells the two treatments apart: a real folder of this name would have an empty extension, as
    // "Folder.d" does in the entry table.
    EXPECT_EQ(items["link.d"].extension, "d");
    EXPECT_TRUE(items["target"].is_dir);
}

TEST_F(Listing, ListFolderWatchesAndLists)
{
    temp_.file(L"a.txt");
    watcher::FolderWatcher watcher;
    // The callback ignores its events, since this test looks at the listing and the recorded path
    // and waits for no change.
    const auto listed = list_folder(
        watcher, [](std::string_view, std::string) {}, cache_, temp_.text(), SortMode::name);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), 1u);
    // The lock is declared after the watcher, so it is released before the watcher is destroyed.
    std::lock_guard lock(watcher.watched_path.mutex);
    EXPECT_EQ(watcher.watched_path.value, temp_.text());
}
} // namespace
