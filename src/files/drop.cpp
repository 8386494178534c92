// Dropping files into a folder: move, copy or link each source, never
// replacing anything that exists.
#include <utility>

#include "files/files.h"
#include "files/item_ops.h"
#include "win32/win32.h"

namespace tidora::files
{
namespace
{
using detail::final_path;
using detail::is_directory;
using detail::item_attributes;

constexpr std::string_view NO_FREE_NAME = "没有可用的名称";
constexpr std::string_view INTO_ITSELF = "不能将文件夹放入其自身或其子文件夹";
constexpr std::string_view LOOPING_LINK = "文件夹内的链接会导致循环复制: {}";
constexpr std::string_view LEFT_IN_TARGET = "{}；已复制的部分留在 {}";

// The destination existed by the time of the write: another name is due.
bool race_lost(DWORD error) noexcept
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

struct Candidate
{
    std::wstring path;
    int index = 0;
};

// The first candidate from `first` on whose name nothing exists yet.
std::optional<Candidate> free_candidate(std::wstring_view folder, std::wstring_view name, int first)
{
    for (int i = first; i < TARGET_NAME_CANDIDATES; ++i)
    {
        std::wstring path = join_entry_path(folder, target_name_candidate(name, i));
        if (!detail::name_taken(path))
            return Candidate{std::move(path), i};
    }
    return std::nullopt;
}

bool copy_file_fail_if_exists(const std::wstring& source, const std::wstring& destination)
{
    return CopyFileExW(detail::system_form(source).c_str(), detail::system_form(destination).c_str(), nullptr, nullptr,
                       nullptr, COPY_FILE_FAIL_IF_EXISTS) != FALSE;
}

std::optional<std::string> copy_file(const std::wstring& source, const std::wstring& destination)
{
    if (copy_file_fail_if_exists(source, destination))
        return std::nullopt;
    return "复制文件失败: " + win32::last_error_text();
}

// The walk of a folder tree that the copy makes, or its dry run. It refuses a
// folder reached through a link that holds a folder on the way down, or the
// guarded folder (the copy's destination; the target folder of a drop): the
// copy would read what it writes and never end. Plain sub-folders need no
// test: one of them can hold such a folder only when the folder above does.
class TreeWalk
{
  public:
    TreeWalk(bool write, std::wstring guarded, std::vector<detail::CopiedItem>* copied = nullptr)
        : write_(write), guarded_(std::move(guarded)), copied_(copied)
    {
    }

    // A file, or a folder (links followed) with its entries.
    std::optional<std::string> item(const std::wstring& source, const std::wstring& destination)
    {
        const auto attributes = item_attributes(source);
        if (attributes && is_directory(*attributes))
            return folder(source, destination, final_path(source).value_or(source), true);
        return write_ ? copy_file(source, destination) : std::nullopt;
    }

    std::optional<std::string> folder(const std::wstring& source, const std::wstring& destination,
                                      const std::wstring& location, bool through_link)
    {
        if (through_link)
        {
            if (path_within(guarded_, location))
                return chain_.empty() ? std::string(INTO_ITSELF)
                                      : text::format(LOOPING_LINK, {text::utf16_to_utf8(plain_path(source))});
            for (const std::wstring& above : chain_)
                if (path_within(above, location))
                    return text::format(LOOPING_LINK, {text::utf16_to_utf8(plain_path(source))});
        }
        if (write_)
            if (const DWORD failed = win32::create_folder_all(detail::system_form(destination)); failed != 0)
                return "创建目录失败: " + win32::os_error_text(failed);

        chain_.push_back(location);
        std::optional<std::string> failure;
        const DWORD listed = detail::for_each_entry(source, [&](const WIN32_FIND_DATAW& entry) {
            const std::wstring child = join_entry_path(source, entry.cFileName);
            const std::wstring child_destination = write_ ? join_entry_path(destination, entry.cFileName) : L"";
            const DWORD attributes = entry.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            {
                const bool link = detail::is_link_entry(attributes, entry.dwReserved0);
                // What a link leads to is copied, but only the link is the
                // source's own.
                auto* const copied = std::exchange(copied_, link ? nullptr : copied_);
                failure = item(child, child_destination);
                copied_ = copied;
                if (!failure && link)
                    record(child, attributes, true);
            }
            else if (is_directory(attributes))
                failure = folder(child, child_destination, join_entry_path(location, entry.cFileName), false);
            else if (write_)
            {
                failure = copy_file(child, child_destination);
                if (!failure)
                    record(child, attributes, false);
            }
            return !failure;
        });
        chain_.pop_back();
        if (listed != 0)
            return "读取源目录失败: " + win32::os_error_text(listed);
        if (!failure)
            record(source, FILE_ATTRIBUTE_DIRECTORY, false);
        return failure;
    }

  private:
    void record(const std::wstring& path, DWORD attributes, bool link)
    {
        if (write_ && copied_)
            copied_->push_back({path, attributes, link});
    }

    bool write_;
    std::wstring guarded_;
    std::vector<detail::CopiedItem>* copied_;
    std::vector<std::wstring> chain_; // final paths of the folders on the way down
};

// Where a copy went (when it got that far) and how it failed.
struct CopyOutcome
{
    std::optional<std::wstring> destination;
    std::optional<std::string> failure;
};

// Copies the source to the first free name from `first` on. The name is taken
// by the first write (the folder's creation, the file copy), which fails when
// something appeared there meanwhile; the next free name is then tried.
CopyOutcome copy_to_free_name(const std::wstring& source, bool is_folder, std::wstring_view folder,
                              std::wstring_view name, int first, std::vector<detail::CopiedItem>* copied = nullptr)
{
    for (;;)
    {
        auto candidate = free_candidate(folder, name, first);
        if (!candidate)
            return {std::nullopt, std::string(NO_FREE_NAME)};
        first = candidate->index + 1;
        if (is_folder)
        {
            if (!CreateDirectoryW(detail::system_form(candidate->path).c_str(), nullptr))
            {
                const DWORD error = GetLastError();
                if (race_lost(error))
                    continue;
                return {std::nullopt, "创建目录失败: " + win32::os_error_text(error)};
            }
            const Status done = detail::copy_tree(source, candidate->path, copied);
            return {candidate->path, done ? std::nullopt : std::optional(done.error())};
        }
        if (copy_file_fail_if_exists(source, candidate->path))
            return {candidate->path, std::nullopt};
        const DWORD error = GetLastError();
        if (!race_lost(error))
            return {candidate->path, "复制文件失败: " + win32::os_error_text(error)};
    }
}

// The facts of one source that the operations need.
struct Source
{
    const std::wstring& path; // extended-length form
    std::wstring_view name;
    bool is_folder;
    std::wstring location; // final path, or the path as passed
};

struct Target
{
    const std::wstring& path;   // extended-length form
    const std::wstring& passed; // as the page wrote it
    std::wstring location;
    std::string text; // canonical text for same_path
};

std::optional<std::string> dry_run(const Source& source, const Target& target)
{
    TreeWalk walk(false, target.location);
    return walk.folder(source.path, L"", source.location, true);
}

std::optional<std::string> copy_source(const Source& source, const Target& target)
{
    if (source.is_folder)
        if (auto refused = dry_run(source, target))
            return refused;
    return copy_to_free_name(source.path, source.is_folder, target.path, source.name, 0).failure;
}

std::optional<std::string> move_source(const Source& source, const Target& target)
{
    if (source.is_folder && path_within(target.location, source.location))
        return std::string(INTO_ITSELF);
    int first = 0;
    for (;;)
    {
        const auto candidate = free_candidate(target.path, source.name, first);
        if (!candidate)
            return std::string(NO_FREE_NAME);
        // Without MOVEFILE_REPLACE_EXISTING: an item that appeared at the
        // name since the check is never replaced.
        if (MoveFileExW(source.path.c_str(), detail::system_form(candidate->path).c_str(), 0))
            return std::nullopt;
        if (!race_lost(GetLastError()))
        {
            first = candidate->index;
            break; // another volume, in use, denied: the copy decides
        }
        first = candidate->index + 1;
    }

    if (source.is_folder)
        if (auto refused = dry_run(source, target))
            return refused;
    // The clean-up deletes only what the copy took, never what a fresh look
    // at the source would find: an item added meanwhile stays. A source that
    // is itself a link goes as a link.
    std::vector<detail::CopiedItem> taken;
    const auto link = source.is_folder ? detail::link_attributes(source.path) : std::nullopt;
    const CopyOutcome copied = copy_to_free_name(source.path, source.is_folder, target.path, source.name, first,
                                                 source.is_folder && !link ? &taken : nullptr);
    if (copied.failure)
    {
        // The source stays whole; say where the unfinished copy lies.
        if (copied.destination && detail::name_taken(*copied.destination))
            return text::format(LEFT_IN_TARGET,
                                {*copied.failure, text::utf16_to_utf8(plain_path(*copied.destination))});
        return copied.failure;
    }
    if (detail::after_move_copy)
        detail::after_move_copy();
    if (source.is_folder)
    {
        if (link)
            taken = {{source.path, *link, true}};
        if (const DWORD failed = detail::remove_copied(taken); failed != 0)
            return "清理源目录失败: " + win32::os_error_text(failed);
    }
    else if (!DeleteFileW(source.path.c_str()))
        return "清理源文件失败: " + win32::last_error_text();
    return std::nullopt;
}

std::optional<std::string> link_source(const Source& source, const Target& target)
{
    // The link stores the plain form, in which "victim." is "victim": such a
    // source is refused before anything is written.
    if (!plain_form_is_exact(source.path))
        return win32::os_error_text(ERROR_INVALID_NAME);
    const std::wstring link_name = std::wstring(split_name(source.name).stem) + L".lnk";
    int first = 0;
    for (;;)
    {
        const auto candidate = free_candidate(target.path, link_name, first);
        if (!candidate)
            return std::string(NO_FREE_NAME);
        first = candidate->index + 1;
        // The name is taken with an empty file first, so that nothing which
        // appears there meanwhile is overwritten by the link's save.
        win32::UniqueHandle claim(CreateFileW(candidate->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!claim && race_lost(GetLastError()))
            continue;
        const bool claimed = static_cast<bool>(claim);
        claim.reset();
        const Status written = create_shortcut(source.path, candidate->path);
        if (written)
            return std::nullopt;
        if (claimed)
            DeleteFileW(candidate->path.c_str()); // only the empty claim, never a link
        return written.error();
    }
}

enum class Outcome
{
    succeeded,
    skipped,
    failed,
};

Outcome drop_source(const std::string& passed, const Target& target, config::DropMode mode, std::string& message)
{
    const auto written = text::utf8_to_wide(passed);
    const Result<std::wstring> path =
        written ? detail::system_path(std::wstring_view(*written)) : Result<std::wstring>(fail(written.error()));
    const auto attributes = path ? item_attributes(*path) : std::nullopt;
    if (!attributes)
    {
        message = text::format("找不到文件: {}", {passed});
        return Outcome::failed;
    }
    std::wstring location = final_path(*path).value_or(*path);
    if (same_path_text(text::utf16_to_utf8(location), target.text))
        return Outcome::skipped;
    if (mode != config::DropMode::shortcut)
    {
        const auto parent = path_parent(*written);
        if (parent && same_path_text(detail::canonical_text(std::wstring(*parent)), target.text))
            return Outcome::skipped;
    }
    // Name and parent from the text as written: "C:\a\.." has no name.
    const auto name = path_name(*written);
    if (!name)
    {
        message = text::format("无效文件名: {}", {passed});
        return Outcome::failed;
    }

    const Source source{*path, *name, is_directory(*attributes), std::move(location)};
    std::optional<std::string> failure;
    switch (mode)
    {
    case config::DropMode::smart:
        failure = path_prefix_key(*written) == path_prefix_key(target.passed) ? move_source(source, target)
                                                                              : copy_source(source, target);
        break;
    case config::DropMode::move:
        failure = move_source(source, target);
        break;
    case config::DropMode::copy:
        failure = copy_source(source, target);
        break;
    case config::DropMode::shortcut:
        failure = link_source(source, target);
        break;
    }
    if (!failure)
        return Outcome::succeeded;
    message = text::format("{}: {}", {text::utf16_to_utf8(*name), *failure});
    return Outcome::failed;
}
} // namespace

Result<DropResult> drop_files(const std::vector<std::string>& sources, std::string_view target_dir,
                              config::DropMode mode)
{
    const auto target_written = text::utf8_to_wide(target_dir);
    const Result<std::wstring> target_path = target_written ? detail::system_path(std::wstring_view(*target_written))
                                                            : Result<std::wstring>(fail(target_written.error()));
    const auto attributes = target_path ? item_attributes(*target_path) : std::nullopt;
    if (!attributes || !is_directory(*attributes))
        return fail(text::format("目标文件夹不存在: {}", {target_dir}));
    Target target{*target_path, *target_written, final_path(*target_path).value_or(*target_path), {}};
    target.text = text::utf16_to_utf8(target.location);

    DropResult result;
    for (const std::string& source : sources)
    {
        std::string message;
        switch (drop_source(source, target, mode, message))
        {
        case Outcome::succeeded:
            ++result.succeeded;
            break;
        case Outcome::skipped:
            ++result.skipped;
            break;
        case Outcome::failed:
            result.errors.push_back(std::move(message));
            break;
        }
    }
    return result;
}

std::string drop_result_to_json(const DropResult& result)
{
    std::string out = "{\"succeeded\":" + std::to_string(result.succeeded) +
                      ",\"skipped\":" + std::to_string(result.skipped) + ",\"errors\":[";
    for (std::size_t i = 0; i < result.errors.size(); ++i)
    {
        if (i > 0)
            out += ',';
        config::append_json_string(out, result.errors[i]);
    }
    out += "]}";
    return out;
}

std::optional<std::wstring> unique_target_path(std::wstring_view folder, std::wstring_view name)
{
    auto candidate = free_candidate(folder, name, 0);
    if (!candidate)
        return std::nullopt;
    return std::move(candidate->path);
}

std::function<void()> detail::after_move_copy;

Status copy_recursive(std::wstring_view source, std::wstring_view destination)
{
    return detail::copy_tree(source, destination, nullptr);
}

Status detail::copy_tree(std::wstring_view source, std::wstring_view destination, std::vector<CopiedItem>* copied)
{
    const std::wstring from = system_form(source);
    const std::wstring to = system_form(destination);
    const auto attributes = item_attributes(from);
    if (!attributes || !is_directory(*attributes))
    {
        if (auto failed = copy_file(from, to))
            return fail(std::move(*failed));
        return success();
    }
    if (const DWORD failed = win32::create_folder_all(to); failed != 0)
        return fail("创建目录失败: " + win32::os_error_text(failed));
    TreeWalk walk(true, final_path(to).value_or(to), copied);
    if (auto failed = walk.folder(from, to, final_path(from).value_or(from), true))
        return fail(std::move(*failed));
    return success();
}

bool same_path(std::wstring_view a, std::wstring_view b)
{
    return same_path_text(detail::canonical_text(std::wstring(a)), detail::canonical_text(std::wstring(b)));
}

Status create_shortcut(std::wstring_view target, std::wstring_view link_file)
{
    // The link names its target as a user reads it; the file itself is
    // written exactly where the claim was made.
    const std::wstring shown = plain_path(target);
    const auto parent = path_parent(shown);
    return win32::create_shortcut(shown, link_file, parent ? *parent : std::wstring_view());
}
} // namespace tidora::files
