// The program's compiled-in description of itself, handed to the window shell
// once: its identity, its declared windows, the page's security settings and
// files. Plain data; no Windows headers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidora::shell
{
// Defined in shell/permissions.h and shell/assets.h; the manifest holds them
// by shared pointer so this header does not depend on them.
class PagePermissions;
class EmbeddedAssetTable;

// The window the page lives in.
inline constexpr std::string_view MAIN_WINDOW = "main";

enum class TitleBarStyle
{
    visible, // the shell's default
    transparent,
    overlay,
};

// One declared window. Sizes and positions are logical pixels, multiplied by
// the scale factor of the monitor the window is on. The member defaults are
// the shell's own defaults; a manifest sets what it declares. An empty
// optional is a key left without a value (the shell's behaviour for an absent
// setting applies). The shell acts on the keys that mean something for a
// Win32 window (size, position, frame, layer, visibility, focus); the others
// are read and kept with the declaration but change nothing here.
struct WindowDeclaration
{
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool drag_drop_enabled = true;
    bool focus = true;
    bool focusable = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool no_redirection_bitmap = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool browser_accelerator_keys = true;
    bool use_https_scheme = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    bool general_autofill_enabled = true;
    bool limit_navigations_to_app_bound_domains = false;
    std::string scroll_bar_style = "default";
    std::optional<bool> prevent_overflow;
    std::optional<std::string> user_agent;
    std::optional<std::string> window_classname;
    std::optional<std::string> theme; // "light" or "dark"
    std::optional<std::string> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_effects;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    std::optional<bool> devtools;
    std::optional<std::string> background_color;
    std::optional<std::string> background_throttling;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    std::optional<std::string> profile_identifier;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    std::optional<std::string> on_new_window;
};

struct PackageIdentity
{
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
};

struct SemanticVersion
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

struct PackageInfo
{
    std::string product_name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct SecuritySettings
{
    std::optional<std::string> content_security_policy; // none: served without one
    bool freeze_prototype = false;
    bool isolation_page = false;
    bool asset_protocol = false; // a protocol that serves arbitrary local files
};

struct BuildSettings
{
    std::string frontend_dist;          // relative to the manifest's sources
    std::optional<std::string> dev_url; // development builds only; never contacted otherwise
};

struct RgbaImage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes, rows top-down
};

// The program's compiled-in description of itself, handed to the shell once.
struct AppManifest
{
    PackageIdentity identity;
    std::vector<WindowDeclaration> windows;
    SecuritySettings security;
    bool global_script_api = false;  // the page brings its own client code
    bool declared_tray_icon = false; // the tray is built in code
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    PackageInfo package;
    std::optional<RgbaImage> default_window_icon;
    std::shared_ptr<const PagePermissions> permissions;
    std::shared_ptr<const EmbeddedAssetTable> assets;
};
} // namespace tidora::shell
