#include "win32/win32.h"

#include <oleauto.h>
#include <shlobj.h>

#include <process.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace tidora::win32
{
namespace
{
unsigned __stdcall run_detached(void* parameter) noexcept
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    try
    {
        (*body)();
    }
    catch (...)
    {
        // Nobody waits for this thread: what it did not finish stays undone.
    }
    return 0;
}

// The system's message for a code, in the system's language, trailing white
// space and line breaks removed; empty when the system has none.
std::string system_message(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    ScopeExit free_buffer([buffer] { LocalFree(buffer); });
    if (n == 0 || buffer == nullptr)
        return {};
    std::string message = text::utf16_to_utf8(std::wstring_view(buffer, n));
    message.resize(text::trim_end(message).size());
    return message;
}

// The description the failing call left for this thread, if any. Taking it
// clears it, so a later failure does not show a stale one.
std::string error_info_description()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info)
        return {};
    BSTR description = nullptr;
    const HRESULT described = info->GetDescription(&description);
    ScopeExit free_description([description] { SysFreeString(description); });
    if (FAILED(described) || description == nullptr)
        return {};
    std::string text = text::utf16_to_utf8(std::wstring_view(description, SysStringLen(description)));
    text.resize(text::trim_end(text).size());
    return text;
}
} // namespace

std::string os_error_text(DWORD code)
{
    std::string message = system_message(code);
    if (message.empty())
    {
        const DWORD format_error = GetLastError();
        message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                  std::to_string(format_error) + ")";
    }
    return message + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text()
{
    return os_error_text(GetLastError());
}

std::string hresult_text(HRESULT hr)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    std::string description = error_info_description();
    if (description.empty())
        description = system_message(static_cast<DWORD>(hr));
    if (description.empty())
        return hex;
    return description + " (" + hex + ")";
}

std::string current_exception_text()
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return os_error_text(ERROR_OUTOFMEMORY);
    }
    catch (const std::system_error& e)
    {
        if (e.code().category() == std::system_category())
            return os_error_text(static_cast<DWORD>(e.code().value()));
    }
    catch (...)
    {
    }
    return hresult_text(E_FAIL);
}

HRESULT hresult_from_registry(LONG status) noexcept
{
    if (status > 0)
        return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned long>(status) & 0xFFFFu));
    return static_cast<HRESULT>(status);
}

void write_standard_error(std::string_view text)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE)
        return;
    std::string line(text);
    line += '\n';
    DWORD written = 0;
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::wstring known_folder(REFKNOWNFOLDERID id)
{
    CoTaskMem<wchar_t> path;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, path.put())) || path.get() == nullptr)
        return {};
    return path.get();
}
DWORD create_folder_all(const std::wstring& folder)
{
    if (folder.empty() || CreateDirectoryW(folder.c_str(), nullptr))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
    {
        const std::wstring parent = std::filesystem::path(folder).parent_path().native();
        if (!parent.empty() && parent != folder)
        {
            if (DWORD e = create_folder_all(parent))
                return e;
        }
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return 0;
        error = GetLastError();
    }
    // Another writer may have made it, or it existed: only a folder will do.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    const bool made = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return made ? 0 : error;
}

bool start_detached_thread(std::function<void()> body) noexcept
{
    std::unique_ptr<std::function<void()>> owned;
    try
    {
        owned = std::make_unique<std::function<void()>>(std::move(body));
    }
    catch (...)
    {
        return false;
    }
    // _beginthreadex, not CreateThread: the body may use the C runtime.
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, run_detached, owned.get(), 0, nullptr);
    if (thread == 0)
        return false;
    owned.release(); // run_detached owns it now
    // Detached: nobody waits for the thread, so its handle closes at once.
    UniqueHandle{reinterpret_cast<HANDLE>(thread)}.reset();
    return true;
}
} // namespace tidora::win32
