/*
 * Runs the operations on single items against real files: rename, delete to the recycle bin or for
 * good, open through the shell, and show in Explorer. The tests check the returned Status or
 * result, its error text and then the disk, so that a refusal is also shown to have changed
 * nothing. Held file handles provoke the failures, and some expectations depend on whether the
 * tests run under Wine, whose links, recycle bin and letter case behave differently from those of
 * Windows.
 */
#include "files/files.h"
#include "files/item_ops.h"

#include <gtest/gtest.h>

#include "drop_fixture.h"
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

// On a case-blind file system the new name already exists, as the item itself. The check for a
// taken name must let this through.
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
        EXPECT_EQ(names(folder_.path()), std::vector<std::wstring>{L"report.TXT"});
}

// A name is taken in any letter case and by a folder as well as a file. The names . and .. lead to
// folders that exist, so they are refused with the same text.
TEST_F(Rename, RefusesTheNameOfAnotherItem)
{
    const fs::path file = folder_.file(L"a.txt", "a");
    folder_.file(L"taken.txt", "t");
    folder_.folder(L"Folder");
    for (const std::string name : {"taken.txt", "TAKEN.TXT", "Folder", ".", ".."})
    {
        SCOPED_TRACE(name);
        const auto result = rename_file_item(utf8(file), name);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "目标名称已存在");
    }
    EXPECT_EQ(read(file), "a");
    EXPECT_EQ(read(folder_ / L"taken.txt"), "t");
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

// The wanted state is already reached, so both ways of deleting succeed. A path with a NUL in it
// can't name an item and counts as missing too.
TEST(Delete, AMissingPathIsAlreadyDeleted)
{
    const Scratch folder = Scratch::on_c();
    for (bool to_trash : {true, false})
    {
        EXPECT_TRUE(delete_file_item(folder.utf8() + "\\gone", to_trash).ok());
        EXPECT_TRUE(delete_file_item(std::string("C:\\a\0b", 6), to_trash).ok());
    }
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

TEST(Explorer, OneQuotedArgument)
{
    EXPECT_EQ(detail::explorer_command_line(L"/select,C:\\My Files\\a b.txt"),
              L"explorer.exe \"/select,C:\\My Files\\a b.txt\"");
    EXPECT_EQ(detail::explorer_command_line(L"/select,C:\\Data\\a.txt"), L"explorer.exe /select,C:\\Data\\a.txt");
    // Before a closing quote a backslash would escape it, so the last one is doubled. Without a
    // blank in the argument, as in the case above, no quotes are added.
    EXPECT_EQ(detail::explorer_command_line(L"C:\\My Files\\"), L"explorer.exe \"C:\\My Files\\\\\"");
}

TEST(Explorer, StartsWithoutWaitingAndReportsTheSystemsText)
{
    // Exit code 3 doesn't count as a failure: only the start is reported, not how the program
    // ends.
    EXPECT_TRUE(detail::start_detached(L"cmd.exe /c exit 3").ok());
    const Status missing = detail::start_detached(L"no-such-program-for-tidora.exe");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    // A NUL would cut the path short at C:\a and show the wrong item, so both functions refuse it,
    // each with its own opening words.
    const std::string with_nul("C:\\a\0b", 6);
    EXPECT_EQ(reveal_in_explorer(with_nul).error(),
              "Failed to open Explorer: strings passed to WinAPI cannot contain NULs");
    EXPECT_EQ(open_folder_in_explorer(with_nul).error(),
              "Failed to open folder in Explorer: strings passed to WinAPI cannot contain NULs");
}
} // namespace
