// The configuration: the record `AppConfig` with its tabs and enumerations,
// its compact and pretty JSON forms, the readers for JSON text and for parsed
// JSON values, and the configuration file `config.json`. No state; the file
// operations run on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/text.h"

namespace tidora::config
{
enum class WindowMode : std::uint8_t
{
    desktop, // in the desktop layer
    pinned,  // above all windows
};
enum class SortMode : std::uint8_t
{
    name,
    modified,
    type,
};
enum class DropMode : std::uint8_t
{
    smart,
    move,
    copy,
    shortcut,
};

// The JSON name of each variant ("desktop", "modified", ...).
std::string_view window_mode_name(WindowMode mode) noexcept;
std::string_view sort_mode_name(SortMode mode) noexcept;
std::string_view drop_mode_name(DropMode mode) noexcept;

// The variant of an exact name; any other name is the unknown-variant error,
// which lists the accepted names in order.
Result<WindowMode> window_mode_from_name(std::string_view name);
Result<SortMode> sort_mode_from_name(std::string_view name);
Result<DropMode> drop_mode_from_name(std::string_view name);

struct TabItem
{
    std::string id;
    std::string name;
    std::string path;

    bool operator==(const TabItem&) const = default;
};

struct WindowSize
{
    std::uint32_t width;
    std::uint32_t height;
};
inline constexpr WindowSize DEFAULT_WINDOW_SIZE{476, 680};
inline constexpr float DEFAULT_OPACITY = 0.42f;
inline constexpr std::uint32_t DEFAULT_ICON_SIZE = 44;

// The whole persisted configuration; its JSON keys are written in the order
// of the fields.
struct AppConfig
{
    std::vector<TabItem> tabs;
    std::string active_tab_id;
    float opacity = DEFAULT_OPACITY;
    std::uint32_t icon_size = DEFAULT_ICON_SIZE;
    DropMode drop_mode = DropMode::smart;
    SortMode sort_mode = SortMode::name;
    WindowMode window_mode = WindowMode::desktop;
    bool locked = false;
    // Folder key to the user's order of entry names; never looked into.
    std::map<std::string, std::vector<std::string>> custom_orders;
    std::optional<std::int32_t> window_x;
    std::optional<std::int32_t> window_y;
    std::optional<std::uint32_t> window_width;
    std::optional<std::uint32_t> window_height;

    // Compares opacity as a number (so NaN never equals itself).
    bool operator==(const AppConfig&) const = default;
};

// The default record: one tab per known folder that resolves (Desktop,
// Documents, Downloads), the first one active.
AppConfig default_config();
// The same from the folders' paths, absent where the folder does not resolve.
AppConfig default_config_for(const std::optional<std::string>& desktop, const std::optional<std::string>& documents,
                             const std::optional<std::string>& downloads);

// ---- Writers ----

// The record as compact JSON (command answers).
std::string app_config_to_json(const AppConfig& config);
// The record as pretty JSON: two-space indentation, ": " after keys, no final
// line break (the file's content).
std::string app_config_to_pretty_json(const AppConfig& config);
// The mode as a JSON string: "\"desktop\"" or "\"pinned\"".
std::string window_mode_to_json(WindowMode mode);

// A text as a JSON string: only '"' and '\' take a backslash, U+0000..U+001F
// are \b \t \n \f \r or \u00xx (lower-case hex), everything else is written
// as it stands (the text must be valid UTF-8). Shared by every compact writer
// of the program.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);
// A 32-bit float as its shortest round-trip decimal text in Ryu's layout
// (0.42, 1.0, 1e-7, 1.5e20); null when not finite.
std::string json_float(float value);
void append_json_float(std::string& out, float value);

// ---- Readers ----
// Texts are UTF-8 holding exactly one JSON value with only blanks, tabs, line
// feeds and carriage returns after it; a byte-order mark does not parse.
// Values are what a JSON parser gave: they hold each key once already, so a
// duplicated key can only be detected by the text readers.

// The record in object or array form.
Result<AppConfig> parse_app_config(std::string_view text);
Result<AppConfig> read_app_config(const nlohmann::json& value);

// An enumeration: a variant name as a string, or an object whose one member
// has a variant name as key and null as value.
Result<WindowMode> parse_window_mode(std::string_view text);
Result<SortMode> parse_sort_mode(std::string_view text);
Result<DropMode> parse_drop_mode(std::string_view text);
Result<WindowMode> read_window_mode(const nlohmann::json& value);
Result<SortMode> read_sort_mode(const nlohmann::json& value);
Result<DropMode> read_drop_mode(const nlohmann::json& value);

// ---- The configuration file ----

// <roaming application data>\tidora\config.json, worked out afresh each
// call; under ".", the current folder, when there is no roaming folder.
std::filesystem::path config_path();
// The path under the given roaming folder (empty: none).
std::filesystem::path config_path_under(const std::filesystem::path& roaming);

// The configuration file of one run: read once at start-up, written after
// every change. Only a file read whole that does not parse is a bad file: it
// is set aside under a name no later start takes ("config.json.bad", then
// "config.json.bad.1", ...) and the defaults are written in its place. A file
// that exists but cannot be read (another program holds it open without
// sharing, say) is read again for a short while; if it still cannot be read,
// or a bad one cannot be set aside, it is held: the run goes on with the
// defaults and no save writes over it until a later read of it succeeds
// (each save reads it again first). Standard error says why. Main thread.
class ConfigFile
{
  public:
    // At config_path(), worked out afresh for every read and write.
    ConfigFile() = default;
    // At one fixed path.
    explicit ConfigFile(std::filesystem::path file);

    // Reads of a file that is in use: how many, and the wait between two.
    static constexpr int READ_ATTEMPTS = 20;
    static constexpr unsigned READ_RETRY_MS = 100;

    // The record from the file, or the defaults; never fails. A missing file
    // is created with the defaults (a failure ignored). `before_wait` runs
    // before each wait between two reads.
    AppConfig load(int attempts = READ_ATTEMPTS, const std::function<void()>& before_wait = {});
    // save_config_to at the path, unless the file there is held: then it
    // fails with "Failed to write config: {}" and the reason.
    Status save(const AppConfig& config);
    // Why saves do not write the file; empty while they do.
    const std::string& held() const noexcept
    {
        return held_;
    }

  private:
    std::filesystem::path path() const;
    // Reads the held file again; true once it may be written.
    bool read_again(const std::filesystem::path& file);

    std::filesystem::path fixed_;
    std::filesystem::path held_path_;
    std::string held_;
};

// ConfigFile(file).load(), for a one-off read.
AppConfig load_config_from(const std::filesystem::path& file);

// Writes the pretty form through a temporary file in the same folder that
// then replaces the file, so a failed save leaves the old file whole.
// Errors: "Failed to create config dir: {}", "Failed to serialize config: {}",
// "Failed to write config: {}".
// A plain write that knows nothing of a held file; the running program saves
// through its ConfigFile.
Status save_config(const AppConfig& config);
Status save_config_to(const std::filesystem::path& file, const AppConfig& config);
} // namespace tidora::config
