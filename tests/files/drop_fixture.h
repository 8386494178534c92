// Folders for the drop and item-operation tests.
//
// Two drives: fresh folders under the Wine prefix's temporary folder (C:), and
// under Z:\dev\shm. Wine maps Z: to the Linux root, so that second drive lies
// on /dev/shm, another Linux file system than the build tree: a rename between
// the two fails as between two volumes, exactly as on Windows (the
// SecondDrive.IsAnotherVolume test checks that premise). No set-up is needed:
// every Wine prefix has Z:.
//
// Links: Wine 8 writes none itself (CreateSymbolicLinkW succeeds and does
// nothing, FSCTL_SET_REPARSE_POINT fails), so the tests make Unix symbolic
// links with /bin/ln, which Wine starts as a Unix process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace files_test
{
namespace fs = std::filesystem;
namespace text = tidora::text;

inline std::string utf8(const fs::path& p)
{
    return text::utf16_to_utf8(p.wstring());
}

// The name exists, links not followed.
inline bool present(const fs::path& p)
{
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const fs::path& p, const std::string& content)
{
    std::ofstream(p, std::ios::binary) << content;
}

// The entry names of a folder, sorted.
inline std::vector<std::wstring> names(const fs::path& folder)
{
    std::vector<std::wstring> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        out.push_back(entry.path().filename().wstring());
    std::sort(out.begin(), out.end());
    return out;
}

// The Linux path of a Windows path (Wine's own export).
inline std::string unix_path(const fs::path& p)
{
    using Fn = char*(__cdecl*)(const wchar_t*);
    const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (fn == nullptr)
        return {};
    char* name = fn(p.c_str());
    if (name == nullptr)
        return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs a Linux program; Wine gives no handle to wait on, so the caller polls
// for the result.
inline bool run_unix(const std::wstring& program, std::wstring command_line)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    tidora::win32::UniqueHandle(process.hThread).reset();
    tidora::win32::UniqueHandle(process.hProcess).reset();
    return true;
}

// Up to a minute: a Linux program started from Wine can take seconds to run
// on a busy machine, and a link left in place would be followed by the clean-up.
template <class Done> bool wait_for(Done done)
{
    for (int i = 0; i < 6000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline std::wstring widen(const std::string& s)
{
    return tidora::text::utf8_to_wide(s).value();
}

class Scratch
{
  public:
    static Scratch on_c()
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        return Scratch(fs::path(base));
    }
    static Scratch on_second_drive()
    {
        return Scratch(fs::path(L"Z:\\dev\\shm"));
    }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Scratch(Scratch&& o) noexcept : path_(std::move(o.path_)), links_(std::move(o.links_))
    {
        o.path_.clear();
    }
    ~Scratch()
    {
        // Links first, by Linux itself: Wine's own deletes would follow them.
        for (const fs::path& link : links_)
            if (run_unix(L"Z:\\bin\\rm", L"rm -f " + widen(unix_path(link))))
                wait_for([&] { return !present(link); });
        // A link that points nowhere is invisible to Wine, so its removal
        // cannot be watched: retry until the folder goes.
        if (!path_.empty())
            wait_for([&] {
                std::error_code ec;
                fs::remove_all(path_, ec);
                return !present(path_);
            });
    }

    const fs::path& path() const
    {
        return path_;
    }
    std::string utf8() const
    {
        return files_test::utf8(path_);
    }
    fs::path operator/(const std::wstring& name) const
    {
        return path_ / name;
    }
    fs::path file(const std::wstring& name, const std::string& content = "x") const
    {
        const fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        write(p, content);
        return p;
    }
    fs::path folder(const std::wstring& name) const
    {
        const fs::path p = path_ / name;
        fs::create_directories(p);
        return p;
    }
    // A Unix symbolic link at `link` (inside this folder) to `target`.
    void symlink(const fs::path& target, const fs::path& link)
    {
        const std::string from = unix_path(target);
        const std::string at = unix_path(link);
        ASSERT_FALSE(from.empty() || at.empty()) << "not running under Wine";
        links_.push_back(link);
        ASSERT_TRUE(run_unix(L"Z:\\bin\\ln", L"ln -s " + widen(from) + L" " + widen(at)));
        ASSERT_TRUE(wait_for([&] { return present(link); })) << "ln did not make " << at;
    }

  private:
    explicit Scratch(const fs::path& base)
        : path_(base / (L"tidora-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter_++)))
    {
        fs::create_directories(path_);
    }

    static inline int counter_ = 0;
    fs::path path_;
    std::vector<fs::path> links_;
};
} // namespace files_test
