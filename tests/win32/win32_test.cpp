/*
 * Checks the Win32 helper layer: error texts, text conversion, folders, owning handles, COM
 * apartments and scope guards. Error texts share one form, a message followed by the code, and
 * expect_message_then checks that form without depending on the system's wording. Ownership is
 * checked by counting closes in a fake handle type and by probing a real handle. The apartment
 * cases run on threads of their own, because COM state belongs to a thread.
 */
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <oleauto.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "support/scratch_folder.h"

namespace
{
using namespace tidora;
using namespace tidora::win32;

// The system's wording differs between Windows and Wine, so only the form is
// checked: a message with nothing blank at its end, then the code.
void expect_message_then(const std::string& text, const std::string& suffix)
{
    // The text must be longer than the suffix, which also keeps the subtractions below from
    // wrapping under zero.
    ASSERT_GT(text.size(), suffix.size()) << text;
    ASSERT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << text;
    EXPECT_EQ(text::trim_end(message), message) << "white space before the code: " << text;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
}

TEST(Win32, OsErrorTextIsMessageThenCode)
{
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS})
        expect_message_then(os_error_text(code), " (os error " + std::to_string(code) + ")");
    // The code is set directly before the call that reads it, since other calls may overwrite the
    // thread's last error.
    SetLastError(ERROR_SHARING_VIOLATION);
    expect_message_then(last_error_text(), " (os error 32)");
}

TEST(Win32, OsErrorTextWithoutSystemMessageStillNamesTheCode)
{
    // The system has no message for this code, yet some words must still stand before it.
    // 0x3FFF1234 is 1073680948 in decimal.
    expect_message_then(os_error_text(0x3FFF1234), " (os error 1073680948)");
}

TEST(Win32, HresultTextIsDescriptionThenUpperCaseHex)
{
    expect_message_then(hresult_text(E_OUTOFMEMORY), " (0x8007000E)");
    expect_message_then(hresult_text(E_ACCESSDENIED), " (0x80070005)");
    expect_message_then(hresult_text(hresult_from_registry(ERROR_FILE_NOT_FOUND)), " (0x80070002)");
    // No description for this code: the hex form alone.
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0DFBEEF)), "0xA0DFBEEF");
}

TEST(Win32, ExceptionTextIsTheSystemsNeverTheExceptionsOwn)
{
    // Only errors of the system category carry a Windows code that can be turned into text. The
    // generic invalid_argument has an errno number, which must not be read as a Windows code, so
    // it ends as E_FAIL like the foreign exceptions and the thrown int.
    struct
    {
        std::function<void()> thrower;
        std::string expected;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, os_error_text(ERROR_OUTOFMEMORY)},
        {[] { throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(), "open"); },
         os_error_text(ERROR_ACCESS_DENIED)},
        {[] {
             throw std::filesystem::filesystem_error("copy", std::error_code(ERROR_DISK_FULL, std::system_category()));
         },
         os_error_text(ERROR_DISK_FULL)},
        {[] { throw std::system_error(std::make_error_code(std::errc::invalid_argument)); }, hresult_text(E_FAIL)},
        {[] { throw std::length_error("vector::reserve"); }, hresult_text(E_FAIL)},
        {[] { throw 42; }, hresult_text(E_FAIL)},
    };
    for (const auto& c : cases)
    {
        try
        {
            c.thrower();
            ADD_FAILURE() << "nothing thrown";
        }
        catch (...)
        {
            // The text is taken from the exception being handled, so the call has to be made
            // inside the handler.
            EXPECT_EQ(current_exception_text(), c.expected);
        }
    }
    // The expected texts come from the same helpers, so this ties the first one to a known number:
    // ERROR_OUTOFMEMORY is 14.
    expect_message_then(cases[0].expected, " (os error 14)");
}

TEST(Win32, HresultTextPrefersTheErrorInfoTheCallLeft)
{
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    // The trailing line break and space must be trimmed before the code is added, while the
    // non-ASCII character must survive the conversion to UTF-8.
    ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(L"Link target refused \u6587\r\n ")), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.query(info), S_OK);
    // Error info is kept per thread, so it must be set on the thread that then asks for the text.
    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);

    EXPECT_EQ(hresult_text(E_FAIL), "Link target refused \u6587 (0x80004005)");
    // The error info was taken: the next text is the system's again.
    const std::string again = hresult_text(E_FAIL);
    expect_message_then(again, " (0x80004005)");
    EXPECT_EQ(again.find("Link target"), std::string::npos);
}

TEST(Win32, HresultFromRegistry)
{
    // A positive status becomes 0x80070000 with its low 16 bits: ERROR_MORE_DATA is 234, or 0xEA,
    // which gives 0x800700EA.
    const struct
    {
        LONG status;
        HRESULT expected;
    } cases[] = {
        {ERROR_SUCCESS, S_OK},
        {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)},
        {ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005)},
        {ERROR_MORE_DATA, static_cast<HRESULT>(0x800700EA)},
        {0x12345, static_cast<HRESULT>(0x80072345)}, // only the low 16 bits
        {-5, -5},                                    // not above 0: as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(hresult_from_registry(c.status), c.expected) << c.status;
}

TEST(Win32, WideConversion)
{
    auto wide = text::utf8_to_wide("C:\\文件\\😀");
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(*wide, L"C:\\文件\\😀");
    EXPECT_EQ(text::utf16_to_utf8(*wide), "C:\\文件\\😀");
    // A surrogate without its partner becomes U+FFFD. The literal is in two pieces because the b
    // would otherwise be read as one more hex digit.
    EXPECT_EQ(text::utf16_to_utf8(std::wstring(L"a\xD800"
                                               L"b")),
              "a\uFFFDb");

    // The explicit length keeps the NUL and the b; a plain literal would end at the a.
    auto nul = text::utf8_to_wide(std::string("a\0b", 3));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), "strings passed to WinAPI cannot contain NULs");
}

TEST(Win32, KnownFolder)
{
    const std::wstring roaming = known_folder(FOLDERID_RoamingAppData);
    ASSERT_FALSE(roaming.empty());
    const DWORD attributes = GetFileAttributesW(roaming.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // An id that names no folder gives an empty string, not an error.
    const KNOWNFOLDERID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_TRUE(known_folder(unknown).empty());
}

TEST(Win32, CreateFolderAllMakesTheParentsAndTakesOnlyAFolderAsMade)
{
    test_support::ScratchFolder scratch(L"folders");
    const std::wstring root = scratch.path().wstring();
    // The stream is a temporary, so the file is closed before the cases use its path.
    std::ofstream(scratch.path() / L"file") << "x";
    struct
    {
        std::wstring path;
        bool made;
    } cases[] = {
        {root + L"\\a\\b\\c", true}, // its parents too
        {root + L"\\a\\b", true},    // there already
        {L"", true},
        {root + L"\\file", false}, // a file of that name is no folder
        {root + L"\\file\\below", false},
    };
    for (const auto& c : cases)
    {
        const DWORD error = create_folder_all(c.path);
        // An empty path has no attributes to ask for, so it is counted as an existing folder.
        const DWORD attributes = c.path.empty() ? FILE_ATTRIBUTE_DIRECTORY : GetFileAttributesW(c.path.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(error == 0, c.made) << text::utf16_to_utf8(c.path) << ": " << error;
        EXPECT_EQ(folder, c.made) << text::utf16_to_utf8(c.path);
    }
    // An existing file must be told apart from an existing folder, although the system reports the
    // same error for both.
    EXPECT_EQ(create_folder_all(root + L"\\file"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// Counts closes per value so double frees and leaks both show.
struct CountingTraits
{
    using type = int;
    // Indexed by the handle's value, so only 0 to 7 may be used. The counts last as long as the
    // process and are never reset.
    static inline int closed[8] = {};
    static type invalid() noexcept
    {
        return 0;
    }
    static bool valid(type h) noexcept
    {
        return h != 0;
    }
    static void close(type h) noexcept
    {
        ++closed[h];
    }
};
using Counted = Unique<CountingTraits>;

TEST(Win32, UniqueClosesEachValueExactlyOnce)
{
    auto& closed = CountingTraits::closed;
    {
        Counted a(1);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 1);

        Counted c(2);
        c = std::move(b); // frees 2, takes 1
        EXPECT_EQ(closed[2], 1);
        EXPECT_EQ(c.get(), 1);
        auto& self = c;
        // Moving onto itself must neither close nor lose the value. Going through a reference
        // hides the self-move from compiler warnings.
        c = std::move(self);
        EXPECT_EQ(c.get(), 1);
        EXPECT_EQ(closed[1], 0);

        int* out = c.put(); // frees 1 before the out-parameter is written
        EXPECT_EQ(closed[1], 1);
        EXPECT_FALSE(c);
        *out = 3;
        EXPECT_EQ(c.get(), 3);

        c.reset(4);
        EXPECT_EQ(closed[3], 1);
        // release hands 4 back without closing it and leaves c empty, so c closes nothing at the
        // end of the scope.
        EXPECT_EQ(c.release(), 4);
        EXPECT_FALSE(c);

        Counted d(5);
        d.reset();
        EXPECT_EQ(closed[5], 1);
        // Never reset, so its one close must come from the destructor.
        Counted e(6);
    }
    EXPECT_EQ(closed[4], 0); // released: the caller owns it
    EXPECT_EQ(closed[6], 1);
    EXPECT_EQ(closed[0], 0); // the empty value is never closed
    for (int v : {1, 2, 3, 5})
        EXPECT_EQ(closed[v], 1) << v;
}

TEST(Win32, UniqueHandleClosesAndTreatsBothEmptyValuesAsEmpty)
{
    // Some Windows calls report failure with INVALID_HANDLE_VALUE and others with null, so both
    // must count as empty.
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueHandle());
    EXPECT_FALSE(UniqueFind());
    EXPECT_FALSE(UniqueFind(nullptr));

    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    const HANDLE raw = event.get();
    DWORD flags = 0;
    // Used as a probe: it succeeds while the handle is open and fails once it has been closed.
    ASSERT_TRUE(GetHandleInformation(raw, &flags));
    event.reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags));
}

// Each case runs on a fresh thread so its COM state starts clean.
template <class F> void on_new_thread(F f)
{
    // The caller waits here, so the cases never overlap. A failed ASSERT in f leaves only f, not
    // the test that started it.
    std::thread(f).join();
}

TEST(Win32, ComApartmentUninitialisesOnlyAfterSuccess)
{
    on_new_thread([] {
        {
            ComApartment com;
            EXPECT_EQ(com.result(), S_OK);
        }
        // Uninitialised: a different model is accepted now.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr))
            CoUninitialize();
    });
    on_new_thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            ComApartment sta;
            // A thread cannot change its model, so this attempt fails and its destructor must not
            // uninitialise.
            EXPECT_EQ(sta.result(), RPC_E_CHANGED_MODE);
        }
        // Still in the thread's own MTA: had the failed one uninitialised,
        // this would start a new one with S_OK.
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(again, S_FALSE);
        if (SUCCEEDED(again))
            CoUninitialize();
        // Balances the thread's first CoInitializeEx; the one above balances the second.
        CoUninitialize();
    });
    on_new_thread([] {
        {
            ComApartment outer;
            ComApartment inner; // S_FALSE counts as success and is balanced too
            EXPECT_EQ(outer.result(), S_OK);
            EXPECT_EQ(inner.result(), S_FALSE);
        }
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_OK needs both apartments to be undone: with one still open, the other model would be
        // refused with RPC_E_CHANGED_MODE.
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr))
            CoUninitialize();
    });
}

TEST(Win32, ScopeExitRunsOnLeavingTheScope)
{
    int runs = 0;
    {
        ScopeExit done([&] { ++runs; });
        // The function must not run when the guard is made, only when the scope ends.
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}
} // namespace
