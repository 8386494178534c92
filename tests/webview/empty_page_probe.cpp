// Tidora.exe's start-up with the WebView2 host and a page table without any
// file, so that every request of the page is answered "not found".
#include <windows.h>

#include "lib/frontend.h"
#include "shell/webview.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace tidora;
    lib::run(lib::Frontend{shell::make_webview2_host, [] { return shell::EmbeddedAssetTable{}; }});
}
