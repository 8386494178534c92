// tidora-preview.exe: the real back end (the same start-up as Tidora.exe)
// with the loopback host in place of WebView2, so that a browser on this
// machine shows the page. Prints "preview: http://127.0.0.1:PORT/" once it
// listens. Arguments: none, or "--port N" (0 picks a free port).
#pragma once

#include <functional>

#include "shell/assets.h"

namespace tidora::preview
{
// Parses the arguments, then runs; never returns. `assets` empty: the page
// the build embedded.
[[noreturn]] void run_preview(int argc, wchar_t** argv, std::function<shell::EmbeddedAssetTable()> assets = {});
} // namespace tidora::preview
