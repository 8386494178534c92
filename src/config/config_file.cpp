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
    return win32::to_utf8(path);
}

bool is_folder(const fs::path &dir)
{
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and every missing folder above it; 0 or the error code.
DWORD make_folders(const fs::path &dir)
{
    if (dir.empty() || CreateDirectoryW(dir.c_str(), nullptr))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
    {
        const fs::path parent = dir.parent_path();
        if (!parent.empty() && parent != dir)
        {
            if (DWORD e = make_folders(parent))
                return e;
        }
        if (CreateDirectoryW(dir.c_str(), nullptr))
            return 0;
        error = GetLastError();
    }
    // Another writer may have made it, or it existed: only a folder will do
    // (a file of that name keeps ERROR_ALREADY_EXISTS).
    return is_folder(dir) ? 0 : error;
}

struct FileText
{
    std::string text;
    DWORD error = 0;
};

FileText read_file(const fs::path &file)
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
DWORD replace_file_content(const fs::path &file, std::string_view content)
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

// Puts a file that does not load aside as "<file>.bad" (replacing an older
// one), so that the next save does not destroy what the user had.
bool keep_bad_file(const fs::path &file)
{
    fs::path bad = file;
    bad += L".bad";
    return MoveFileExW(file.c_str(), bad.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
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

AppConfig load_config()
{
    return load_config_from(config_path());
}

AppConfig load_config_from(const fs::path &file)
{
    FileText read = read_file(file);
    if (read.error == 0)
    {
        if (auto config = parse_app_config(read.text))
            return std::move(*config);
    }
    const bool missing = read.error == ERROR_FILE_NOT_FOUND || read.error == ERROR_PATH_NOT_FOUND;
    AppConfig defaults = default_config();
    // With the bad file kept aside there is no file, as at the first start.
    if (missing || keep_bad_file(file))
        (void)save_config_to(file, defaults); // a failure here is retried by the next save
    return defaults;
}

Status save_config(const AppConfig &config)
{
    return save_config_to(config_path(), config);
}

Status save_config_to(const fs::path &file, const AppConfig &config)
{
    if (DWORD error = make_folders(file.parent_path()))
        return fail("Failed to create config dir: " + win32::os_error_text(error));
    std::string text;
    try
    {
        text = app_config_to_pretty_json(config);
    }
    catch (const std::exception &e)
    {
        return fail(std::string("Failed to serialize config: ") + e.what());
    }
    if (DWORD error = replace_file_content(file, text))
        return fail("Failed to write config: " + win32::os_error_text(error));
    return success();
}
} // namespace tidora::config
