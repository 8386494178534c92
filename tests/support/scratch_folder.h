// A fresh folder under the system's temporary folder for one test, removed
// with everything in it afterwards. Test processes run side by side, so the
// name carries the process id and a counter.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "win32/win32.h"

namespace tidora::test_support
{
class ScratchFolder
{
  public:
    explicit ScratchFolder(std::wstring_view tag)
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        path_ = std::filesystem::path(base) /
                (L"tidora-" + std::wstring(tag) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter_++));
        std::filesystem::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const
    {
        return path_;
    }
    std::string text() const
    {
        return text::utf16_to_utf8(path_.wstring());
    }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};
} // namespace tidora::test_support
