#include "config/config.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "win32/win32.h"

namespace tidora::config
{
namespace
{
namespace fs = std::filesystem;

class TempDir
{
  public:
    TempDir()
    {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("tidora-config-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(path_, ec))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const
    {
        return path_;
    }

  private:
    fs::path path_;
};

std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

AppConfig sample()
{
    AppConfig c = default_config_for("C:\\桌面", std::nullopt, std::nullopt);
    c.opacity = 0.61f;
    c.custom_orders["c:/x"] = {"b", "a"};
    c.window_x = 10;
    c.window_y = -20;
    return c;
}

TEST(ConfigFile, PathUnderTheRoamingFolder)
{
    const std::wstring roaming = win32::known_folder(FOLDERID_RoamingAppData);
    ASSERT_FALSE(roaming.empty()); // Wine has one
    EXPECT_EQ(config_path(), fs::path(roaming) / L"tidora" / L"config.json");
    // Comparing native() strings also pins the separators; fs::path's own comparison works on path
    // elements and would take a/b and a\b as equal.
    EXPECT_EQ(config_path_under(L"C:\\Users\\u\\AppData\\Roaming").native(),
              L"C:\\Users\\u\\AppData\\Roaming\\tidora\\config.json");
    // Without a roaming folder: the relative path under the current folder.
    EXPECT_EQ(config_path_under({}).native(), L".\\tidora\\config.json");
}

TEST(ConfigFile, RelativePathIsUnderTheCurrentFolder)
{
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const Status saved = save_config_to(config_path_under({}), sample());
    const AppConfig loaded = load_config_from(config_path_under({}));
    // The current folder belongs to the whole process, so it is restored before any assertion can
    // leave the test. Windows also cannot remove a folder while it is a process's current one,
    // which would defeat ~TempDir.
    fs::current_path(before);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "tidora" / "config.json"));
    EXPECT_EQ(loaded, sample());
}

TEST(ConfigFile, SaveWritesThePrettyFormAndLoadReadsIt)
{
    TempDir dir;
    // Neither "a" nor "a/tidora" exists yet, so the save has to create both levels.
    const fs::path file = dir.path() / "a" / "tidora" / "config.json";
    const Status s = save_config_to(file, sample());
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_bytes(file), app_config_to_pretty_json(sample())); // no BOM, no final line break
    EXPECT_FALSE(fs::exists(file.parent_path() / "config.json.tmp"));
    EXPECT_EQ(load_config_from(file), sample());

    // A second save replaces the whole content.
    AppConfig smaller = sample();
    // The second record is shorter than the first, so a save that overwrote without truncating
    // would leave a tail for the comparison to catch.
    smaller.tabs.clear();
    smaller.custom_orders.clear();
    ASSERT_TRUE(save_config_to(file, smaller).ok());
    EXPECT_EQ(read_bytes(file), app_config_to_pretty_json(smaller));
}

TEST(ConfigFile, MissingFileIsCreatedWithTheDefaults)
{
    TempDir dir;
    const fs::path file = dir.path() / "tidora" / "config.json";
    const AppConfig loaded = load_config_from(file);
    EXPECT_EQ(loaded, default_config());
    EXPECT_EQ(read_bytes(file), app_config_to_pretty_json(default_config()));
    // There was no file to set aside, so no .bad copy may appear.
    EXPECT_FALSE(fs::exists(dir.path() / "tidora" / "config.json.bad"));
}

TEST(ConfigFile, DefaultTabsAreTheKnownFolders)
{
    const AppConfig c = default_config();
    std::vector<std::string> paths;
    for (const KNOWNFOLDERID* id : {&FOLDERID_Desktop, &FOLDERID_Documents, &FOLDERID_Downloads})
        if (std::wstring p = win32::known_folder(*id); !p.empty())
            paths.push_back(text::utf16_to_utf8(p));
    ASSERT_EQ(c.tabs.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(c.tabs[i].path, paths[i]);
    EXPECT_EQ(c.active_tab_id, c.tabs.empty() ? "" : c.tabs[0].id);
    EXPECT_EQ(c.window_width, 476u);
    EXPECT_EQ(c.window_height, 680u);
}

// Only a file read whole that does not parse is bad: it goes to the first
// free one of config.json.bad, config.json.bad.1, ..., never over an older
// one or a folder of that name, and the defaults take its place.
TEST(ConfigFile, FileThatDoesNotLoadIsKeptAside)
{
    const char* const bad_files[] = {
        "\xEF\xBB\xBF{}",
        R"({"tabs":[],"activeTabId":"","opacity":1,"dropMode":"smart","sortMode":"name","windowMode":"desktop","iconSize":null})",
        "{\"tabs\": [\xFF]}",
        "",
    };
    for (const char* bytes : bad_files)
    {
        SCOPED_TRACE(bytes);
        TempDir dir;
        const fs::path file = dir.path() / "config.json";
        write_bytes(dir.path() / "config.json.bad", "older");
        write_bytes(file, bytes);
        ConfigFile store(file);
        EXPECT_EQ(store.load(), default_config());
        EXPECT_TRUE(store.held().empty());
        EXPECT_EQ(read_bytes(dir.path() / "config.json.bad"), "older");
        EXPECT_EQ(read_bytes(dir.path() / "config.json.bad.1"), bytes);
        EXPECT_EQ(read_bytes(file), app_config_to_pretty_json(default_config()));
    }

    // A truncated file beside a folder of the first name, twice over.
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    fs::create_directory(dir.path() / "config.json.bad");
    const std::string whole = app_config_to_pretty_json(sample());
    for (const std::size_t cut : {whole.size() / 2, whole.size() / 3})
    {
        write_bytes(file, whole.substr(0, cut));
        EXPECT_EQ(load_config_from(file), default_config());
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "config.json.bad"));
    EXPECT_EQ(read_bytes(dir.path() / "config.json.bad.1"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(read_bytes(dir.path() / "config.json.bad.2"), whole.substr(0, whole.size() / 3));
}

// A file held open without sharing (a scanner, a sync client) is read again
// for a while; one read after the holder lets go loads it.
TEST(ConfigFile, AFileInUseIsReadAgain)
{
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    ASSERT_TRUE(save_config_to(file, sample()).ok());
    win32::UniqueHandle held(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    int waits = 0;
    ConfigFile store(file);
    const AppConfig loaded = store.load(ConfigFile::READ_ATTEMPTS, [&] {
        if (++waits == 2)
            held.reset();
    });
    EXPECT_EQ(loaded, sample());
    EXPECT_EQ(waits, 2);
    EXPECT_TRUE(store.held().empty());
}

// One that stays unreadable is no bad file: the run goes on with the defaults
// and no save writes over it, also once it can be read, since the record it
// holds is one this run never loaded. Nothing is set aside.
TEST(ConfigFile, AFileThatCannotBeReadIsNeverWrittenOver)
{
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    ASSERT_TRUE(save_config_to(file, sample()).ok());
    const std::string kept = read_bytes(file);
    ConfigFile store(file);
    {
        win32::UniqueHandle held(
            CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        int waits = 0;
        EXPECT_EQ(store.load(3, [&] { ++waits; }), default_config());
        EXPECT_EQ(waits, 2); // three reads in all
        EXPECT_NE(store.held().find("(os error 32)"), std::string::npos) << store.held();
        const Status saved = store.save(default_config());
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().rfind("Failed to write config: ", 0), 0u) << saved.error();
    }
    EXPECT_FALSE(store.save(default_config()).ok());
    EXPECT_EQ(read_bytes(file), kept);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});

    // Gone in the meantime: nothing is lost by writing again.
    fs::remove(file);
    ASSERT_TRUE(store.save(default_config()).ok());
    EXPECT_TRUE(store.held().empty());
    EXPECT_EQ(read_bytes(file), app_config_to_pretty_json(default_config()));
}

// A bad file that cannot be moved aside (held open without delete sharing)
// is held too, until a save finds it movable.
TEST(ConfigFile, ABadFileThatCannotBeSetAsideIsHeld)
{
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    write_bytes(file, "{\"tabs\": [");
    ConfigFile store(file);
    {
        win32::UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(store.load(), default_config());
        EXPECT_FALSE(store.held().empty());
        EXPECT_FALSE(store.save(sample()).ok());
        EXPECT_EQ(read_bytes(file), "{\"tabs\": [");
    }
    ASSERT_TRUE(store.save(sample()).ok());
    EXPECT_EQ(read_bytes(dir.path() / "config.json.bad"), "{\"tabs\": [");
    EXPECT_EQ(read_bytes(file), app_config_to_pretty_json(sample()));
}

TEST(ConfigFile, UnknownKeyIsGoneAfterTheNextSave)
{
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    const std::string text = R"({"tabs":[["i","n","p"]],"activeTabId":"i","opacity":0.5,"dropMode":"move",)"
                             R"("sortMode":"type","windowMode":"pinned","theme":"dark"})";
    write_bytes(file, text);
    const AppConfig loaded = load_config_from(file);
    EXPECT_EQ(loaded.tabs, (std::vector<TabItem>{{"i", "n", "p"}}));
    // An absent width stays empty; it does not take the 476 of the default record.
    EXPECT_EQ(loaded.window_width, std::nullopt);
    EXPECT_EQ(read_bytes(file), text); // loading never rewrites a good file
    ASSERT_TRUE(save_config_to(file, loaded).ok());
    EXPECT_EQ(read_bytes(file).find("theme"), std::string::npos);
}

TEST(ConfigFile, FolderThatCannotBeCreated)
{
    TempDir dir;
    // A regular file holds the folder's name, so creating the folder must fail.
    write_bytes(dir.path() / "tidora", "a file in the folder's place");
    const Status s = save_config_to(dir.path() / "tidora" / "config.json", sample());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("Failed to create config dir: ", 0), 0u) << s.error();
    EXPECT_NE(s.error().find(" (os error "), std::string::npos) << s.error();
}

// The new content is complete in the temporary file when the replacement
// fails: the old file must come through whole and the temporary file go.
TEST(ConfigFile, FailedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    ASSERT_TRUE(save_config_to(file, sample()).ok());
    const std::string old = read_bytes(file);

    AppConfig changed = sample();
    changed.tabs.clear();

    {
        // Held open without sharing, as an editor or a scanner might.
        win32::UniqueHandle held(
            CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // If the open failed, nothing would block the save and the checks below would mean
        // nothing.
        ASSERT_TRUE(held);
        const Status s = save_config_to(file, changed);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().rfind("Failed to write config: ", 0), 0u) << s.error();
    }
    // Read only after the handle is closed; while it was held, this open would fail too and give
    // an empty string.
    EXPECT_EQ(read_bytes(file), old);
    EXPECT_FALSE(fs::exists(dir.path() / "config.json.tmp"));

    // A folder in the temporary file's place: nothing is written at all.
    fs::create_directory(dir.path() / "config.json.tmp");
    // The handle is gone by now, so only the folder at the temporary name can make this save fail.
    const Status s = save_config_to(file, changed);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("Failed to write config: ", 0), 0u) << s.error();
    EXPECT_EQ(read_bytes(file), old);
}
} // namespace
} // namespace tidora::config
