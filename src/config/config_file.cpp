// The configuration file and the default record's known folders: the Win32
// half of the module.

#include "config/config.h"

#include <algorithm>

#include <windows.h>

#include <knownfolders.h>

#include "win32/win32.h"

namespace tidora::config
{
namespace
{
namespace fs = std::filesystem;

std::optional<std::string> known_folder_utf8(REFKNOWNFOLDERID id)
{
    std::wstring path = win32::known_folder(id);
    if (path.empty())
        return std::nullopt;
    return text::utf16_to_utf8(path);
}

struct FileText
{
    std::string text;
    DWORD error = 0;
};

FileText read_file(const fs::path& file)
{
    FileText out;
    win32::UniqueHandle h(CreateFileW(file.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h)
    {
        out.error = GetLastError();
        return out;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 31))
        out.text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[64 * 1024];
    for (;;)
    {
        DWORD read = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &read, nullptr))
        {
            out.error = GetLastError();
            return out;
        }
        if (read == 0)
            return out;
        out.text.append(buf, read);
    }
}

// Writes the whole content to "<file>.tmp", flushes it and then puts it in
// the file's place in one step, so the old file stays whole until the new
// one is complete. 0 or the error code.
DWORD replace_file_content(const fs::path& file, std::string_view content)
{
    fs::path temp = file;
    temp += L".tmp";
    DWORD error = 0;
    {
        win32::UniqueHandle h(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h)
            return GetLastError();
        while (!content.empty())
        {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(h.get(), content.data(), chunk, &written, nullptr) || written == 0)
            {
                error = GetLastError();
                if (error == 0)
                    error = ERROR_WRITE_FAULT;
                break;
            }
            content.remove_prefix(written);
        }
        if (error == 0 && !FlushFileBuffers(h.get()))
            error = GetLastError();
    }
    if (error == 0 && !MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0)
        DeleteFileW(temp.c_str());
    return error;
}

// A file in use by another program: reading it again soon may succeed.
bool in_use(DWORD error) noexcept
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool missing(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

constexpr int SET_ASIDE_NAMES = 1000;

// Moves a file that does not load to the first of "<file>.bad",
// "<file>.bad.1", ... that nothing bears, never replacing anything, so that
// no later bad start destroys what the user had. The name taken, or the error.
Result<std::filesystem::path> set_aside(const fs::path& file)
{
    for (int i = 0; i < SET_ASIDE_NAMES; ++i)
    {
        fs::path aside = file;
        aside += i == 0 ? std::wstring(L".bad") : L".bad." + std::to_wstring(i);
        if (GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        if (MoveFileExW(file.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
            return aside;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return fail(win32::os_error_text(error));
    }
    return fail(win32::os_error_text(ERROR_FILE_EXISTS));
}

void report(const fs::path& file, std::string_view what)
{
    win32::write_standard_error("config: " + text::utf16_to_utf8(file.native()) + ": " + std::string(what));
}
} // namespace

AppConfig default_config()
{
    return default_config_for(known_folder_utf8(FOLDERID_Desktop), known_folder_utf8(FOLDERID_Documents),
                              known_folder_utf8(FOLDERID_Downloads));
}

fs::path config_path()
{
    return config_path_under(win32::known_folder(FOLDERID_RoamingAppData));
}

ConfigFile::ConfigFile(fs::path file) : fixed_(std::move(file))
{
}

fs::path ConfigFile::path() const
{
    return fixed_.empty() ? config_path() : fixed_;
}

AppConfig ConfigFile::load(int attempts, const std::function<void()>& before_wait)
{
    const fs::path file = path();
    held_.clear();
    FileText read = read_file(file);
    for (int attempt = 1; read.error != 0 && in_use(read.error) && attempt < attempts; ++attempt)
    {
        if (before_wait)
            before_wait();
        Sleep(READ_RETRY_MS);
        read = read_file(file);
    }
    if (read.error == 0)
    {
        auto config = parse_app_config(read.text);
        if (config)
            return std::move(*config);
        // Read whole and not a record: a bad file, kept under a name of its own.
        const auto aside = set_aside(file);
        if (!aside)
        {
            held_path_ = file;
            held_ = "does not load and could not be set aside (" + aside.error() + "); it is kept as it is";
            report(file, held_ + ", the defaults are used");
            return default_config();
        }
        report(file, "does not load (" + config.error() + "); kept as " + text::utf16_to_utf8(aside->native()) +
                         ", the defaults are used");
    }
    else if (!missing(read.error))
    {
        // There but not readable: not a bad file, and never written over.
        held_path_ = file;
        held_ = "could not be read at start-up (" + win32::os_error_text(read.error) + "); it is kept as it is";
        report(file, held_ + ", the defaults are used");
        return default_config();
    }
    AppConfig defaults = default_config();
    // As at the first start: a failure is retried by the next save.
    (void)save_config_to(file, defaults);
    return defaults;
}

bool ConfigFile::read_again(const fs::path& file)
{
    const FileText read = read_file(file);
    if (read.error != 0 && !missing(read.error))
        return false;
    if (read.error == 0)
    {
        // The record there is one this run never loaded: the next start loads
        // it, so it stays as it is.
        if (parse_app_config(read.text))
            return false;
        const auto aside = set_aside(file);
        if (!aside)
            return false;
        report(file, "does not load; kept as " + text::utf16_to_utf8(aside->native()));
    }
    held_.clear();
    held_path_.clear();
    return true;
}

Status ConfigFile::save(const AppConfig& config)
{
    const fs::path file = path();
    if (!held_.empty() && file == held_path_ && !read_again(file))
        return fail("Failed to write config: " + text::utf16_to_utf8(file.native()) + " " + held_);
    return save_config_to(file, config);
}

AppConfig load_config_from(const fs::path& file)
{
    return ConfigFile(file).load();
}

Status save_config(const AppConfig& config)
{
    return save_config_to(config_path(), config);
}

Status save_config_to(const fs::path& file, const AppConfig& config)
{
    if (DWORD error = win32::create_folder_all(file.parent_path().native()))
        return fail("Failed to create config dir: " + win32::os_error_text(error));
    std::string text;
    try
    {
        text = app_config_to_pretty_json(config);
    }
    catch (...)
    {
        return fail("Failed to serialize config: " + win32::current_exception_text());
    }
    if (DWORD error = replace_file_content(file, text))
        return fail("Failed to write config: " + win32::os_error_text(error));
    return success();
}
} // namespace tidora::config
