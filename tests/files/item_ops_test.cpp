#include "files/files.h"
#include "files/item_ops.h"

#include <gtest/gtest.h>

#include <map>

#include "drop_fixture.h"
#include "support/event_recorder.h"
#include "win32/icon/icon.h"
#include "win32/win32.h"

namespace
{
using namespace tidora;
using namespace tidora::files;
using namespace files_test;

// Used for error texts that begin with a fixed phrase and go on with the system's wording or a
// code.
bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Wine's ntdll exports this function and the one of Windows doesn't. The module is loaded in each
// process, so a handle to it is always at hand and needs no release.
bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class Rename : public ::testing::Test
{
  protected:
    Scratch folder_ = Scratch::on_c();
};

// Two refusals in a fixed order: a name that is blank after trimming, then one with a forbidden
// character. The slashes matter most, since a name containing one could move the item to another
// folder.
TEST_F(Rename, RefusesBlankAndForbiddenNames)
{
    const fs::path file = folder_.file(L"b.txt");
    const std::pair<std::string, std::string> cases[] = {
        {"", "名称不能为空"},
        {"   ", "名称不能为空"},
        {"\xE3\x80\x80\xE3\x80\x80", "名称不能为空"}, // ideographic spaces
        {"\t \n", "名称不能为空"},
        {"a:b.txt", "文件名包含非法字符"},
        {"a/b.txt", "文件名包含非法字符"},
        {" x\\y ", "文件名包含非法字符"},
        {"what?", "文件名包含非法字符"},
        {"*", "文件名包含非法字符"},
        {"\"q\"", "文件名包含非法字符"},
        {"<a>", "文件名包含非法字符"},
        {"a|b", "文件名包含非法字符"},
    };
    for (const auto& [name, error] : cases)
    {
        SCOPED_TRACE(name);
        const auto result = rename_file_item(utf8(file), name);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), error);
    }
    // After all the refused names the folder still holds only the old one.
    EXPECT_EQ(names(folder_.path()), std::vector<std::wstring>{L"b.txt"});
}

// The blanks around the name include an ideographic space and a tab. The result is the full new
// path and not just the trimmed name, so callers can go on using it.
TEST_F(Rename, TrimsAndStaysInItsFolder)
{
    const fs::path file = folder_.file(L"b.txt", "b");
    const auto result = rename_file_item(utf8(file), " \xE3\x80\x80 c.txt\t");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, utf8(folder_ / L"c.txt"));
    EXPECT_EQ(read(folder_ / L"c.txt"), "b");
    EXPECT_EQ(names(folder_.path()), std::vector<std::wstring>{L"c.txt"});
}

TEST_F(Rename, ChangesOnlyTheLetterCase)
{
    const fs::path file = folder_.file(L"Report.txt", "r");
    const auto result = rename_file_item(utf8(file), "report.TXT");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, utf8(folder_ / L"report.TXT"));
    EXPECT_EQ(read(folder_ / L"report.TXT"), "r");
    // WORKAROUND: Wine looks the new name up case-blind, finds the old entry
    // and renames it onto itself, so there the old letter case stays.
    if (!running_under_wine())
    {
        EXPECT_EQ(names(folder_.path()), std::vector<std::wstring>{L"report.TXT"});
    }
}

TEST_F(Rename, RefusesTheNameOfAnotherItem)
{
    const fs::path file = folder_.file(L"a.txt", "a");
    folder_.file(L"taken.txt", "t");
    folder_.folder(L"Folder");
    for (const std::string name : {"taken.txt", "TAKEN.TXT", "Folder", "taken.txt .", ".", "..", "...", ". ."})
    {
        SCOPED_TRACE(name);
        const auto result = rename_file_item(utf8(file), name);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "目标名称已存在");
    }
    EXPECT_EQ(read(file), "a");
    EXPECT_EQ(read(folder_ / L"taken.txt"), "t");
}

// The new name is read as the system reads a plain path: no item is made that
// programs could not open or delete again.
TEST_F(Rename, ReadsTheNewNameAsAPlainPathDoes)
{
    const fs::path file = folder_.file(L"b.txt", "b");
    for (const std::string name : {"CON", "aux", "nul.txt", "Aux .", "com1.log", "LPT9", "prn.tar.gz"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(rename_file_item(utf8(file), name).error(),
                  "重命名失败: " + win32::os_error_text(ERROR_INVALID_NAME));
    }
    EXPECT_EQ(names(folder_.path()), std::vector<std::wstring>{L"b.txt"});
    // Trailing dots and blanks go; the answer names the item that exists.
    const auto result = rename_file_item(utf8(file), "c.txt. .");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, utf8(folder_ / L"c.txt"));
    EXPECT_EQ(names(folder_.path()), std::vector<std::wstring>{L"c.txt"});
}

TEST_F(Rename, FailsForAVanishedItemAndADriveRoot)
{
    const auto vanished = rename_file_item(folder_.utf8() + "\\gone.txt", "new.txt");
    ASSERT_FALSE(vanished.ok());
    EXPECT_TRUE(starts_with(vanished.error(), "重命名失败: ")) << vanished.error();
    // Code 2 is the system's "file not found"; the wording before it may vary.
    EXPECT_NE(vanished.error().find("(os error 2)"), std::string::npos) << vanished.error();
    EXPECT_FALSE(present(folder_ / L"new.txt"));

    // A drive root has no folder in which to build the new path, so it gets its own text.
    const auto root = rename_file_item("C:\\", "x");
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error(), "无法获取上级目录");
}

TEST(Delete, AMissingPathIsAlreadyDeleted)
{
    const Scratch folder = Scratch::on_c();
    for (bool to_trash : {true, false})
    {
        EXPECT_TRUE(delete_file_item(folder.utf8() + "\\gone", to_trash).ok());
        EXPECT_TRUE(delete_file_item(folder.utf8() + "\\no folder\\gone", to_trash).ok());
    }
}

// Success without doing anything only where nothing is: a path whose item
// cannot be looked at is a failure, never "already deleted".
TEST(Delete, AnItemThatCannotBeLookedAtIsAFailure)
{
    const Scratch folder = Scratch::on_c();
    const std::string with_nul("C:\\a\0b", 6);
    const std::string too_long = folder.utf8() + "\\" + std::string(32767, 'a');
    const std::string bad_name = folder.utf8() + "\\a?b"; // no name holds a "?"
    for (const bool to_trash : {true, false})
        for (const std::string& path : {with_nul, too_long, bad_name})
        {
            SCOPED_TRACE(path.substr(0, 40));
            const Status result = delete_file_item(path, to_trash);
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(starts_with(result.error(), to_trash ? "移入回收站失败: " : "删除文件失败: "))
                << result.error();
        }
    EXPECT_EQ(delete_file_item(with_nul, false).error(), "删除文件失败: strings passed to WinAPI cannot contain NULs");
}

TEST(Delete, ToTrashMovesTheItemIntoTheRecycleBin)
{
    // Wine keeps the recycle bin in the freedesktop trash under the Linux
    // home, which it hands on as WINEHOMEDIR (\??\Z:\...).
    wchar_t home[MAX_PATH] = L"";
    ASSERT_GT(GetEnvironmentVariableW(L"WINEHOMEDIR", home, MAX_PATH), 4u);
    const fs::path trash = fs::path(home + 4) / L".local\\share\\Trash\\files";
    const Scratch folder = Scratch::on_c();
    // The recycle bin outlives the test, so process id and tick count keep the names apart from
    // entries left by other runs. The check below looks for exactly these names.
    const std::wstring stamp = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const fs::path file = folder.file(L"recycled-" + stamp + L".txt", "r");
    const fs::path tree = folder.file(L"recycled-" + stamp + L"\\inner.txt", "i").parent_path();
    for (const fs::path& item : {file, tree})
    {
        ASSERT_TRUE(delete_file_item(utf8(item), true).ok());
        EXPECT_FALSE(present(item));
        EXPECT_TRUE(present(trash / item.filename())) << utf8(trash / item.filename());
    }
    EXPECT_EQ(read(trash / tree.filename() / L"inner.txt"), "i");
    std::error_code ec;
    // Takes the test's own entries out of the user's trash again; a failure to do so is ignored.
    fs::remove(trash / file.filename(), ec);
    fs::remove_all(trash / tree.filename(), ec);
}

TEST(Delete, PermanentlyDeletesFilesAndTrees)
{
    const Scratch folder = Scratch::on_c();
    const fs::path file = folder.file(L"f.txt");
    // Three steps up from c.txt is Tree, which holds nested folders and a file and so can't go
    // with a single call that removes an empty folder.
    const fs::path tree = folder.file(L"Tree\\a\\b\\c.txt").parent_path().parent_path().parent_path();
    folder.file(L"Tree\\top.txt");
    ASSERT_TRUE(delete_file_item(utf8(file), false).ok());
    ASSERT_TRUE(delete_file_item(utf8(tree), false).ok());
    EXPECT_TRUE(names(folder.path()).empty());
}

TEST(Delete, PermanentDeleteNeverFollowsALink)
{
    Scratch folder = Scratch::on_c();
    const Scratch outside = Scratch::on_c();
    outside.file(L"keep.txt", "keep");
    const fs::path tree = folder.file(L"Tree\\f.txt").parent_path();
    folder.symlink(outside.path(), tree / L"link");
    const Status deleted = delete_file_item(utf8(tree), false);
    // Must hold on both systems, whether or not the delete succeeded, so it comes before the
    // branch.
    EXPECT_EQ(read(outside / L"keep.txt"), "keep");
    // WORKAROUND: Wine removes a Unix link to a folder only by following it,
    // which the delete refuses; on Windows the link goes and the tree with it.
    if (deleted)
        EXPECT_FALSE(present(tree));
    else
        EXPECT_TRUE(starts_with(deleted.error(), "删除文件夹失败: ")) << deleted.error();
}

TEST(Delete, FailureTexts)
{
    const Scratch folder = Scratch::on_c();
    const fs::path file = folder.file(L"held.txt");
    const fs::path tree = folder.file(L"Tree\\held.txt").parent_path();
    // Without delete sharing, neither file can be deleted while its handle is open. The handles
    // are declared after folder, so they close before it is destroyed.
    win32::UniqueHandle hold_file(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    win32::UniqueHandle hold_tree(CreateFileW((tree / L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const Status file_result = delete_file_item(utf8(file), false);
    // The tree fails because of the file inside it, yet the text is the one for folders: it
    // depends on the item passed in.
    const Status tree_result = delete_file_item(utf8(tree), false);
    ASSERT_FALSE(file_result.ok());
    ASSERT_FALSE(tree_result.ok());
    EXPECT_TRUE(starts_with(file_result.error(), "删除文件失败: ")) << file_result.error();
    EXPECT_TRUE(starts_with(tree_result.error(), "删除文件夹失败: ")) << tree_result.error();
    EXPECT_TRUE(present(file));
}

TEST(Open, ReportsTheShellsCodeAndThePath)
{
    const Scratch folder = Scratch::on_c();
    const std::string missing = folder.utf8() + "\\no such file.txt";
    const Status result = open_item(missing);
    ASSERT_FALSE(result.ok());
    const std::string prefix = "ShellExecuteW failed (code ";
    ASSERT_TRUE(starts_with(result.error(), prefix)) << result.error();
    const std::string rest = result.error().substr(prefix.size());
    // The number ends at the bracket, so "2): C:\x" is read as 2. ShellExecuteW reports success
    // with values above 32, so a failure lies between 0 and 32.
    const int code = std::stoi(rest);
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 32);
    EXPECT_EQ(rest.substr(rest.find(')')), "): " + missing);
}

// The script's name contains a space, so the path must reach the shell whole.
TEST(Open, RunsTheOpenVerb)
{
    const Scratch folder = Scratch::on_c();
    const fs::path marker = folder / L"opened.txt";
    const fs::path script = folder.file(L"open me.cmd", "@echo opened> \"" + utf8(marker) + "\"\r\n");
    ASSERT_TRUE(open_item(utf8(script)).ok());
    // open_item may return before the script has run. The redirection creates the marker before
    // the text is written, so the wait also asks for content.
    EXPECT_TRUE(wait_for([&] { return present(marker) && !read(marker).empty(); }));
}

// Win32 drops a trailing dot or blank from a path: "victim." would reach
// "victim". Every call on a path from the page reaches exactly the named item.
class TrailingDot : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const auto& [name, content] : ITEMS)
            make(dir_ / name, content);
    }
    // Removes a folder with these names in it before its scratch folder's
    // own clean-up, which takes the plain form and cannot delete them.
    // Scratch names come again in later runs: what a failed run left is
    // removed first.
    struct Exact
    {
        explicit Exact(fs::path path) : folder(std::move(path))
        {
            detail::remove_tree(folder.wstring());
            fs::create_directories(folder);
        }
        fs::path folder;
        ~Exact()
        {
            EXPECT_EQ(detail::remove_tree(folder.wstring()), 0u) << utf8(folder);
        }
    };
    static void make(const fs::path& path, const std::string& content)
    {
        win32::UniqueHandle file(CreateFileW((L"\\\\?\\" + path.wstring()).c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << utf8(path) << " " << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    }
    static std::string content(const fs::path& path)
    {
        return read(L"\\\\?\\" + path.wstring());
    }
    // Every item but the one named keeps its content.
    void expect_untouched(const std::wstring& except) const
    {
        for (const auto& [name, text] : ITEMS)
        {
            if (name != except)
            {
                EXPECT_EQ(content(dir_ / name), text) << text::utf16_to_utf8(name);
            }
        }
    }

    static inline const std::pair<std::wstring, std::string> ITEMS[] = {
        {L"victim", "plain"}, {L"victim.", "dot"}, {L"victim ", "blank"}};
    Scratch folder_ = Scratch::on_c();
    fs::path dir_ = folder_.folder(L"dir");
    Exact exact_{dir_};
};

TEST_F(TrailingDot, PermanentDeleteReachesTheNamedItem)
{
    ASSERT_TRUE(delete_file_item(utf8(dir_ / L"victim."), false).ok());
    EXPECT_FALSE(present(L"\\\\?\\" + (dir_ / L"victim.").wstring()));
    expect_untouched(L"victim.");
    ASSERT_TRUE(delete_file_item(utf8(dir_ / L"victim "), false).ok());
    EXPECT_EQ(content(dir_ / L"victim"), "plain");
}

// The shell takes only the plain form, in which the name would lose its dot.
TEST_F(TrailingDot, RecyclingRefusesWhatTheShellWouldMisread)
{
    for (const std::wstring name : {L"victim.", L"victim "})
    {
        const Status result = delete_file_item(utf8(dir_ / name), true);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(starts_with(result.error(), "移入回收站失败: ")) << result.error();
    }
    expect_untouched(L"");
}

// The shell and Explorer read the plain form only: they would open or show
// "victim" for "victim.", so such a name is refused before the call.
TEST_F(TrailingDot, OpenAndRevealRefuseWhatTheShellWouldMisread)
{
    const std::string invalid = win32::os_error_text(ERROR_INVALID_NAME);
    for (const std::wstring name : {L"victim.", L"victim "})
    {
        const std::string path = utf8(dir_ / name);
        EXPECT_EQ(open_item(path).error(), "ShellExecuteW failed (code 123): " + path + ": " + invalid);
        EXPECT_EQ(reveal_in_explorer(path).error(), "Failed to open Explorer: " + invalid);
        EXPECT_EQ(open_folder_in_explorer(path).error(), "Failed to open folder in Explorer: " + invalid);
    }
}

TEST_F(TrailingDot, RenameAnswersTheItemThatExists)
{
    // The new name loses its dot as a plain path does.
    const auto renamed = rename_file_item(utf8(dir_ / L"victim."), "renamed.");
    ASSERT_TRUE(renamed.ok()) << renamed.error();
    EXPECT_EQ(*renamed, utf8(dir_ / L"renamed"));
    EXPECT_EQ(content(dir_ / L"renamed"), "dot");
    EXPECT_FALSE(present(L"\\\\?\\" + (dir_ / L"renamed.").wstring()));
    expect_untouched(L"victim.");
    // The plain name is another item's. WORKAROUND: Wine reports the final
    // path of "victim " without its blank, so there the rename itself fails.
    const auto taken = rename_file_item(utf8(dir_ / L"victim "), "victim");
    ASSERT_FALSE(taken.ok());
    if (!running_under_wine())
    {
        EXPECT_EQ(taken.error(), "目标名称已存在");
    }
    expect_untouched(L"victim.");
}

TEST_F(TrailingDot, DropReachesOnlyTheNamedItem)
{
    const Scratch target = Scratch::on_c();
    const Exact exact_target{target.path()};
    // A link stores the plain form, which would lead to "victim": refused
    // before the link's name is claimed.
    const auto linked =
        drop_files({utf8(dir_ / L"victim."), utf8(dir_ / L"victim ")}, target.utf8(), config::DropMode::shortcut);
    ASSERT_TRUE(linked.ok()) << linked.error();
    const std::string invalid = win32::os_error_text(ERROR_INVALID_NAME);
    EXPECT_EQ(linked->succeeded, 0u);
    EXPECT_EQ(linked->errors, (std::vector<std::string>{"victim.: " + invalid, "victim : " + invalid}));
    EXPECT_TRUE(names(target.path()).empty());

    const auto moved = drop_files({utf8(dir_ / L"victim.")}, target.utf8(), config::DropMode::move);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->succeeded, 1u) << (moved->errors.empty() ? "" : moved->errors[0]);
    EXPECT_EQ(content(target / L"victim."), "dot");
    expect_untouched(L"victim.");

    const Scratch other_drive = Scratch::on_second_drive();
    const Exact exact_other{other_drive.path()};
    const auto copied = drop_files({utf8(dir_ / L"victim ")}, other_drive.utf8(), config::DropMode::copy);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(copied->succeeded, 1u) << (copied->errors.empty() ? "" : copied->errors[0]);
    EXPECT_EQ(content(other_drive / L"victim "), "blank");
    EXPECT_EQ(content(dir_ / L"victim "), "blank");
}

TEST_F(TrailingDot, ListingReadsTheNamedFolder)
{
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + (dir_ / L"sub.").wstring()).c_str(), nullptr));
    make(dir_ / L"sub." / L"inner.txt", "i");
    folder_.file(L"dir\\sub\\other.txt");
    icon::IconCache cache;
    const auto listed = read_folder_items(utf8(dir_ / L"sub."), config::SortMode::name, cache);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "inner.txt");
    EXPECT_EQ((*listed)[0].path, utf8(dir_ / L"sub.") + "\\inner.txt");
}

// The shell would give "victim." the icon of "victim", and the items of
// "sub." those of "sub": none is extracted for them, a type's icon already
// cached is theirs.
TEST_F(TrailingDot, ListingNeverTakesTheNamesakesIcon)
{
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + (dir_ / L"sub.").wstring()).c_str(), nullptr));
    make(dir_ / L"sub." / L"inner.txt", "i");
    make(dir_ / L"sub." / L"tool.exe", "t");
    folder_.file(L"dir\\sub\\inner.txt");
    folder_.file(L"dir\\sub\\tool.exe");
    icon::IconCache cache;
    const auto icons = [&](const fs::path& folder) {
        std::map<std::string, bool> out;
        const auto listed = read_folder_items(utf8(folder), config::SortMode::name, cache);
        EXPECT_TRUE(listed.ok()) << listed.error();
        for (const FileItem& item : listed.ok() ? *listed : std::vector<FileItem>{})
            out[item.name] = item.icon != nullptr;
        return out;
    };
    using Icons = std::map<std::string, bool>;
    EXPECT_EQ(icons(dir_ / L"sub."), (Icons{{"inner.txt", false}, {"tool.exe", false}}));
    EXPECT_EQ(cache.extraction_count(), 0u);
    EXPECT_EQ(icons(dir_ / L"sub"), (Icons{{"inner.txt", true}, {"tool.exe", true}}));
    const std::size_t extractions = cache.extraction_count();
    EXPECT_EQ(icons(dir_),
              (Icons{{"sub", true}, {"sub.", false}, {"victim", true}, {"victim ", false}, {"victim.", false}}));
    EXPECT_EQ(icons(dir_ / L"sub."), (Icons{{"inner.txt", true}, {"tool.exe", false}}));
    EXPECT_EQ(cache.extraction_count(), extractions + 2) << "only sub and victim were extracted";
}

TEST_F(TrailingDot, ListingWatchesTheNamedFolder)
{
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + (dir_ / L"sub.").wstring()).c_str(), nullptr));
    folder_.folder(L"dir\\sub");
    const std::string named = utf8(dir_ / L"sub.");
    const std::string sibling = utf8(dir_ / L"sub");
    using Events = std::vector<test_support::Emitted>;
    // The events are told apart by the folder text they carry.
    const auto from = [](const std::string& folder, const Events& events) {
        const std::string payload = config::json_string(folder);
        return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.payload == payload; });
    };
    icon::IconCache cache;
    {
        // Each listed with a watcher of its own; once they are stopped, what
        // they reported is all they ever will.
        test_support::EventRecorder recorder;
        {
            watcher::FolderWatcher named_watcher;
            watcher::FolderWatcher sibling_watcher;
            ASSERT_TRUE(list_folder(named_watcher, recorder.emit(), cache, named, config::SortMode::name).ok());
            ASSERT_TRUE(list_folder(sibling_watcher, recorder.emit(), cache, sibling, config::SortMode::name).ok());
            make(dir_ / L"sub" / L"sibling.txt", "s");
            recorder.wait_until([&](const Events& events) { return from(sibling, events) > 0; });
        }
        const Events events = recorder.wait_for(0, {});
        EXPECT_GT(from(sibling, events), 0);
        EXPECT_EQ(from(named, events), 0) << "the sibling's change came as the named folder's";
    }
    test_support::EventRecorder recorder;
    watcher::FolderWatcher named_watcher;
    ASSERT_TRUE(list_folder(named_watcher, recorder.emit(), cache, named, config::SortMode::name).ok());
    make(dir_ / L"sub." / L"named.txt", "n");
    EXPECT_GT(from(named, recorder.wait_for(1)), 0) << "the named folder's change never came";
}

// A path that is not fully qualified would be read against the program's
// working folder; every file command refuses it before touching anything.
TEST(FileCommands, RefuseAPathThatIsNotFullyQualified)
{
    const Scratch work = Scratch::on_c();
    const fs::path item = work.file(L"item\\inside.txt", "keep").parent_path();
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    const win32::ScopeExit back([&] { fs::current_path(before); });
    const std::string rooted = utf8(item).substr(2); // \...\item on the current drive
    const std::string bad_path = win32::os_error_text(ERROR_BAD_PATHNAME);
    for (const std::string& path : {std::string("item"), std::string(".\\item"), std::string("C:item"),
                                    "..\\" + utf8(work.path().filename()) + "\\item", rooted, std::string("..")})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(delete_file_item(path, true).error(), "移入回收站失败: " + bad_path);
        EXPECT_EQ(delete_file_item(path, false).error(), "删除文件失败: " + bad_path);
        EXPECT_EQ(rename_file_item(path, "renamed").error(), "重命名失败: " + bad_path);
        EXPECT_EQ(open_item(path).error(), "ShellExecuteW failed (code 161): " + path + ": " + bad_path);
        EXPECT_EQ(reveal_in_explorer(path).error(), "Failed to open Explorer: " + bad_path);
        EXPECT_EQ(open_folder_in_explorer(path).error(), "Failed to open folder in Explorer: " + bad_path);
        icon::IconCache cache;
        EXPECT_EQ(read_folder_items(path, config::SortMode::name, cache).error(), "读取文件夹失败: " + bad_path);
        EXPECT_EQ(drop_files({}, path, config::DropMode::copy).error(), "目标文件夹不存在: " + path);
        const auto dropped = drop_files({path}, work.utf8(), config::DropMode::move);
        ASSERT_TRUE(dropped.ok());
        EXPECT_EQ(dropped->errors, std::vector<std::string>{"找不到文件: " + path});
    }
    EXPECT_EQ(read(item / L"inside.txt"), "keep");
    EXPECT_EQ(names(work.path()), std::vector<std::wstring>{L"item"});
}

// The shell's buffers hold MAX_PATH characters: a longer path is refused
// before the call, which it could overrun, and the next call still works.
TEST(Open, RefusesAPathLongerThanTheShellTakes)
{
    const Scratch folder = Scratch::on_c();
    for (const std::size_t length : {std::size_t{260}, std::size_t{1000}, std::size_t{32000}})
    {
        const std::string path = folder.utf8() + "\\" + std::string(length - folder.utf8().size() - 1, 'a');
        ASSERT_EQ(path.size(), length);
        EXPECT_EQ(open_item(path).error(),
                  "ShellExecuteW failed (code 206): " + path + ": " + win32::os_error_text(ERROR_FILENAME_EXCED_RANGE));
    }
    // 259 characters still reach the shell, which reports the missing file.
    const std::string longest = folder.utf8() + "\\" + std::string(259 - folder.utf8().size() - 1, 'a');
    const Status shell = open_item(longest);
    ASSERT_FALSE(shell.ok());
    EXPECT_EQ(shell.error().find("ShellExecuteW failed (code 206)"), std::string::npos) << shell.error();
    const fs::path marker = folder / L"opened.txt";
    const fs::path script = folder.file(L"after.cmd", "@echo opened> \"" + utf8(marker) + "\"\r\n");
    ASSERT_TRUE(open_item(utf8(script)).ok());
    EXPECT_TRUE(wait_for([&] { return present(marker) && !read(marker).empty(); }));
}

TEST(Explorer, SwitchOutsideThePathAlwaysQuoted)
{
    const struct
    {
        std::wstring path;
        bool select;
        std::wstring arguments;
    } cases[] = {
        {L"C:\\My Files\\a b.txt", true, L"/select,\"C:\\My Files\\a b.txt\""},
        {L"C:\\Data\\a,b.txt", true, L"/select,\"C:\\Data\\a,b.txt\""}, // a comma ends a switch
        {L"C:\\Data\\a.txt", true, L"/select,\"C:\\Data\\a.txt\""},
        {L"C:\\Data", false, L"\"C:\\Data\""},
        {L"C:\\My Files\\", false, L"\"C:\\My Files\\\\\""}, // the backslash cannot escape the quote
        {L"C:\\", true, L"/select,\"C:\\\\\""},
        {L"\\\\server\\share\\a b", false, L"\"\\\\server\\share\\a b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::explorer_arguments(c.path, c.select), c.arguments) << text::utf16_to_utf8(c.path);
    EXPECT_EQ(detail::explorer_program(L"C:\\windows"), L"C:\\windows\\explorer.exe");
    EXPECT_EQ(detail::explorer_program(L"C:\\"), L"C:\\explorer.exe");
}

// The program that reaches explorer.exe's place gets exactly this command
// line; it is the one in the Windows folder, never one in the current folder.
TEST(Explorer, TheCommandLineThatReachesTheProgram)
{
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    const fs::path recorder = fs::path(std::wstring(self, n)).parent_path() / RECORDER_EXE;
    const Scratch windows = Scratch::on_c();
    const Scratch current = Scratch::on_c();
    // Scratch names come again in later runs: a stale copy is replaced.
    fs::copy_file(recorder, windows / L"explorer.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(recorder, current / L"explorer.exe", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(current.path());
    const win32::ScopeExit back([&] { fs::current_path(before); });

    const std::wstring program = (windows / L"explorer.exe").wstring();
    const struct
    {
        std::string path;
        bool select;
        std::wstring command_line;
    } cases[] = {
        {"C:\\My Files\\a b.txt", true, L"\"" + program + L"\" /select,\"C:\\My Files\\a b.txt\""},
        {"C:\\My Files\\", false, L"\"" + program + L"\" \"C:\\My Files\\\\\""},
        {"\\\\server\\share\\x,y", true, L"\"" + program + L"\" /select,\"\\\\server\\share\\x,y\""},
    };
    const fs::path record = windows / L"command-line.txt";
    std::error_code ec;
    fs::remove(record, ec);
    fs::remove(current / L"command-line.txt", ec);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(detail::start_explorer(windows.path().wstring(), c.path, c.select, "failed: ").ok());
        // Whole once it is there, but the recorder's rename may still hold
        // it for a moment.
        std::string got;
        ASSERT_TRUE(wait_for([&] { return !(got = read(record)).empty(); }));
        EXPECT_EQ(got, utf8(program) + "\n" + text::utf16_to_utf8(c.command_line));
        ASSERT_TRUE(wait_for([&] {
            std::error_code gone;
            return fs::remove(record, gone) || !present(record);
        }));
    }
    EXPECT_FALSE(present(current / L"command-line.txt"));
}

TEST(Explorer, StartsWithoutWaitingAndReportsTheSystemsText)
{
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_TRUE(detail::start_detached(std::wstring(system, n) + L"\\cmd.exe", L"/c exit 3").ok());
    const Status missing = detail::start_detached(L"C:\\no-such-program-for-tidora.exe", L"");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    const std::string with_nul("C:\\a\0b", 6);
    EXPECT_EQ(reveal_in_explorer(with_nul).error(),
              "Failed to open Explorer: strings passed to WinAPI cannot contain NULs");
    EXPECT_EQ(open_folder_in_explorer(with_nul).error(),
              "Failed to open folder in Explorer: strings passed to WinAPI cannot contain NULs");
    // A quote would end the quoted path and hand the rest to Explorer.
    const Status quoted = reveal_in_explorer("C:\\a\",/root,C:\\b");
    EXPECT_EQ(quoted.error(), "Failed to open Explorer: " + win32::os_error_text(ERROR_INVALID_NAME));
}
} // namespace
