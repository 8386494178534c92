#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/permissions.h"

using tidora::shell::page_permissions;
using tidora::shell::PageCaller;
using tidora::shell::PagePermissions;

namespace
{
// Built on the first call and then shared; the tests can share it because it is const.
const PagePermissions& table()
{
    static const PagePermissions t = page_permissions();
    return t;
}

const PageCaller MAIN_LOCAL{"main", true};

struct CheckCase
{
    const char* name;
    PageCaller caller;
    bool allowed;
};

// Allowed and refused names from the same plugin stand side by side, because a grant covers one
// command and not its plugin: set_size passes while set_title does not. The final true for
// no_such_command only means that the table has no say over it, not that the command exists.
const CheckCase CHECK_CASES[] = {
    {"plugin:window|set_size", MAIN_LOCAL, true},
    {"plugin:window|set_title", MAIN_LOCAL, false},
    {"plugin:window|internal_toggle_maximize", MAIN_LOCAL, true},
    {"plugin:window|start_dragging", MAIN_LOCAL, true},
    {"plugin:window|start_resize_dragging", MAIN_LOCAL, true},
    {"plugin:window|set_resizable", MAIN_LOCAL, false},
    {"plugin:window|minimize", MAIN_LOCAL, false},
    {"plugin:event|listen", MAIN_LOCAL, true},
    {"plugin:event|unlisten", MAIN_LOCAL, true},
    {"plugin:dialog|open", MAIN_LOCAL, true},
    {"plugin:dialog|message", MAIN_LOCAL, false},
    {"plugin:dialog|save", MAIN_LOCAL, false},
    {"plugin:dialog|ask", MAIN_LOCAL, false},
    {"plugin:dialog|confirm", MAIN_LOCAL, false},
    {"plugin:webview|internal_toggle_devtools", MAIN_LOCAL, true},
    {"plugin:webview|set_webview_size", MAIN_LOCAL, false},
    {"plugin:tray|set_tooltip", MAIN_LOCAL, true},
    {"plugin:fs|read_file", MAIN_LOCAL, false},
    // Names match exactly: no case folding, no trimming, no prefixes.
    {"plugin:window|Set_Size", MAIN_LOCAL, false},
    {"plugin:window|set_size ", MAIN_LOCAL, false},
    {"plugin:window|set_siz", MAIN_LOCAL, false},
    {"plugin:window|", MAIN_LOCAL, false},
    {"plugin:", MAIN_LOCAL, false},
    {"plugin:set_size", MAIN_LOCAL, false},
    // Only window "main" of the application's own origin.
    {"plugin:window|set_size", {"settings", true}, false},
    {"plugin:window|set_size", {"Main", true}, false},
    {"plugin:window|set_size", {"", true}, false},
    {"plugin:window|set_size", {"main", false}, false},
    {"plugin:window|outer_size", {"other", true}, false},
    {"plugin:window|outer_position", {"main", false}, false},
    {"plugin:dialog|open", {"main", false}, false},
    // The program's own commands are not governed by the table.
    {"get_config", MAIN_LOCAL, true},
    {"get_config", {"other", false}, true},
    {"no_such_command", {"other", false}, true},
};
} // namespace

TEST(PagePermissions, ChecksCalls)
{
    for (const CheckCase& c : CHECK_CASES)
    {
        SCOPED_TRACE(std::string(c.name) + " from " + std::string(c.caller.window_label) +
                     (c.caller.local ? " (local)" : " (remote)"));
        auto result = table().check(c.name, c.caller);
        EXPECT_EQ(result.ok(), c.allowed);
        if (!result.ok())
        {
            // The name is quoted as sent, so the row with a trailing space yields two spaces
            // before "not".
            EXPECT_EQ(result.error(), "Command " + std::string(c.name) + " not allowed by ACL");
        }
    }
}

TEST(PagePermissions, HoldsExactlyTheListedGrants)
{
    EXPECT_EQ(table().operation_count(), 106u);
    ASSERT_EQ(table().grants().size(), 108u);

    std::map<std::string, int> grants_per_name;
    std::map<std::string, int> names_per_group;
    for (const auto& op : table().grants())
    {
        ASSERT_TRUE(op.name.starts_with("plugin:")) << op.name;
        const auto bar = op.name.find('|');
        ASSERT_NE(bar, std::string::npos) << op.name;
        if (++grants_per_name[op.name] == 1)
            ++names_per_group[op.name.substr(7, bar - 7)];
        EXPECT_TRUE(op.grant.local_only) << op.name;
        EXPECT_EQ(op.grant.windows, std::vector<std::string>{"main"}) << op.name;
    }
    const std::map<std::string, int> expected_groups = {
        {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 9},
        {"resources", 1}, {"tray", 16}, {"webview", 4}, {"window", 36}, {"dialog", 1},
    };
    EXPECT_EQ(names_per_group, expected_groups);

    std::map<std::string, int> twice;
    for (const auto& [name, n] : grants_per_name)
        if (n != 1)
            twice[name] = n;
    const std::map<std::string, int> expected_twice = {{"plugin:window|outer_position", 2},
                                                       {"plugin:window|outer_size", 2}};
    EXPECT_EQ(twice, expected_twice);
}

TEST(PagePermissions, EveryGrantOnlyForMainWindowOfOwnOrigin)
{
    for (const auto& op : table().grants())
    {
        // Sends each granted name through check() and then changes one half of the caller at a
        // time, so a refusal comes from that half alone.
        EXPECT_TRUE(table().check(op.name, MAIN_LOCAL).ok()) << op.name;
        EXPECT_FALSE(table().check(op.name, {"main", false}).ok()) << op.name;
        EXPECT_FALSE(table().check(op.name, {"other", true}).ok()) << op.name;
    }
}

TEST(PagePermissions, SecondGrantIsEnoughToAllow)
{
    // A name with several grants is allowed when any one of them matches.
    PagePermissions t({{"plugin:window|show", {true, {"main"}}}, {"plugin:window|show", {false, {"panel"}}}});
    EXPECT_EQ(t.operation_count(), 1u);
    EXPECT_TRUE(t.check("plugin:window|show", {"main", true}).ok());
    EXPECT_TRUE(t.check("plugin:window|show", {"panel", false}).ok());
    // The first grant wants a local page and the second wants window "panel". Halves of two grants
    // do not add up to a match.
    EXPECT_FALSE(t.check("plugin:window|show", {"main", false}).ok());
}
