#include "manifest/manifest.h"

#include <memory>
#include <utility>

#include "manifest/identity.h"
#include "shell/permissions.h"

namespace tidora::manifest
{
shell::PackageIdentity package_identity()
{
    return {
        .product_name = TIDORA_PRODUCT_NAME,
        .version = TIDORA_VERSION_TEXT,
        .identifier = TIDORA_IDENTIFIER,
        .package_name = TIDORA_PACKAGE_NAME,
        .authors = TIDORA_AUTHORS,
        .description = "把常用文件夹留在桌面上、随手可开的面板",
    };
}

shell::WindowDeclaration main_window_declaration()
{
    shell::WindowDeclaration w;
    w.label = std::string(shell::MAIN_WINDOW);
    w.create = true;
    w.url = "index.html";
    w.title = TIDORA_PRODUCT_NAME;
    w.width = 476;
    w.height = 680;
    w.min_width = 320;
    w.min_height = 260;
    // Hidden until the page or the tray shows it.
    w.visible = false;
    // The page draws its own header and frame over the acrylic backdrop.
    w.decorations = false;
    w.transparent = true;
    w.shadow = false;
    // A hidden window comes back only through the tray or a second start.
    w.skip_taskbar = true;
    // Resizing is switched at run time from the lock.
    w.resizable = true;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.drag_drop_enabled = true;
    w.focus = true;
    w.focusable = true;
    w.center = false;
    w.fullscreen = false;
    w.maximized = false;
    // The layer is set at run time by the window mode.
    w.always_on_top = false;
    w.always_on_bottom = false;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.no_redirection_bitmap = false;
    w.hidden_title = false;
    w.accept_first_mouse = false;
    w.title_bar_style = shell::TitleBarStyle::visible;
    w.incognito = false;
    w.zoom_hotkeys_enabled = false;
    w.browser_extensions_enabled = false;
    w.browser_accelerator_keys = true;
    // The page's origin uses the plain http form.
    w.use_https_scheme = false;
    w.allow_link_preview = true;
    w.disable_input_accessory_view = false;
    w.general_autofill_enabled = true;
    w.limit_navigations_to_app_bound_domains = false;
    w.scroll_bar_style = "default";
    return w;
}

shell::AppManifest build_app_context(shell::EmbeddedAssetTable assets)
{
    shell::AppManifest m;
    m.identity = package_identity();
    m.windows.push_back(main_window_declaration());
    m.security = shell::SecuritySettings{};
    m.global_script_api = false;
    m.declared_tray_icon = false;
    m.build.frontend_dist = "../dist";
    m.build.dev_url = "http://localhost:1420";
    m.bundle_icons = {"icons/icon.png", "icons/icon.ico"};
    m.package = {
        .product_name = m.identity.product_name,
        .version = {TIDORA_VERSION_MAJOR, TIDORA_VERSION_MINOR, TIDORA_VERSION_PATCH},
        .authors = m.identity.authors,
        .description = m.identity.description,
        .package_name = m.identity.package_name,
    };
    m.default_window_icon = load_window_icon(GetModuleHandleW(nullptr));
    m.permissions = std::make_shared<const shell::PagePermissions>(shell::page_permissions());
    m.assets = std::make_shared<const shell::EmbeddedAssetTable>(std::move(assets));
    return m;
}
} // namespace tidora::manifest
