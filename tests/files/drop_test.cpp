/*
 * Drops files and folders onto real scratch folders and checks three things: what is left on disk
 * at both ends, the tallies, and the error texts. Most tests go through drop(), which unwraps the
 * outcome of drop_files(), and then expect_counts(); shortcuts are read back through the shell by
 * read_link(). The Drop fixture gives each test a source and a target folder on C:, and a test
 * that needs a second volume adds a Scratch on the other drive. The copying, cleaning, naming and
 * path-comparing helpers are also called directly. The hook detail::after_move_copy is shared
 * state, so the test that sets it must also reset it.
 */
#include "files/files.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include "drop_fixture.h"
#include "files/item_ops.h"
#include "win32/win32.h"

namespace
{
using namespace tidora;
using namespace tidora::files;
using namespace files_test;
using config::DropMode;

constexpr DropMode ALL_MODES[] = {DropMode::smart, DropMode::move, DropMode::copy, DropMode::shortcut};

// For drops whose target is valid. A refusal as a whole is recorded as a test failure and answered
// with an empty result, so the test goes on; one that indexes errors must therefore assert their
// number first.
DropResult drop(const std::vector<std::string>& sources, const std::string& target, DropMode mode)
{
    auto result = drop_files(sources, target, mode);
    // error() is asked only when there is one; on success the message is an empty text.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? std::move(result).value() : DropResult{};
}

// A wrong tally does not stop the test, and the first error text is printed to show why a source
// failed.
void expect_counts(const DropResult& r, std::uint64_t succeeded, std::uint64_t skipped, std::size_t errors)
{
    EXPECT_EQ(r.succeeded, succeeded);
    EXPECT_EQ(r.skipped, skipped);
    EXPECT_EQ(r.errors.size(), errors) << (r.errors.empty() ? "" : r.errors.front());
}

// The link's target and working folder, read back through the shell.
std::pair<std::wstring, std::wstring> read_link(const fs::path& link)
{
    // Declared before the interface pointers so that it is destroyed after them: COM interfaces
    // must be released before the apartment closes.
    win32::ComApartment com;
    win32::ComPtr<IShellLinkW> shell_link;
    if (FAILED(
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.put_void())))
        return {};
    win32::ComPtr<IPersistFile> file;
    // Both interfaces belong to one object, so what is loaded through IPersistFile is read through
    // IShellLinkW. A missing or unreadable link answers two empty texts, which then fail the
    // caller's comparison.
    if (FAILED(shell_link.query(file)) || FAILED(file->Load(link.c_str(), STGM_READ)))
        return {};
    // Both buffers start as empty text, so a getter that writes nothing yields an empty string and
    // not stray memory.
    wchar_t target[MAX_PATH] = L"";
    wchar_t folder[MAX_PATH] = L"";
    // SLGP_RAWPATH asks for the path as it is stored in the link, with no environment variables
    // expanded.
    shell_link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    shell_link->GetWorkingDirectory(folder, MAX_PATH);
    return {target, folder};
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. Both folders lie
// on C:, which makes a smart drop from source_ to target_ a move.
class Drop : public ::testing::Test
{
  protected:
    Scratch source_ = Scratch::on_c();
    Scratch target_ = Scratch::on_c();
};

TEST(SecondDrive, IsAnotherVolume)
{
    const Scratch c = Scratch::on_c();
    const Scratch other = Scratch::on_second_drive();
    const fs::path probe = other.file(L"probe.txt");
    // With no flags MoveFileExW may only rename. MOVEFILE_COPY_ALLOWED would let it copy between
    // volumes and hide the very difference the cross-volume tests rest on.
    EXPECT_FALSE(MoveFileExW(probe.c_str(), (c / L"probe.txt").c_str(), 0));
    // Read straight after the move, before another system call can overwrite the thread's last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE))
        << "Z:\\dev\\shm must be on another Linux file system than the Wine prefix";
}

// A bad target fails the drop as a whole instead of adding one error per source. The second source
// is missing too, yet the error names only the target, and the first source stays where it was.
TEST_F(Drop, TargetMustBeAFolderAndIsCheckedFirst)
{
    const std::string missing = target_.utf8() + "\\nowhere";
    const std::string file = utf8(target_.file(L"file.txt"));
    for (const std::string& target : {missing, file})
        for (DropMode mode : ALL_MODES)
        {
            const fs::path moved = source_.file(L"a.txt");
            // Calls drop_files directly, because drop() would report the expected refusal as a
            // test failure.
            const auto result = drop_files({utf8(moved), source_.utf8() + "\\missing"}, target, mode);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "目标文件夹不存在: " + target);
            EXPECT_TRUE(present(moved));
        }
}

// Having nothing to drop is a success with zero tallies, and the JSON still carries the empty
// errors array.
TEST_F(Drop, EmptySourcesAnswerZero)
{
    const DropResult r = drop({}, target_.utf8(), DropMode::smart);
    EXPECT_EQ(drop_result_to_json(r), R"({"succeeded":0,"skipped":0,"errors":[]})");
}

// The five sources are the target itself, the target in capitals, a link to it, an entry directly
// inside it and one a level deeper. The first three are skipped in each mode, because they are all
// the target folder.
TEST_F(Drop, SkipsTheTargetAndItsDirectEntriesButLinksThemInShortcutMode)
{
    Scratch links = Scratch::on_c();
    links.symlink(target_.path(), links / L"to-target");
    std::string upper = target_.utf8();
    // Folds ASCII letters only ('a' is 97, 'A' is 65, hence 32), so bytes of multi-byte UTF-8
    // characters stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    for (DropMode mode : ALL_MODES)
    {
        SCOPED_TRACE(config::drop_mode_name(mode));
        const fs::path inside = target_.file(L"inside.txt");
        const fs::path deeper = target_.file(L"sub\\deeper.txt");
        const DropResult r =
            drop({target_.utf8(), upper, utf8(links / L"to-target"), utf8(inside), utf8(deeper)}, target_.utf8(), mode);
        if (mode == DropMode::shortcut)
        {
            // A shortcut to something already in the target is still useful, so inside.txt and
            // deeper.txt both get one: 2 done, 3 skipped.
            expect_counts(r, 2, 3, 0);
            EXPECT_EQ(read_link(target_ / L"inside.lnk").first, inside.wstring());
            EXPECT_EQ(read_link(target_ / L"deeper.lnk").first, deeper.wstring());
        }
        else
        {
            // inside.txt is already where it would go and joins the three skipped spellings of the
            // target; only deeper.txt has somewhere to go: 1 done, 4 skipped.
            expect_counts(r, 1, 4, 0);
            EXPECT_EQ(read(inside), "x");
            EXPECT_TRUE(present(target_ / L"deeper.txt"));
            // Only copy mode leaves the original. Smart mode moves here, since both places are on
            // one drive.
            EXPECT_EQ(present(deeper), mode == DropMode::copy);
        }
        std::error_code ec;
        // Empties the target for the next mode, where leftover files or links would take the names
        // and cause numbered ones. names() returns a finished list, so deleting does not disturb
        // the loop.
        for (const std::wstring& name : names(target_.path()))
            fs::remove_all(target_ / name, ec);
    }
}

TEST_F(Drop, MissingSourcesAndNamelessSourcesFail)
{
    for (DropMode mode : ALL_MODES)
    {
        SCOPED_TRACE(config::drop_mode_name(mode));
        const std::string missing = source_.utf8() + "\\gone.txt";
        // Its parent is the target, yet a missing item must be reported as missing and not skipped
        // as an entry already in place.
        const std::string missing_inside = target_.utf8() + "\\gone.txt";
        // The length is given because a plain literal would end at the NUL: C, colon, backslash,
        // a, NUL and b make 6. Cut at the NUL, the path would name another item.
        const std::string with_nul("C:\\a\0b", 6);
        const DropResult r =
            drop({missing, missing_inside, with_nul, "C:\\", source_.utf8() + "\\.."}, target_.utf8(), mode);
        // Stops here on a wrong count, since the lines below index the list. The errors come in
        // the order of the sources.
        ASSERT_EQ(r.errors.size(), 5u);
        EXPECT_EQ(r.errors[0], "找不到文件: " + missing);
        EXPECT_EQ(r.errors[1], "找不到文件: " + missing_inside);
        EXPECT_EQ(r.errors[2], "找不到文件: " + with_nul);
        // A drive root and a path ending in two dots both exist but have no name of their own to
        // give the new item.
        EXPECT_EQ(r.errors[3], "无效文件名: C:\\");
        EXPECT_EQ(r.errors[4], "无效文件名: " + source_.utf8() + "\\..");
        EXPECT_TRUE(names(target_.path()).empty());
    }
}

// Smart mode decides for each source by itself: one call moves the near file and folder and copies
// the far ones.
TEST_F(Drop, SmartMovesOnOneDriveAndCopiesAcross)
{
    const Scratch other = Scratch::on_second_drive();
    const fs::path near_file = source_.file(L"near.txt", "near");
    // file() creates the parent folders and returns the path of the file, so parent_path() is the
    // folder to drop.
    const fs::path near_folder = source_.file(L"Near\\inner.txt", "inner").parent_path();
    const fs::path far_file = other.file(L"far.txt", "far");
    const fs::path far_folder = other.file(L"Far\\inner.txt", "inner").parent_path();
    const DropResult r =
        drop({utf8(near_file), utf8(near_folder), utf8(far_file), utf8(far_folder)}, target_.utf8(), DropMode::smart);
    expect_counts(r, 4, 0, 0);
    EXPECT_FALSE(present(near_file));
    EXPECT_FALSE(present(near_folder));
    EXPECT_EQ(read(far_file), "far");
    EXPECT_EQ(read(far_folder / L"inner.txt"), "inner");
    EXPECT_EQ(read(target_ / L"near.txt"), "near");
    EXPECT_EQ(read(target_ / L"Near\\inner.txt"), "inner");
    EXPECT_EQ(read(target_ / L"far.txt"), "far");
    EXPECT_EQ(read(target_ / L"Far\\inner.txt"), "inner");
}

TEST_F(Drop, MoveAcrossVolumesCopiesThenDeletesTheSource)
{
    const Scratch other = Scratch::on_second_drive();
    const fs::path file = other.file(L"file.txt", "data");
    // Two steps up from Tree\a\b.txt lead to Tree, the folder that is dropped.
    const fs::path tree = other.file(L"Tree\\a\\b.txt", "b").parent_path().parent_path();
    const DropResult r = drop({utf8(file), utf8(tree)}, target_.utf8(), DropMode::move);
    expect_counts(r, 2, 0, 0);
    EXPECT_FALSE(present(file));
    EXPECT_FALSE(present(tree));
    EXPECT_EQ(read(target_ / L"file.txt"), "data");
    EXPECT_EQ(read(target_ / L"Tree\\a\\b.txt"), "b");
}

// A move across volumes deletes only what its copy took, never what a fresh
// look at the source finds: an item added meanwhile (or one a cut-short
// listing never saw) stays with the folders that hold it, and the clean-up
// says so. A link goes as a link; what it points to is only copied.
TEST_F(Drop, CleanUpAfterAMoveRemovesOnlyWhatTheCopyTook)
{
    Scratch other = Scratch::on_second_drive();
    const fs::path tree = other.file(L"Tree\\a.txt", "a").parent_path();
    other.file(L"Tree\\sub\\b.txt", "b");
    const Scratch outside = Scratch::on_second_drive();
    outside.file(L"keep.txt", "keep");
    // The link leads out of the tree: its contents are copied, but keep.txt in the outside folder
    // must outlive the clean-up.
    other.symlink(outside.path(), tree / L"link");
    // copy_tree() fills this list with what it took, and remove_copied() works from the list
    // alone.
    std::vector<detail::CopiedItem> copied;
    const fs::path destination = target_ / L"Tree";
    ASSERT_TRUE(detail::copy_tree(tree.wstring(), destination.wstring(), &copied).ok());
    // Added after the copy, at two levels, so neither sub nor Tree is empty when the clean-up
    // reaches it.
    other.file(L"Tree\\late.txt", "late");
    other.file(L"Tree\\sub\\late.txt", "late");

    // Nonzero says that something stayed behind, not that nothing was removed: the copied files
    // must be gone all the same.
    EXPECT_NE(detail::remove_copied(copied), 0u);
    EXPECT_FALSE(present(tree / L"a.txt"));
    EXPECT_FALSE(present(tree / L"sub\\b.txt"));
    EXPECT_EQ(read(tree / L"late.txt"), "late");
    EXPECT_EQ(read(tree / L"sub\\late.txt"), "late");
    EXPECT_EQ(read(outside / L"keep.txt"), "keep");
    EXPECT_EQ(read(destination / L"sub\\b.txt"), "b");
    EXPECT_EQ(read(destination / L"link\\keep.txt"), "keep");
    // WORKAROUND: Wine deletes a Unix link to a folder only by following it,
    // which the clean-up refuses; on Windows the link goes.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr)
    {
        EXPECT_FALSE(present(tree / L"link"));
    }

    // With nothing added, the source goes whole.
    const fs::path whole = other.file(L"Whole\\sub\\c.txt", "c").parent_path().parent_path();
    // Emptied so that the second clean-up is about Whole alone and not about what is left of Tree.
    copied.clear();
    ASSERT_TRUE(detail::copy_tree(whole.wstring(), (target_ / L"Whole").wstring(), &copied).ok());
    EXPECT_EQ(detail::remove_copied(copied), 0u);
    EXPECT_FALSE(present(whole));
}

// The move itself cleans up by what its copy took: a file added to the source
// between the copy and the clean-up stays, and so does its folder.
TEST_F(Drop, MoveAcrossVolumesKeepsWhatItsCopyDidNotTake)
{
    Scratch other = Scratch::on_second_drive();
    const fs::path tree = other.file(L"Tree\\a.txt", "a").parent_path();
    // Runs between the copy and the clean-up of the move. It captures a local by reference, so it
    // must not outlive this test.
    detail::after_move_copy = [&] { other.file(L"Tree\\late.txt", "late"); };
    // Declared after everything the hook uses, so it runs first on the way out, also when an
    // ASSERT ends the test early.
    const win32::ScopeExit unset([] { detail::after_move_copy = nullptr; });
    const DropResult r = drop({utf8(tree)}, target_.utf8(), DropMode::move);
    // The copy is complete, but a move that could not clear its source counts as an error and not
    // as done.
    expect_counts(r, 0, 0, 1);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "Tree: 清理源目录失败: " + win32::os_error_text(ERROR_DIR_NOT_EMPTY));
    EXPECT_EQ(names(tree), std::vector<std::wstring>{L"late.txt"});
    EXPECT_EQ(read(target_ / L"Tree\\a.txt"), "a");
}

// The number goes before the last dot, for folders as well: Notes.old becomes Notes (1).old and
// archive.tar.gz becomes archive.tar (1).gz. The leading dot of .env starts no extension, so the
// number goes at the end.
TEST_F(Drop, NumbersTakenNamesAndReplacesNothing)
{
    target_.file(L"a.txt", "old");
    target_.file(L"a (1).txt", "old 1");
    target_.file(L"Notes.old\\keep.txt", "keep");
    target_.file(L"archive.tar.gz", "old");
    target_.file(L".env", "old");
    // The name is taken whatever the file holds; a shortcut to Photos must neither replace it nor
    // read it as a link.
    target_.file(L"Photos.lnk", "not a link");
    const fs::path a = source_.file(L"a.txt", "new");
    const fs::path notes = source_.file(L"Notes.old\\n.txt", "n").parent_path();
    const fs::path archive = source_.file(L"archive.tar.gz", "new");
    const fs::path env = source_.file(L".env", "new");
    const fs::path photos = source_.folder(L"Photos");

    expect_counts(drop({utf8(a)}, target_.utf8(), DropMode::move), 1, 0, 0);
    expect_counts(drop({utf8(notes), utf8(archive), utf8(env)}, target_.utf8(), DropMode::copy), 3, 0, 0);
    expect_counts(drop({utf8(photos)}, target_.utf8(), DropMode::shortcut), 1, 0, 0);

    EXPECT_EQ(read(target_ / L"a.txt"), "old");
    EXPECT_EQ(read(target_ / L"a (1).txt"), "old 1");
    // a.txt and a (1).txt are both taken, so the first free name is a (2).txt.
    EXPECT_EQ(read(target_ / L"a (2).txt"), "new");
    // A folder of the same name is not merged into: the old one keeps only its own file.
    EXPECT_EQ(names(target_ / L"Notes.old"), std::vector<std::wstring>{L"keep.txt"});
    EXPECT_EQ(read(target_ / L"Notes (1).old\\n.txt"), "n");
    EXPECT_EQ(read(target_ / L"archive.tar (1).gz"), "new");
    EXPECT_EQ(read(target_ / L".env (1)"), "new");
    EXPECT_EQ(read(target_ / L"Photos.lnk"), "not a link");
    EXPECT_EQ(read_link(target_ / L"Photos (1).lnk").first, photos.wstring());
}

TEST_F(Drop, ALinkToNothingStillTakesItsName)
{
    // A write through it would create the file it points to, elsewhere. Wine
    // shows such a link to no lookup, so there the name seems free and only
    // the copy's refusal to replace (and the retry with the next name) saves
    // the day.
    const Scratch elsewhere = Scratch::on_c();
    const fs::path pointed = elsewhere.file(L"created.txt");
    target_.symlink(pointed, target_ / L"a.txt");
    // Deleted only after the link is made: symlink() waits until the link can be seen, and Wine
    // does not show one that points nowhere.
    ASSERT_TRUE(DeleteFileW(pointed.c_str()));
    const fs::path a = source_.file(L"a.txt", "new");
    expect_counts(drop({utf8(a)}, target_.utf8(), DropMode::copy), 1, 0, 0);
    EXPECT_EQ(read(target_ / L"a (1).txt"), "new");
    // Were the copy written through the link, this file would be back.
    EXPECT_FALSE(present(elsewhere / L"created.txt"));
}

TEST_F(Drop, AllNamesTakenIsAnErrorAndTouchesNothing)
{
    target_.file(L"a.txt", "0");
    // The limit counts the plain name too: a.txt and a (1).txt to a (999).txt are 1000 names, so
    // no candidate is left.
    for (int i = 1; i < TARGET_NAME_CANDIDATES; ++i)
        target_.file(L"a (" + std::to_wstring(i) + L").txt", std::to_string(i));
    EXPECT_EQ(unique_target_path(target_.path().wstring(), L"a.txt"), std::nullopt);
    const fs::path a = source_.file(L"a.txt", "new");
    // Both rounds use the same source, which works only because a failed move leaves it in place.
    for (DropMode mode : {DropMode::move, DropMode::copy})
    {
        const DropResult r = drop({utf8(a)}, target_.utf8(), mode);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0], "a.txt: 没有可用的名称");
    }
    EXPECT_EQ(read(a), "new");
    EXPECT_EQ(names(target_.path()).size(), 1000u);
    EXPECT_EQ(read(target_ / L"a (999).txt"), "999");
}

TEST_F(Drop, OneFailureAmongSeveralSourcesLeavesTheOthersDone)
{
    const fs::path first = source_.file(L"first.txt");
    const fs::path locked_tree = source_.file(L"Locked\\1.txt", "1").parent_path();
    source_.file(L"Locked\\2.txt", "2");
    const fs::path last = source_.file(L"last.txt");
    // Held without read sharing, so the copy of 2.txt fails.
    win32::UniqueHandle hold(CreateFileW((locked_tree / L"2.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(hold);
    const std::vector<std::string> sources = {utf8(first), source_.utf8() + "\\missing", utf8(locked_tree), utf8(last)};
    const DropResult r = drop(sources, target_.utf8(), DropMode::copy);
    // first.txt and last.txt are done; the missing file and the Locked folder are one error each,
    // however many files the folder holds.
    expect_counts(r, 2, 0, 2);
    // Each source ends in exactly one of the three tallies, here 2 + 0 + 2 = 4.
    EXPECT_EQ(r.succeeded + r.skipped + r.errors.size(), sources.size());
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0], "找不到文件: " + source_.utf8() + "\\missing");
    // rfind with position 0 can match only at the start, so this tests the prefix without fixing
    // the system's own wording after it.
    EXPECT_EQ(r.errors[1].rfind("Locked: 复制文件失败: ", 0), 0u) << r.errors[1];
    // Error 32 is ERROR_SHARING_VIOLATION, caused by the handle held above.
    EXPECT_NE(r.errors[1].find("(os error 32)"), std::string::npos) << r.errors[1];
    EXPECT_TRUE(present(target_ / L"first.txt"));
    EXPECT_TRUE(present(target_ / L"last.txt"));
    EXPECT_TRUE(present(target_ / L"Locked")); // what was copied stays
    EXPECT_FALSE(present(target_ / L"Locked\\2.txt"));
}

TEST_F(Drop, CrossVolumeMoveOfALockedFileKeepsBoth)
{
    const Scratch other = Scratch::on_second_drive();
    const fs::path file = other.file(L"busy.txt", "busy");
    // Open without delete sharing: the copy succeeds, the deletion cannot.
    win32::UniqueHandle hold(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(hold);
    const DropResult r = drop({utf8(file)}, target_.utf8(), DropMode::move);
    expect_counts(r, 0, 0, 1);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("busy.txt: 清理源文件失败: ", 0), 0u) << r.errors[0];
    EXPECT_NE(r.errors[0].find("(os error 32)"), std::string::npos) << r.errors[0];
    EXPECT_EQ(read(file), "busy");
    // The finished copy is not taken back when the source cannot be deleted, so the data is in
    // both places.
    EXPECT_EQ(read(target_ / L"busy.txt"), "busy");
}

TEST_F(Drop, CrossVolumeMoveWhoseCopyFailsLeavesTheSourceWhole)
{
    const Scratch other = Scratch::on_second_drive();
    const fs::path tree = other.file(L"Tree\\1.txt", "1").parent_path();
    other.file(L"Tree\\2.txt", "2");
    win32::UniqueHandle hold(CreateFileW((tree / L"2.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(hold);
    const DropResult r = drop({utf8(tree)}, target_.utf8(), DropMode::move);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("Tree: 复制文件失败: ", 0), 0u) << r.errors[0];
    // The message must end by saying where the partial copy lies, because it is left in the
    // target.
    const std::string left = "；已复制的部分留在 " + utf8(target_ / L"Tree");
    EXPECT_EQ(r.errors[0].substr(r.errors[0].size() - left.size()), left) << r.errors[0];
    // The handle shares nothing, so 2.txt cannot be read until it is closed.
    hold.reset();
    // 1.txt must still be here even if it had been copied before 2.txt failed: a move deletes
    // nothing until the whole copy has succeeded.
    EXPECT_EQ(read(tree / L"1.txt"), "1");
    EXPECT_EQ(read(tree / L"2.txt"), "2");
}

TEST_F(Drop, RefusesToDropAFolderIntoItselfOrItsSubFolders)
{
    const fs::path parent = source_.folder(L"P");
    const fs::path sub = source_.folder(L"P\\sub");
    source_.file(L"P\\f.txt");
    // The rounds share one tree, since a refusal changes nothing. Shortcut mode is tried last
    // because it does add a file to sub.
    for (DropMode mode : {DropMode::smart, DropMode::move, DropMode::copy})
    {
        SCOPED_TRACE(config::drop_mode_name(mode));
        const DropResult r = drop({utf8(parent)}, utf8(sub), mode);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0], "P: 不能将文件夹放入其自身或其子文件夹");
        EXPECT_TRUE(names(sub).empty());
        EXPECT_TRUE(present(parent / L"f.txt"));
    }
    // A link in shortcut mode is no copy.
    expect_counts(drop({utf8(parent)}, utf8(sub), DropMode::shortcut), 1, 0, 0);
}

TEST_F(Drop, RefusesATreeWhoseLinksLeadBackAboveIt)
{
    const fs::path tree = source_.file(L"Tree\\a\\f.txt").parent_path().parent_path();
    // back leads to Tree itself, so following it would go on without end: Tree\a\back\a\back and
    // so on.
    source_.symlink(tree, tree / L"a\\back");
    // On another volume, so that smart mode has to copy; on one drive it would move the tree.
    const Scratch other = Scratch::on_second_drive();
    for (DropMode mode : {DropMode::copy, DropMode::smart})
    {
        SCOPED_TRACE(config::drop_mode_name(mode));
        const DropResult r = drop({utf8(tree)}, other.utf8(), mode);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0], "Tree: 文件夹内的链接会导致循环复制: " + utf8(tree / L"a\\back"));
        // The loop is found before anything is created, so not even an empty Tree is left.
        EXPECT_TRUE(names(other.path()).empty());
    }
    // A link to the target folder's own ancestor grows the copy just the same.
    Scratch outer = Scratch::on_c();
    const fs::path target = outer.folder(L"in");
    const fs::path linked = source_.folder(L"Linked");
    source_.symlink(outer.path(), linked / L"up");
    const DropResult r = drop({utf8(linked)}, utf8(target), DropMode::copy);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "Linked: 文件夹内的链接会导致循环复制: " + utf8(linked / L"up"));
    EXPECT_TRUE(names(target).empty());
}

TEST_F(Drop, CopyFollowsLinksInsideTheTree)
{
    const Scratch outside = Scratch::on_c();
    outside.file(L"shared.txt", "shared");
    const fs::path tree = source_.folder(L"Tree");
    source_.symlink(outside.path(), tree / L"link");
    expect_counts(drop({utf8(tree)}, target_.utf8(), DropMode::copy), 1, 0, 0);
    EXPECT_EQ(read(target_ / L"Tree\\link\\shared.txt"), "shared");
}

TEST_F(Drop, ShortcutsNameLinksAfterTheStem)
{
    const fs::path report = source_.file(L"report.docx");
    // The dot in a folder's name counts as the start of an extension too, so the link is
    // Photos.lnk and not Photos.2024.lnk.
    const fs::path photos = source_.folder(L"Photos.2024");
    target_.file(L"report.lnk");
    expect_counts(drop({utf8(report), utf8(photos)}, target_.utf8(), DropMode::shortcut), 2, 0, 0);
    // report.lnk is taken, so the link is numbered. The pair holds the target and the working
    // folder, which is the folder of the target.
    EXPECT_EQ(read_link(target_ / L"report (1).lnk"), std::make_pair(report.wstring(), source_.path().wstring()));
    EXPECT_EQ(read_link(target_ / L"Photos.lnk").first, photos.wstring());
    EXPECT_TRUE(present(report));
}

TEST(Shortcut, WorkingFolderIsTheParentWhenThereIsOne)
{
    const Scratch folder = Scratch::on_c();
    const fs::path target = folder.file(L"report.docx");
    ASSERT_TRUE(create_shortcut(target.wstring(), (folder / L"file.lnk").wstring()).ok());
    EXPECT_EQ(read_link(folder / L"file.lnk"), std::make_pair(target.wstring(), folder.path().wstring()));
    ASSERT_TRUE(create_shortcut(L"C:\\", (folder / L"root.lnk").wstring()).ok());
    // A drive root has no parent, so the working folder stays empty.
    EXPECT_EQ(read_link(folder / L"root.lnk"), std::make_pair(std::wstring(L"C:\\"), std::wstring()));
}

TEST(SamePath, CanonicalFormsAndTextFallback)
{
    Scratch folder = Scratch::on_c();
    const fs::path data = folder.folder(L"Data");
    folder.symlink(data, folder / L"alias");
    std::wstring upper = data.wstring();
    for (wchar_t& c : upper)
        c = c >= L'a' && c <= L'z' ? c - 32 : c;
    // For items that exist, the item decides and not the spelling: capitals, a closing backslash
    // and a link all lead to the same folder.
    EXPECT_TRUE(same_path(data.wstring(), upper));
    EXPECT_TRUE(same_path(data.wstring(), data.wstring() + L"\\"));
    EXPECT_TRUE(same_path(data.wstring(), (folder / L"alias").wstring()));
    EXPECT_FALSE(same_path(data.wstring(), folder.path().wstring()));
    // Without an item: the texts as passed, ASCII letters folded only.
    EXPECT_TRUE(same_path(L"C:\\Nowhere\\X", L"c:\\nowhere\\x"));
    // The two characters are the capital and small form of one letter, but outside ASCII, so
    // without an item they differ.
    EXPECT_FALSE(same_path(L"C:\\Nowhere\\\x00C4", L"C:\\Nowhere\\\x00E4"));
    // In the text comparison a closing backslash counts, unlike for the existing folder above.
    EXPECT_FALSE(same_path(L"C:\\Nowhere", L"C:\\Nowhere\\"));
}

TEST(UniqueTargetPath, PlainNameThenNumbers)
{
    const Scratch folder = Scratch::on_c();
    const std::wstring base = folder.path().wstring();
    EXPECT_EQ(unique_target_path(base, L"Photos"), base + L"\\Photos");
    folder.folder(L"Photos");
    folder.folder(L"Photos (1)");
    EXPECT_EQ(unique_target_path(base, L"Photos"), base + L"\\Photos (2)");
    // Only the root is compared, because the rest depends on whether this machine already has an
    // x.txt there.
    EXPECT_EQ(unique_target_path(L"C:\\", L"x.txt").value().substr(0, 3), L"C:\\");
}

TEST(DropResultJson, CompactWithTheWritersEscapes)
{
    DropResult r;
    // The largest 64-bit value must come out digit for digit; a detour through double would round
    // it.
    r.succeeded = 18446744073709551615ull;
    r.skipped = 2;
    // Covers a quote, a backslash, a control character without a short escape, a newline and a
    // three-byte UTF-8 character. The last passes through unchanged, and so does the slash in the
    // second text.
    r.errors = {"a\"b\\c: \x01\n\xE6\x96\x87", "/x"};
    EXPECT_EQ(drop_result_to_json(r),
              "{\"succeeded\":18446744073709551615,\"skipped\":2,\"errors\":[\"a\\\"b\\\\c: \\u0001\\n\xE6\x96\x87\","
              "\"/x\"]}");
}
} // namespace
