// What Tidora.exe and tidora-preview.exe differ in: the web view host and,
// for the preview's tests, the page's files. Everything else of start-up
// (single instance, configuration, commands, tray) is the same.
#pragma once

#include <functional>
#include <memory>

#include "shell/assets.h"
#include "shell/webview_host.h"

namespace tidora::lib
{
struct Frontend
{
    // Made once the single-instance check has passed.
    std::function<std::shared_ptr<shell::WebViewHost>()> make_host;
    // Empty: the page the build embedded from ../dist.
    std::function<shell::EmbeddedAssetTable()> assets;
};

// `run` with this front end; `run()` is the product's (WebView2).
[[noreturn]] void run(const Frontend& frontend);
} // namespace tidora::lib
