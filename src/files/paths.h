// Path rules worked out on the text alone, by the Windows path grammar: drive
// letters, UNC shares, the extended-length (\\?\) and device (\\.\) forms,
// both separators ("/" is no separator after \\?\). Pure functions, no system
// calls; the Win32 half of the module gathers facts and applies them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tidora::files
{
// Length of the prefix that starts the path (C:, \\server\share, \\?\C:,
// \\?\UNC\server\share, \\?\name, \\.\name); 0 when there is none.
std::size_t path_prefix_length(std::wstring_view path) noexcept;

// The prefix as written, lower-cased (UTF-8); none without a prefix. So C: and
// c: give one key, \\?\C: and C: two.
std::optional<std::string> path_prefix_key(std::wstring_view path);

// The last component, trailing separators and "." steps ignored; none when it
// is "..", or the path is only a prefix or root (C:\, \\server\share).
std::optional<std::wstring_view> path_name(std::wstring_view path) noexcept;

// The path with its last component removed (C:\a\b -> C:\a, C:\a -> C:\,
// a -> ""); none when there is no component to remove (a drive root).
std::optional<std::wstring_view> path_parent(std::wstring_view path) noexcept;

// A name split at its last dot: report.docx -> report + docx, archive.tar.gz
// -> archive.tar + gz, a. -> a + "". No dot, or a dot only in front (.env):
// the whole name is the stem and there is no extension.
struct NameParts
{
    std::wstring_view stem;
    std::optional<std::wstring_view> extension;
};
NameParts split_name(std::wstring_view name) noexcept;

// Destination name candidates: 0 is the name itself, 1..999 are
// "stem (i).ext" or "stem (i)".
inline constexpr int TARGET_NAME_CANDIDATES = 1000;
std::wstring target_name_candidate(std::wstring_view name, int index);

// The extended-length form of a fully qualified path (\\?\C:\..., or
// \\?\UNC\server\share\...), so that a system call reaches exactly the item
// the text names: "/" becomes "\", runs of separators one, "." and ".." steps
// are resolved on the text (never above the root) and trailing separators go,
// while a name's trailing dots and blanks, which the plain form strips, stay.
// A \\?\ path is taken as it stands; \\.\ becomes \\?\. None for a path
// that is not fully qualified: relative, drive-relative (C:x) or rooted (\x).
std::optional<std::wstring> extended_path(std::wstring_view path);
// The most characters a path may have for the system (its counted strings
// hold 65,535 bytes); the extended form must stay within it.
inline constexpr std::size_t LONGEST_PATH = 32767;
// The plain form of an extended-length path, for texts a user reads:
// \\?\C:\a -> C:\a, \\?\UNC\s\h -> \\s\h; any other text as it stands.
std::wstring plain_path(std::wstring_view path);
// A name as the plain path rules read it: its trailing dots and blanks
// dropped (report.txt. -> report.txt); empty for a name of nothing else
// (".", "..", ". ."), which names the folder it is in or one above.
std::wstring_view plain_name(std::wstring_view name) noexcept;
// The plain path rules read the name as a device, whatever the folder: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9 in any letter case,
// also with an extension or blanks before it (nul.txt, "Aux ", LPT1 .log).
bool is_device_name(std::wstring_view name) noexcept;
// The plain form of this extended-length path names the same item: no
// component ends in a dot or a blank (which the plain form strips) and none
// is a device name (CON, NUL, COM1, LPT1.txt, ...) that it would open instead.
// The shell's calls take only the plain form.
bool plain_form_is_exact(std::wstring_view extended) noexcept;

// Same length and equal, with only A-Z and a-z matched regardless of case.
bool same_path_text(std::string_view a, std::string_view b) noexcept;
// `path` is `ancestor` or lies below it, compared like same_path_text; both
// are canonical texts (no "." or ".." steps, no doubled separators).
bool path_within(std::wstring_view path, std::wstring_view ancestor) noexcept;

// One command-line argument quoted by the rules the C runtime and
// CommandLineToArgvW read back: quotes when empty or holding a blank or tab,
// backslashes doubled only before a quote.
std::wstring quote_argument(std::wstring_view argument);
} // namespace tidora::files
