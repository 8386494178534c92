// The pure rules of window "main": placement, stored bounds and opacity.
#include "lib/rules/window_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace tidora;

TEST(OpacityAlpha, LimitedScaledRoundedAndAtLeastOne)
{
    struct Case
    {
        float opacity;
        int alpha;
    } cases[] = {
        {0.0f, 11},   {-3.0f, 11}, {0.05f, 11}, {0.42f, 88}, {0.5f, 105},
        {0.95f, 200}, {1.0f, 200}, {7.0f, 200}, {0.3f, 63},  {std::numeric_limits<float>::quiet_NaN(), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lib::opacity_alpha(c.opacity), c.alpha) << c.opacity;
    EXPECT_EQ(lib::acrylic_gradient_color(0.42f), 0x58221812u);
    EXPECT_EQ(lib::acrylic_gradient_color(0.0f), 0x0B221812u);
    EXPECT_EQ(lib::acrylic_gradient_color(1.0f), 0xC8221812u);
}

TEST(OpacityChanged, OnlyMoreThanFiveThousandths)
{
    EXPECT_FALSE(lib::opacity_changed(0.42f, 0.42f));
    EXPECT_FALSE(lib::opacity_changed(0.42f, 0.424f));
    EXPECT_FALSE(lib::opacity_changed(0.424f, 0.42f));
    EXPECT_TRUE(lib::opacity_changed(0.42f, 0.426f));
    EXPECT_TRUE(lib::opacity_changed(0.426f, 0.42f));
}

TEST(WindowPlacement, StoredBoundsOrTheMonitorRule)
{
    using B = std::optional<std::int32_t>;
    using S = std::optional<std::uint32_t>;
    struct Case
    {
        B x, y;
        S width, height;
        std::optional<std::uint32_t> monitor;
        std::optional<lib::WindowRect> expected;
    } cases[] = {
        {{}, {}, {}, {}, 1920, lib::WindowRect{1420, 18, 476, 680}},
        {{}, {}, 600u, 800u, 1920, lib::WindowRect{1296, 18, 600, 800}},
        {{}, {}, {}, {}, 480, lib::WindowRect{20, 18, 476, 680}},
        {{}, {}, {}, {}, 520, lib::WindowRect{20, 18, 476, 680}}, // 20 exactly
        {{}, {}, {}, {}, 521, lib::WindowRect{21, 18, 476, 680}}, // 21 is kept
        {{}, {}, 3000u, {}, 1920, lib::WindowRect{20, 18, 3000, 680}},
        // All four stored: used as stored, however far off-screen, monitor or not.
        {-5000, 90000, 300u, 200u, 1920, lib::WindowRect{-5000, 90000, 300, 200}},
        {-32000, -32000, 0u, 0u, {}, lib::WindowRect{-32000, -32000, 0, 0}},
        // windowY absent: the stored x is not used.
        {700, {}, 500u, 600u, 1920, lib::WindowRect{1396, 18, 500, 600}},
        {{}, {}, {}, {}, {}, {}},
        {700, {}, 500u, 600u, {}, {}},
    };
    for (const Case& c : cases)
    {
        lib::SetupValues values;
        values.x = c.x;
        values.y = c.y;
        values.width = c.width;
        values.height = c.height;
        auto placed = lib::window_placement(values, c.monitor);
        ASSERT_EQ(placed.has_value(), c.expected.has_value()) << c.monitor.value_or(0);
        if (placed)
        {
            EXPECT_EQ(placed->x, c.expected->x) << c.monitor.value_or(0);
            EXPECT_EQ(placed->y, c.expected->y);
            EXPECT_EQ(placed->width, c.expected->width);
            EXPECT_EQ(placed->height, c.expected->height);
        }
    }
}

TEST(WindowRectStorable, SmallMinimisedAndFarOffRectanglesAreNot)
{
    struct Case
    {
        std::int32_t left, top, width, height;
        bool storable;
    } cases[] = {
        {-32000, -32000, 160, 28, false}, {-32000, 10, 476, 680, false},  {10, -32000, 476, 680, false},
        {0, 0, 199, 680, false},          {0, 0, 476, 199, false},        {0, 0, 200, 200, true},
        {-500, 30, 476, 680, true},       {-9999, -9999, 476, 680, true}, {-10000, 0, 476, 680, false},
        {0, 0, -476, 680, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lib::window_rect_storable(c.left, c.top, c.width, c.height), c.storable)
            << c.left << "," << c.top << " " << c.width << "x" << c.height;
}
} // namespace
