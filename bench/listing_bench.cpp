// list_folder (enumeration, icons from a warm cache, sort, JSON into the
// answer memory a channel keeps, as the command answers) against a bare
// FindFirstFileExW loop over the same folder, in one run.
//   listing_bench [files=10000] [extensions=50] [folders=100] [rounds=21]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/files.h"
#include "shell/call.h"
#include "shell/webview.h"
#include "win32/win32.h"

namespace
{
using namespace tidora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. The list must not be
// empty; main guarantees that by running at least one round. With 21 samples the result is v[10];
// an even count gives the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The baseline: walks the folder with the basic info level, which leaves out short names, and
// large fetches. It reads the first character of each name so that every entry is touched, and its
// count includes the "." and ".." entries.
std::size_t bare_loop(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    win32::UniqueFind find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::size_t n = 0;
    // FindFirstFileExW has already filled data with the first entry, so the body has to run once
    // before FindNextFileW overwrites it.
    if (find)
        do
            n += data.cFileName[0] != 0;
        while (FindNextFileW(find.get(), &data));
    return n;
}

// The fallback applies only when the argument is absent. Text that is not a number reads as 0
// through atoi.
int arg(int argc, char** argv, int i, int fallback)
{
    return argc > i ? std::atoi(argv[i]) : fallback;
}
} // namespace

int main(int argc, char** argv)
{
    const int file_count = arg(argc, argv, 1, 10000);
    const int extension_count = arg(argc, argv, 2, 50);
    const int folder_count = arg(argc, argv, 3, 100);
    const int rounds = std::max(1, arg(argc, argv, 4, 21));

    // Declared before the cache and the watcher, so it is destroyed after both.
    win32::ComApartment com;
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path root = fs::path(base) / (L"tidora-listing-bench-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(root);

    // Distinct icon keys of everything generated, printed beside the number of extractions so the
    // two can be compared.
    std::set<std::string> keys;
    auto start = Clock::now();
    for (int i = 0; i < folder_count; ++i)
    {
        const fs::path p = root / (L"Folder " + std::to_wstring(i));
        fs::create_directory(p);
        keys.insert(icon::icon_key(p.wstring(), true));
    }
    for (int i = 0; i < file_count; ++i)
    {
        // Extensions repeat in a cycle: with 50 of them, file 57 ends in .x7, and 10000 files give
        // 200 per extension.
        const fs::path p = root / (L"File " + std::to_wstring(i) + L".x" + std::to_wstring(i % extension_count));
        // Creates an empty file; the handle closes at the end of each iteration, so none is still
        // open when the listing is timed.
        win32::UniqueHandle h(
            CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        keys.insert(icon::icon_key(p.wstring(), false));
    }
    std::printf("generated %d files over %d extensions and %d folders in %.0f ms\n", file_count, extension_count,
                folder_count, ms_since(start));

    // Both spellings of the path are made here, outside the timed sections, so neither side pays
    // for the conversion.
    const std::string folder = text::utf16_to_utf8(root.wstring());
    const std::wstring wide_folder = root.wstring();
    icon::IconCache cache;
    watcher::FolderWatcher watcher;
    // Events from the watcher are discarded; list_folder just needs something to call.
    const watcher::EmitFn emit = [](std::string_view, std::string) {};
    std::size_t json_size = 0;
    shell::AnswerBuffer answers;
    // One whole command: list, write the JSON into the kept memory, hand that memory back. The
    // items are freed before it returns, so a caller's time includes their destruction.
    auto list_once = [&] {
        const auto items = files::list_folder(watcher, emit, cache, folder, config::SortMode::name);
        if (!items)
        {
            std::printf("listing failed: %s\n", items.error().c_str());
            std::exit(1);
        }
        // take() and give_back() form a pair: the string goes back after each call, so a later
        // call can write into memory that is already allocated.
        std::string answer = files::file_items_to_json(*items, answers.take());
        json_size = answer.size();
        answers.give_back(std::move(answer));
        return items->size();
    };

    // Has to be the first listing, as it fills the empty cache that the later rounds rely on.
    start = Clock::now();
    const std::size_t listed = list_once();
    const double cold = ms_since(start);
    std::printf("cold cache: %.1f ms for %zu items, %zu icon extractions, %zu distinct icon keys, JSON %zu bytes\n",
                cold, listed, cache.extraction_count(), keys.size(), json_size);

    // The split, in the same rounds: the listing without its JSON, the JSON
    // into the kept answer memory (as the command writes it) and into a fresh
    // buffer, and what touching a fresh block of the answer's size costs
    // alone (allocated, filled, freed). Then the product host's share after
    // the command: the answer wrapped in its message, and the message as the
    // UTF-16 text PostWebMessageAsJson takes, into the host's kept memory and
    // into a fresh string.
    std::vector<double> warm, bare, read, json, json_fresh, fresh, wrap, wide, wide_fresh;
    // Lives outside the loop so that its capacity carries over from round to round; that is what
    // makes the conversion below the kept-memory case.
    std::vector<wchar_t> post_text;
    // Every variant runs once per round, so a slow phase of the machine falls on all of them and
    // not on one side of the ratio.
    for (int r = 0; r < rounds; ++r)
    {
        start = Clock::now();
        const std::size_t n = bare_loop(wide_folder);
        bare.push_back(ms_since(start));
        start = Clock::now();
        list_once();
        warm.push_back(ms_since(start));
        // The bare loop also counts "." and "..": 10000 files and 100 folders list as 10100 items
        // against 10102 entries.
        if (n != listed + 2)
            std::printf("warning: bare loop saw %zu entries\n", n);
        start = Clock::now();
        auto items = files::read_folder_items(folder, config::SortMode::name, cache);
        read.push_back(ms_since(start));
        start = Clock::now();
        std::string answer = files::file_items_to_json(*items, answers.take());
        json.push_back(ms_since(start));
        start = Clock::now();
        // The answer is moved into the message here, so it is the message that goes back to the
        // kept memory further down.
        std::string message = shell::answer_message(r, shell::Answer{true, std::move(answer)});
        wrap.push_back(ms_since(start));
        start = Clock::now();
        (void)text::utf8_to_wide(message, post_text);
        wide.push_back(ms_since(start));
        start = Clock::now();
        (void)text::utf8_to_wide(message);
        wide_fresh.push_back(ms_since(start));
        answers.give_back(std::move(message));
        start = Clock::now();
        const std::string fresh_answer = files::file_items_to_json(*items);
        json_fresh.push_back(ms_since(start));
        start = Clock::now();
        {
            // Reserving first means one allocation and one copy. The inner scope frees the string
            // before the clock is read, so the release is timed too.
            std::string copy;
            copy.reserve(fresh_answer.size());
            copy.append(fresh_answer);
        }
        fresh.push_back(ms_since(start));
    }
    const double w = median(warm), b = median(bare);
    const double w_min = *std::min_element(warm.begin(), warm.end());
    const double b_min = *std::min_element(bare.begin(), bare.end());
    std::printf("warm list_folder + JSON: median %.2f ms, min %.2f ms (%d rounds)\n", w, w_min, rounds);
    std::printf("bare FindFirstFileExW loop: median %.2f ms, min %.2f ms\n", b, b_min);
    std::printf("ratio: %.2f of the medians, %.2f of the minimums (goal <= 1.5)\n", w / b, w_min / b_min);
    std::printf("split (medians): read_folder_items %.2f ms (%.2f over the bare loop), JSON %.2f ms into the kept "
                "answer memory, %.2f ms into a fresh buffer; a fresh block of the answer's %zu bytes, touched once, "
                "costs %.2f ms\n",
                median(read), median(read) - b, median(json), median(json_fresh), json_size, median(fresh));
    std::printf("the host's share (medians): the answer wrapped in its message %.2f ms; the message as UTF-16 %.2f ms "
                "into kept memory, %.2f ms into a fresh string\n",
                median(wrap), median(wide), median(wide_fresh));
    // The same number as after the cold pass means that the warm rounds extracted no icon.
    std::printf("extractions after the warm rounds: %zu\n", cache.extraction_count());

    std::error_code ec;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // end the run with an exception.
    fs::remove_all(root, ec);
    return 0;
}
