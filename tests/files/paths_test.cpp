#include "files/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "win32/win32.h"

#include <shellapi.h>

namespace
{
using namespace tidora::files;

std::string narrow(std::wstring_view w)
{
    return tidora::text::utf16_to_utf8(w);
}

// The quotes keep an empty result apart from no result: the parent of "a.txt" shows as "" while
// the parent of "C:\" shows as none.
std::string shown(const std::optional<std::wstring_view>& v)
{
    return v ? "\"" + narrow(*v) + "\"" : "none";
}

TEST(PathRules, NameParentAndPrefix)
{
    struct Case
    {
        std::wstring path;
        std::optional<std::wstring> name;
        // Found by cutting text, without resolving anything: the parent of "C:\Data\.." is
        // "C:\Data". It is empty, not absent, for a single relative name.
        std::optional<std::wstring> parent;
        // The lower-cased drive, share or device prefix, with its slashes kept as written. It is
        // absent for relative and rooted paths.
        std::optional<std::string> key;
    } cases[] = {
        {L"C:\\Data\\report.docx", L"report.docx", L"C:\\Data", "c:"},
        {L"C:\\Data\\", L"Data", L"C:\\", "c:"},
        {L"C:\\Data\\\\b.txt", L"b.txt", L"C:\\Data", "c:"},
        {L"c:/Data/b.txt", L"b.txt", L"c:/Data", "c:"},
        {L"C:\\Data\\.", L"Data", L"C:\\", "c:"},
        {L"C:\\Data\\.\\b", L"b", L"C:\\Data", "c:"},
        {L"C:\\Data\\..", std::nullopt, L"C:\\Data", "c:"},
        {L"C:\\", std::nullopt, std::nullopt, "c:"},
        {L"C:", std::nullopt, std::nullopt, "c:"},
        {L"D:relative", L"relative", L"D:", "d:"},
        {L"\\\\server\\share\\dir\\f.txt", L"f.txt", L"\\\\server\\share\\dir", "\\\\server\\share"},
        {L"\\\\Server\\Share\\f.txt", L"f.txt", L"\\\\Server\\Share\\", "\\\\server\\share"},
        {L"\\\\server\\share", std::nullopt, std::nullopt, "\\\\server\\share"},
        {L"\\\\server\\share\\", std::nullopt, std::nullopt, "\\\\server\\share"},
        {L"//server/share/f.txt", L"f.txt", L"//server/share/", "//server/share"},
        {L"\\\\server", L"server", L"\\", std::nullopt}, // no share: not a prefix
        {L"\\\\?\\C:\\Data\\f.txt", L"f.txt", L"\\\\?\\C:\\Data", "\\\\?\\c:"},
        {L"\\\\?\\C:\\", std::nullopt, std::nullopt, "\\\\?\\c:"},
        {L"\\\\?\\C:\\a/b", L"a/b", L"\\\\?\\C:\\", "\\\\?\\c:"}, // "/" is no separator here
        {L"\\\\?\\C:\\a\\.", std::nullopt, L"\\\\?\\C:\\a", "\\\\?\\c:"},
        {L"\\\\?\\UNC\\server\\share\\f", L"f", L"\\\\?\\UNC\\server\\share\\", "\\\\?\\unc\\server\\share"},
        {L"\\\\?\\Volume{1234}\\f", L"f", L"\\\\?\\Volume{1234}\\", "\\\\?\\volume{1234}"},
        {L"\\\\.\\COM1", std::nullopt, std::nullopt, "\\\\.\\com1"},
        {L"\\\\.\\pipe\\x", L"x", L"\\\\.\\pipe\\", "\\\\.\\pipe"},
        {L"\\Windows\\f", L"f", L"\\Windows", std::nullopt},
        {L"\\", std::nullopt, std::nullopt, std::nullopt},
        {L"a.txt", L"a.txt", L"", std::nullopt},
        {L"./a", L"a", L".", std::nullopt},
        {L".", std::nullopt, L"", std::nullopt},
        {L"..", std::nullopt, L"", std::nullopt},
        {L"", std::nullopt, std::nullopt, std::nullopt},
        {L"1:\\x", L"x", L"1:", std::nullopt}, // not a drive letter: "1:" is a component
        {L"C:\\\x6587\x4EF6\\\x00C4.txt", L"\x00C4.txt", L"C:\\\x6587\x4EF6", "c:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(shown(path_name(c.path)), shown(c.name ? std::optional<std::wstring_view>(*c.name) : std::nullopt));
        EXPECT_EQ(shown(path_parent(c.path)),
                  shown(c.parent ? std::optional<std::wstring_view>(*c.parent) : std::nullopt));
        EXPECT_EQ(path_prefix_key(c.path), c.key);
    }
}

// Keys are compared as text, so "C:" and "\\?\C:" differ although both name the same drive, and a
// drive letter is not traced to a share. Two paths without a prefix compare equal because both
// keys are absent.
TEST(PathRules, PrefixKeysCompareAsWritten)
{
    EXPECT_EQ(path_prefix_key(L"C:\\a"), path_prefix_key(L"c:\\b"));
    EXPECT_NE(path_prefix_key(L"C:\\a"), path_prefix_key(L"\\\\?\\C:\\a"));
    EXPECT_NE(path_prefix_key(L"C:\\a"), path_prefix_key(L"D:\\a"));
    EXPECT_NE(path_prefix_key(L"Z:\\a"), path_prefix_key(L"\\\\server\\share\\a"));
    EXPECT_EQ(path_prefix_key(L"relative"), path_prefix_key(L"\\rooted"));
}

TEST(PathRules, StemsExtensionsAndCandidates)
{
    struct Case
    {
        std::wstring name;
        std::wstring stem;
        // Absent and empty differ: "ends." has an empty extension, so its dot comes back in "ends
        // (2).", while "Photos" has none and gains no dot. A dot in first place does not split a
        // name, which keeps ".env" whole.
        std::optional<std::wstring> extension;
        std::wstring second; // candidate 2
    } cases[] = {
        {L"report.docx", L"report", L"docx", L"report (2).docx"},
        {L"archive.tar.gz", L"archive.tar", L"gz", L"archive.tar (2).gz"},
        {L"Notes.old", L"Notes", L"old", L"Notes (2).old"},
        {L"Photos", L"Photos", std::nullopt, L"Photos (2)"},
        {L".env", L".env", std::nullopt, L".env (2)"},
        {L"..env", L".", L"env", L". (2).env"},
        {L"ends.", L"ends", L"", L"ends (2)."},
        {L"..", L"..", std::nullopt, L".. (2)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(narrow(c.name));
        const NameParts parts = split_name(c.name);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension ? std::optional<std::wstring>(*parts.extension) : std::nullopt, c.extension);
        // Candidate 0 is the unchanged name; from 2 on, the number goes between stem and
        // extension.
        EXPECT_EQ(target_name_candidate(c.name, 0), c.name);
        EXPECT_EQ(target_name_candidate(c.name, 2), c.second);
    }
    // Counting from 0, 999 is the last of the 1000 candidates.
    EXPECT_EQ(target_name_candidate(L"a.txt", 999), L"a (999).txt");
    EXPECT_EQ(TARGET_NAME_CANDIDATES, 1000);
}

// Separators, trailing backslashes and non-ASCII case all count as differences here, unlike in the
// prefix keys and the listing order, so this test is stricter than the file system.
TEST(PathRules, SamePathTextFoldsOnlyAsciiLetters)
{
    EXPECT_TRUE(same_path_text("C:\\Data\\Report.txt", "c:\\data\\report.TXT"));
    EXPECT_FALSE(same_path_text("C:\\Data", "C:\\Data\\"));
    EXPECT_FALSE(same_path_text("C:\\\xC3\x84rger", "C:\\\xC3\xA4rger")); // Ä and ä differ
    EXPECT_FALSE(same_path_text("C:\\a/b", "C:\\a\\b"));
    EXPECT_TRUE(same_path_text("", ""));
}

// A path lies within itself, and letter case is ignored. The match must end at a separator, which
// is why "ab" is not within "a"; a root such as "C:\" already ends in one. An empty folder
// contains nothing.
TEST(PathRules, Within)
{
    EXPECT_TRUE(path_within(L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\a"));
    EXPECT_TRUE(path_within(L"\\\\?\\C:\\A", L"\\\\?\\c:\\a"));
    EXPECT_TRUE(path_within(L"\\\\?\\C:\\a", L"\\\\?\\C:\\"));
    EXPECT_FALSE(path_within(L"\\\\?\\C:\\ab", L"\\\\?\\C:\\a"));
    EXPECT_FALSE(path_within(L"\\\\?\\C:\\a", L"\\\\?\\C:\\a\\b"));
    EXPECT_FALSE(path_within(L"\\\\?\\C:\\a", L""));
}

TEST(PathRules, QuotesArgumentsForTheCommandLine)
{
    // Spaces, tabs or an empty argument call for surrounding quotes. Backslashes are doubled only
    // in front of a quote: in the last row two of them become four, plus one to escape the quote,
    // which makes five. A final backslash is doubled only when a closing quote follows.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"/select,C:\\Data\\a.txt", L"/select,C:\\Data\\a.txt"},
        {L"/select,C:\\My Files\\a b.txt", L"\"/select,C:\\My Files\\a b.txt\""},
        {L"C:\\My Files\\", L"\"C:\\My Files\\\\\""}, // the closing quote stays a quote
        {L"C:\\Data\\", L"C:\\Data\\"},
        {L"tab\there", L"\"tab\there\""},
        {L"", L"\"\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\\"b", L"a\\\\\\\\\\\"b"},
    };
    for (const auto& [argument, quoted] : cases)
    {
        SCOPED_TRACE(narrow(argument));
        EXPECT_EQ(quote_argument(argument), quoted);
        // Read back by the system's own parser, the argument is whole again.
        const std::wstring line = L"explorer.exe " + quoted;
        int count = 0;
        // The parser treats the first word as the program name under simpler rules, so the quoted
        // text must come second. A count of 2 proves that it was not split at its spaces.
        LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(args, nullptr);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(std::wstring(args[1]), argument);
        // The array and its strings are one allocation, so a single LocalFree releases them all.
        LocalFree(args);
    }
}
} // namespace

namespace
{
TEST(PathRules, ExtendedFormReachesExactlyTheNamedItem)
{
    const std::pair<std::wstring, std::optional<std::wstring>> cases[] = {
        {L"C:\\Data\\victim.", L"\\\\?\\C:\\Data\\victim."}, // the dot stays
        {L"C:\\Data\\victim ", L"\\\\?\\C:\\Data\\victim "},
        {L"C:\\Data\\a.\\b", L"\\\\?\\C:\\Data\\a.\\b"},
        {L"c:/Data//b/", L"\\\\?\\c:\\Data\\b"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:/", L"\\\\?\\C:\\"},
        {L"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
        {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},   // never above the root
        {L"C:\\a\\...", L"\\\\?\\C:\\a\\..."}, // three dots are a name
        {L"C:\\a\\CON", L"\\\\?\\C:\\a\\CON"},
        {L"\\\\server\\share\\x.", L"\\\\?\\UNC\\server\\share\\x."},
        {L"//server/share/a/../..", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\?\\C:\\a/b.", L"\\\\?\\C:\\a/b."}, // taken as it stands
        {L"\\\\?\\UNC\\s\\h\\x", L"\\\\?\\UNC\\s\\h\\x"},
        {L"\\\\.\\C:\\x.", L"\\\\?\\C:\\x."},
        // Not fully qualified: read against a current folder.
        {L"x", std::nullopt},
        {L".\\x", std::nullopt},
        {L"..", std::nullopt},
        {L"", std::nullopt},
        {L"C:", std::nullopt},
        {L"C:x", std::nullopt},
        {L"\\x", std::nullopt},
        {L"/x", std::nullopt},
        {L"\\\\server", std::nullopt},
        {L"\\\\server\\", std::nullopt},
    };
    for (const auto& [path, extended] : cases)
    {
        SCOPED_TRACE(narrow(path));
        const auto got = extended_path(path);
        EXPECT_EQ(got ? "\"" + narrow(*got) + "\"" : "none", extended ? "\"" + narrow(*extended) + "\"" : "none");
    }
}

TEST(PathRules, PlainFormAndWhetherItIsExact)
{
    EXPECT_EQ(plain_path(L"\\\\?\\C:\\a"), L"C:\\a");
    EXPECT_EQ(plain_path(L"\\\\?\\UNC\\s\\h\\a"), L"\\\\s\\h\\a");
    EXPECT_EQ(plain_path(L"\\\\?\\Volume{1}\\a"), L"\\\\?\\Volume{1}\\a");
    EXPECT_EQ(plain_path(L"C:\\a"), L"C:\\a");
    const std::pair<std::wstring, bool> cases[] = {
        {L"\\\\?\\C:\\Data\\a.txt", true},      {L"\\\\?\\C:\\", true},
        {L"\\\\?\\C:\\Data\\victim.", false},   {L"\\\\?\\C:\\Data\\victim ", false},
        {L"\\\\?\\C:\\dir.\\a", false},         {L"\\\\?\\C:\\Data\\...", false},
        {L"\\\\?\\C:\\Data\\con", false},       {L"\\\\?\\C:\\Data\\Nul.txt", false},
        {L"\\\\?\\C:\\Data\\LPT1 .log", false}, {L"\\\\?\\C:\\Data\\COM\u00B9", false},
        {L"\\\\?\\C:\\Data\\COM0", true},       {L"\\\\?\\C:\\Data\\console", true},
        {L"\\\\?\\C:\\Data\\aux1", true},       {L"\\\\?\\UNC\\server\\share\\x.y", true},
    };
    for (const auto& [path, exact] : cases)
        EXPECT_EQ(plain_form_is_exact(path), exact) << narrow(path);
}

TEST(PathRules, NameAsThePlainRulesReadIt)
{
    const struct
    {
        std::wstring name;
        std::wstring plain;
        bool device;
    } cases[] = {
        {L"report.txt", L"report.txt", false},
        {L"renamed.", L"renamed", false},
        {L"a. .", L"a", false},
        {L".env", L".env", false},
        {L".", L"", false},
        {L"..", L"", false},
        {L". .", L"", false},
        {L"CON", L"CON", true},
        {L"aux", L"aux", true},
        {L"nul.txt", L"nul.txt", true},
        {L"Aux ", L"Aux", true},
        {L"com1.log", L"com1.log", true},
        {L"LPT9", L"LPT9", true},
        {L"prn .tar.gz", L"prn .tar.gz", true},
        {L"COM\u00B2", L"COM\u00B2", true},
        {L"COM0", L"COM0", false},
        {L"console", L"console", false},
        {L"nul-x.txt", L"nul-x.txt", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(plain_name(c.name), c.plain);
        EXPECT_EQ(is_device_name(plain_name(c.name)), c.device);
    }
}
} // namespace
