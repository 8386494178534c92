/*
 * Checks the arguments, then fills a Frontend with a host factory and an asset source and hands it
 * to lib::run. A bad command line ends the process with code 2 before anything starts. The wanted
 * port travels by value into the factory, and the port really bound comes back through
 * on_listening, which prints the address.
 */
#include "preview/preview.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "lib/frontend.h"
#include "shell/webview.h"

namespace tidora::preview
{
namespace
{
constexpr std::string_view USAGE = "usage: tidora-preview [--port N]   (N from 0 to 65535; 0 picks a free port)\n";

// Unbuffered, so a reader of the pipe sees the line at once.
void write_to(DWORD which, std::string_view text) noexcept
{
    HANDLE out = GetStdHandle(which);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE)
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// At most five digits, so the value stays at or below 99999 and cannot overflow; 65536 is then
// refused by the range check. Signs, blanks and empty text give nullopt, while "00080" gives 80.
std::optional<std::uint16_t> parse_port(std::wstring_view text) noexcept
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}
} // namespace

void run_preview(int argc, wchar_t** argv, std::function<shell::EmbeddedAssetTable()> assets)
{
    std::uint16_t port = 0;
    if (argc == 3 && std::wstring_view(argv[1]) == L"--port" && parse_port(argv[2]))
        port = *parse_port(argv[2]);
    else if (argc != 1)
    {
        write_to(STD_ERROR_HANDLE, USAGE);
        ExitProcess(2);
    }
    lib::Frontend frontend;
    frontend.make_host = [port] {
        shell::LoopbackOptions options;
        options.port = port;
        options.on_listening = [](std::uint16_t listening) {
            write_to(STD_OUTPUT_HANDLE, "preview: http://127.0.0.1:" + std::to_string(listening) + "/\n");
        };
        return shell::make_loopback_host(std::move(options));
    };
    frontend.assets = std::move(assets);
    lib::run(frontend);
}
} // namespace tidora::preview
