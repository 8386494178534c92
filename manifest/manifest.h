// The program's compiled-in description of itself: its identity, the
// declaration of window "main", the default window icon and the page's files
// (the table is generated from the page folder at build time). Start-up calls
// build_app_context once, on the main thread, before the event loop.
#pragma once

#include <windows.h>

#include <optional>

#include "shell/app_manifest.h"
#include "shell/assets.h"

namespace tidora::manifest
{
inline constexpr int WINDOW_ICON_RESOURCE = 32512;

shell::PackageIdentity package_identity();

// The declaration of window "main", the only declared window.
shell::WindowDeclaration main_window_declaration();

// The page's files, compressed, as the build embedded them.
shell::EmbeddedAssetTable embedded_assets();

// Icon resource `id` of `module` at the system's large icon size, as RGBA;
// none when it cannot be loaded or converted.
std::optional<shell::RgbaImage> load_window_icon(HMODULE module, int id = WINDOW_ICON_RESOURCE);

// The complete manifest, the table moved into it. Reads only constants and
// the executable's own icon resource.
shell::AppManifest build_app_context(shell::EmbeddedAssetTable assets);
} // namespace tidora::manifest
