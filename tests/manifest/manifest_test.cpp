#include <gtest/gtest.h>

#include <array>

#include "manifest/manifest.h"
#include "shell/assets.h"
#include "shell/permissions.h"

using namespace tidora;

namespace
{
// RGBA of the pixel at (x, y).
std::array<std::uint8_t, 4> pixel(const shell::RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    // Rows follow each other with no padding, four bytes per pixel: at width 32, (3, 2) starts at
    // (2 * 32 + 3) * 4 = 268. Widening y first keeps the product out of 32-bit arithmetic. Nothing
    // is range-checked, so x and y must lie inside the image.
    const std::size_t i = (std::size_t{y} * image.width + x) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

int system_icon_size(int index)
{
    // GetSystemMetrics returns 0 on failure, and 32 is used then. The expected sizes follow the
    // machine's settings, so the tests hold only if load_window_icon picks its size the same way.
    const int value = GetSystemMetrics(index);
    return value < 1 ? 32 : value;
}
} // namespace

TEST(Manifest, PackageIdentity)
{
    const shell::PackageIdentity id = manifest::package_identity();
    EXPECT_EQ(id.product_name, "Tidora");
    EXPECT_EQ(id.version, "0.1.0");
    EXPECT_EQ(id.identifier, "com.tidora.app");
    EXPECT_EQ(id.package_name, "tidora");
    EXPECT_EQ(id.authors, "tidora");
    EXPECT_FALSE(id.description.empty());
    EXPECT_EQ(id.description.find('\n'), std::string::npos);
}

TEST(Manifest, MainWindowDeclaration)
{
    const shell::WindowDeclaration w = manifest::main_window_declaration();
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tidora");
    EXPECT_EQ(w.width, 476);
    EXPECT_EQ(w.height, 680);
    EXPECT_EQ(w.min_width, 320);
    EXPECT_EQ(w.min_height, 260);
    // Hidden, frameless, transparent, no shadow, no taskbar button.
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_TRUE(w.focus && w.focusable);
    EXPECT_FALSE(w.center || w.fullscreen || w.maximized);
    EXPECT_FALSE(w.always_on_top || w.always_on_bottom);
    EXPECT_FALSE(w.visible_on_all_workspaces || w.content_protected || w.no_redirection_bitmap);
    EXPECT_FALSE(w.hidden_title || w.accept_first_mouse || w.incognito);
    EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::visible);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.browser_extensions_enabled);
    EXPECT_TRUE(w.browser_accelerator_keys);
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_TRUE(w.allow_link_preview);
    EXPECT_FALSE(w.disable_input_accessory_view);
    EXPECT_TRUE(w.general_autofill_enabled);
    EXPECT_FALSE(w.limit_navigations_to_app_bound_domains);
    EXPECT_EQ(w.scroll_bar_style, "default");
    // Keys left without a value.
    EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height || w.prevent_overflow || w.devtools);
    EXPECT_FALSE(w.user_agent || w.window_classname || w.theme || w.traffic_light_position || w.tabbing_identifier);
    EXPECT_FALSE(w.additional_browser_args || w.window_effects || w.parent || w.proxy_url || w.background_color);
    EXPECT_FALSE(w.background_throttling || w.data_directory || w.data_store_identifier || w.profile_identifier);
    EXPECT_FALSE(w.activity_name || w.created_by_activity_name || w.requested_by_scene_identifier || w.on_new_window);
}

TEST(Manifest, BuildAppContextAssemblesEverything)
{
    shell::EmbeddedAssetTable assets = manifest::embedded_assets();
    // Counted before the move below, because the moved-from table can no longer be relied on for
    // the comparison near the end.
    const std::size_t files = assets.files().size();
    const shell::AppManifest m = manifest::build_app_context(std::move(assets));

    EXPECT_EQ(m.identity.product_name, "Tidora");
    ASSERT_EQ(m.windows.size(), 1u);
    EXPECT_EQ(m.windows[0].label, "main");
    EXPECT_FALSE(m.security.content_security_policy.has_value());
    EXPECT_FALSE(m.security.freeze_prototype || m.security.isolation_page || m.security.asset_protocol);
    EXPECT_FALSE(m.global_script_api);
    EXPECT_FALSE(m.declared_tray_icon);
    EXPECT_EQ(m.build.frontend_dist, "../dist");
    EXPECT_EQ(m.build.dev_url, "http://localhost:1420");
    EXPECT_EQ(m.bundle_icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
    EXPECT_EQ(m.package.product_name, "Tidora");
    EXPECT_EQ(m.package.version.major, 0u);
    EXPECT_EQ(m.package.version.minor, 1u);
    EXPECT_EQ(m.package.version.patch, 0u);
    EXPECT_EQ(m.package.authors, "tidora");
    EXPECT_EQ(m.package.package_name, "tidora");
    // Compared with the identity instead of a literal, so the wording can change without touching
    // this test.
    EXPECT_EQ(m.package.description, m.identity.description);

    ASSERT_TRUE(m.permissions);
    // Counts distinct operation names, not grants; permissions_test.cpp expects the same number.
    EXPECT_EQ(m.permissions->operation_count(), 106u);
    ASSERT_TRUE(m.assets);
    EXPECT_EQ(m.assets->files().size(), files);
    // This test executable carries the program's resources, so the icon loads.
    ASSERT_TRUE(m.default_window_icon.has_value());
    EXPECT_EQ(m.default_window_icon->width, static_cast<std::uint32_t>(system_icon_size(SM_CXICON)));
}

TEST(Manifest, DefaultWindowIconReadBackAsRgba)
{
    auto icon = manifest::load_window_icon(GetModuleHandleW(nullptr));
    ASSERT_TRUE(icon.has_value());
    const auto w = static_cast<std::uint32_t>(system_icon_size(SM_CXICON));
    const auto h = static_cast<std::uint32_t>(system_icon_size(SM_CYICON));
    ASSERT_EQ(icon->width, w);
    ASSERT_EQ(icon->height, h);
    ASSERT_EQ(icon->rgba.size(), std::size_t{w} * h * 4);

    // The artwork scaled to the icon size: transparent corners, the dark
    // square, and the four tiles in their places.
    auto at = [&](double x, double y) {
        return pixel(*icon, static_cast<std::uint32_t>(x * w / 256), static_cast<std::uint32_t>(y * h / 256));
    };
    EXPECT_EQ(at(1, 1)[3], 0);
    EXPECT_EQ(at(254, 254)[3], 0);
    const auto square = at(128, 30);
    EXPECT_NEAR(square[0], 30, 8);
    EXPECT_NEAR(square[1], 40, 8);
    EXPECT_NEAR(square[2], 59, 8);
    EXPECT_GT(square[3], 200);
    const std::array<std::array<int, 3>, 4> tiles = {
        {{0x60, 0xA5, 0xFA}, {0xFB, 0xBF, 0x24}, {0x34, 0xD3, 0x99}, {0xA7, 0x8B, 0xFA}}};
    const std::array<std::pair<double, double>, 4> centres = {{{87, 87}, {169, 87}, {87, 169}, {169, 169}}};
    for (std::size_t t = 0; t < 4; ++t)
    {
        const auto p = at(centres[t].first, centres[t].second);
        SCOPED_TRACE(t);
        EXPECT_NEAR(p[0], tiles[t][0], 8);
        EXPECT_NEAR(p[1], tiles[t][1], 8);
        EXPECT_NEAR(p[2], tiles[t][2], 8);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(Manifest, MissingIconResourceGivesNoIcon)
{
    EXPECT_FALSE(manifest::load_window_icon(GetModuleHandleW(nullptr), 4242).has_value());
    // kernel32.dll is loaded in every Windows process, so the handle is valid and what is missing
    // is the icon.
    EXPECT_FALSE(manifest::load_window_icon(GetModuleHandleW(L"kernel32.dll")).has_value());
}
