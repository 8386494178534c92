#include "watcher/watcher.h"

#include <gtest/gtest.h>

#include "support/event_recorder.h"
#include "support/scratch_folder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win32/win32.h"

namespace
{
using namespace tidora;
using namespace tidora::watcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Separator style, repeated or trailing separators, inner "." parts and the drive letter's case
// make no difference. Letter case elsewhere, "..", a leading "." and a missing root do.
TEST(WatchPath, Equality)
{
    struct Case
    {
        std::string_view a;
        std::string_view b;
        bool same;
    } cases[] = {
        {"C:\\Data", "c:/Data/", true},
        {"C:\\Data", "C:\\\\Data\\\\", true},
        {"C:\\Data\\.\\Pics", "C:\\Data\\Pics", true},
        {"C:\\Data", "C:\\data", false},
        {"C:\\Data\\..\\Data", "C:\\Data", false},
        {"C:\\Data", "C:Data", false},
        {"C:\\Data", "\\Data", false},
        {"./a", "a", false},
        {"./a", ".\\a\\", true},
        {"a/./b", "a/b", true},
        {"\\\\server\\share", "//server/share/", true},
        {"\\\\server\\share", "\\server\\share", false},
        {"D:", "d:", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_watch_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

using test_support::Emitted;
using Recorder = test_support::EventRecorder;

TEST(FolderEvent, LeadingEdgeThrottle)
{
    Recorder recorder;
    FolderCallback callback;
    callback.emit = recorder.emit();
    callback.folder = "C:\\Data\\\"x\"";
    const auto t0 = Clock::now();
    callback.last_emit.value = t0 - INITIAL_BACKDATING;

    struct Step
    {
        std::chrono::milliseconds at;
        FolderEvent event;
        std::size_t total_after;
    } steps[] = {
        {0ms, FolderEvent::error, 0},    {0ms, FolderEvent::change, 1},   {1ms, FolderEvent::change, 1},
        {249ms, FolderEvent::change, 1}, {250ms, FolderEvent::change, 2}, {100ms, FolderEvent::change, 2},
        {499ms, FolderEvent::change, 2}, {600ms, FolderEvent::error, 2},  {600ms, FolderEvent::change, 3},
    };
    for (const Step& s : steps)
    {
        const std::size_t before = recorder.wait_for(0, 0ms).size();
        const bool held_back = on_folder_event(callback, s.event, t0 + s.at);
        EXPECT_EQ(held_back, s.event == FolderEvent::change && s.total_after == before) << "at " << s.at.count();
        EXPECT_EQ(recorder.wait_for(0, 0ms).size(), s.total_after) << "at " << s.at.count() << " ms";
    }
    for (const Emitted& e : recorder.wait_for(0, 0ms))
    {
        EXPECT_EQ(e.event, "folder-changed");
        EXPECT_EQ(e.payload, "\"C:\\\\Data\\\\\\\"x\\\"\"");
    }
}

class TempFolder : public tidora::test_support::ScratchFolder
{
  public:
    TempFolder() : ScratchFolder(L"watch")
    {
    }
    void touch(const std::wstring& name) const
    {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // touch returns.
        std::ofstream(path() / name) << "x";
    }
};

// Builds the expected payload. Escaping backslash and quote is enough here, since Windows paths
// hold no control characters.
std::string json(std::string_view text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

class Watching : public ::testing::Test
{
  protected:
    // These folders' plain form reaches them: the text is the system path too.
    Status watch(std::string_view text)
    {
        return watch_folder(watcher_, recorder_.emit(), text, text::utf8_to_wide(text).value());
    }

    Recorder recorder_;
    FolderWatcher watcher_;
    TempFolder folder_;
};

// Every wait below is for an emission that must come; what came after a step
// is told apart by the count before it, never by a pause.
TEST_F(Watching, FirstChangeIsReportedWithTheFolderText)
{
    // The folder opened by the extended-length form; the events carry the text.
    const std::string text = folder_.text() + "\\";
    ASSERT_TRUE(watch_folder(watcher_, recorder_.emit(), text, L"\\\\?\\" + folder_.path().wstring()).ok());
    folder_.touch(L"new.txt");
    const auto events = recorder_.wait_for(1);
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].event, "folder-changed");
    EXPECT_EQ(events[0].payload, json(text));
}

TEST_F(Watching, BurstEmitsAtOnceAndOnceMoreAfterTheInterval)
{
    ASSERT_TRUE(watch(folder_.text()).ok());
    const auto start = Clock::now();
    folder_.touch(L"burst0.txt");
    ASSERT_GE(recorder_.wait_for(1).size(), 1u) << "the first change is reported at once";
    for (int i = 1; i < 4; ++i)
        folder_.touch(L"burst" + std::to_wstring(i) + L".txt");
    // The last change of the burst is reported after it was made: by the
    // emission held back for it when the burst was quicker than the interval.
    const std::size_t before = recorder_.size();
    folder_.touch(L"burst4.txt");
    const auto events = recorder_.wait_for(before + 1);
    ASSERT_GT(events.size(), before);
    // Emissions are at least an interval apart however slow the machine is:
    // n of them span (n - 1) intervals, all inside this test's time so far.
    const auto elapsed = Clock::now() - start;
    EXPECT_LE(events.size(), 1u + static_cast<std::size_t>(elapsed / THROTTLE_INTERVAL))
        << "emissions within " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

    const std::size_t burst = recorder_.size();
    folder_.touch(L"later.txt");
    EXPECT_GT(recorder_.wait_for(burst + 1).size(), burst) << "a change after the burst is reported";
}

TEST_F(Watching, SameFolderWrittenDifferentlyKeepsTheWatcher)
{
    const std::string text = folder_.text();
    ASSERT_TRUE(watch(text).ok());
    folder_.touch(L"a.txt");
    ASSERT_GE(recorder_.wait_for(1).size(), 1u);

    std::string other = text;
    for (char& c : other)
        if (c == '\\')
            c = '/';
    other[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(other[0])));
    ASSERT_TRUE(watch(other + "//").ok());
    const std::size_t before = recorder_.size();
    folder_.touch(L"b.txt");
    const auto events = recorder_.wait_for(before + 1);
    ASSERT_GT(events.size(), before);
    // A new watcher would carry the other spelling as its payload.
    for (const Emitted& e : events)
        EXPECT_EQ(e.payload, json(text));
}

TEST_F(Watching, OtherLetterCaseIsANewWatcherWithItsOwnText)
{
    const std::string text = folder_.text();
    ASSERT_TRUE(watch(text).ok());
    folder_.touch(L"a.txt");
    ASSERT_GE(recorder_.wait_for(1).size(), 1u);

    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, text);
    ASSERT_TRUE(watch(upper).ok());
    // The old watcher has stopped: all that comes now is the new one's.
    const std::size_t before = recorder_.size();
    folder_.touch(L"b.txt");
    const auto events = recorder_.wait_for(before + 1);
    ASSERT_GT(events.size(), before) << "a new watcher reports its first change";
    EXPECT_EQ(events[before].payload, json(upper));
}

TEST_F(Watching, MissingPathOrFileKeepsThePreviousWatch)
{
    const std::string text = folder_.text();
    ASSERT_TRUE(watch(text).ok());
    folder_.touch(L"file.txt");
    ASSERT_GE(recorder_.wait_for(1).size(), 1u);

    TempFolder other;
    EXPECT_TRUE(watch(other.text() + "\\does-not-exist").ok());
    EXPECT_TRUE(watch(text + "\\file.txt").ok());
    // A NUL would end the path at the other folder, which exists.
    EXPECT_TRUE(
        watch_folder(watcher_, recorder_.emit(), other.text(), other.path().wstring() + std::wstring(L"\0b", 2)).ok());
    const std::size_t before = recorder_.size();
    folder_.touch(L"again.txt");
    const auto events = recorder_.wait_for(before + 1);
    ASSERT_GT(events.size(), before) << "the first watcher still reports";
    for (const Emitted& e : events)
        EXPECT_EQ(e.payload, json(text));
}

TEST_F(Watching, AFolderReplacedUnderItsPathIsWatchedAgain)
{
    const std::string text = folder_.text();
    ASSERT_TRUE(watch(text).ok());
    // Deleting to the recycle bin moves the folder away: the watcher's handle
    // stays open on it, wherever it went.
    fs::path away = folder_.path();
    away += L"-away";
    fs::rename(folder_.path(), away);
    fs::remove_all(away);
    ASSERT_TRUE(fs::create_directory(folder_.path()));

    ASSERT_TRUE(watch(text).ok());
    const std::size_t before = recorder_.size();
    folder_.touch(L"new.txt");
    const auto events = recorder_.wait_for(before + 1);
    ASSERT_GT(events.size(), before) << "the folder now at the path is watched";
    EXPECT_EQ(events.back().payload, json(text));
}

TEST_F(Watching, NewFolderReplacesTheOldWatcher)
{
    TempFolder second;
    ASSERT_TRUE(watch(folder_.text()).ok());
    ASSERT_TRUE(watch(second.text()).ok());
    // A change in the old folder first: were its watcher alive, it would be reported too.
    folder_.touch(L"old.txt");
    second.touch(L"new.txt");
    const auto events = recorder_.wait_for(1);
    ASSERT_GE(events.size(), 1u);
    for (const Emitted& e : events)
        EXPECT_EQ(e.payload, json(second.text())) << "the old watcher was stopped";
}
} // namespace
