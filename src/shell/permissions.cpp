/*
 * Decides which of the shell's own operations a page may call. page_permissions flattens a static
 * table of groups into one list of full names, all with the same grant, and the PagePermissions
 * constructor sorts an index over that list. check then finds the run of entries with the asked
 * name by binary search and passes the caller at the first grant that matches. Nothing changes
 * after construction, so checks share no mutable state.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <numeric>

namespace tidora::shell
{
namespace
{
// A row owns nothing: its names are literals and the list's array lives as long as the static
// table. Do not return or store a row built inside a function.
struct GroupGrants
{
    std::string_view group;
    std::initializer_list<std::string_view> operations;
};

// Table order: the default set of each built-in group, then the program's
// additions. outer_position and outer_size appear twice on purpose: once in
// the window group's default set, once among the additions.
const GroupGrants PAGE_GRANTS[] = {
    {"app",
     {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path",
     {"resolve_directory", "resolve_external_bin", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_templated", "set_native_icon", "set_show_menu_on_left_click",
      "set_show_menu_on_right_click", "show_menu", "set_icon_as_template", "set_icon_with_as_template"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", {"get_all_windows",    "scale_factor",
                "inner_position",     "outer_position",
                "inner_size",         "outer_size",
                "is_fullscreen",      "is_minimized",
                "is_maximized",       "is_focused",
                "is_decorated",       "is_resizable",
                "is_maximizable",     "is_minimizable",
                "is_closable",        "is_visible",
                "is_enabled",         "title",
                "current_monitor",    "primary_monitor",
                "monitor_from_point", "available_monitors",
                "cursor_position",    "theme",
                "is_always_on_top",   "activity_name",
                "scene_identifier",   "internal_toggle_maximize"}},
    {"window",
     {"close", "hide", "show", "set_always_on_top", "set_position", "set_size", "start_dragging",
      "start_resize_dragging", "outer_position", "outer_size"}},
    {"dialog", {"open"}},
};

bool matches(const PermissionGrant& grant, const PageCaller& caller)
{
    // Both conditions must hold. The label is compared exactly, without wildcards, so an empty
    // window list matches nobody.
    if (grant.local_only && !caller.local)
        return false;
    return std::find(grant.windows.begin(), grant.windows.end(), caller.window_label) != grant.windows.end();
}
} // namespace

PagePermissions::PagePermissions(std::vector<AllowedOperation> allowed) : allowed_(std::move(allowed))
{
    // Sorting positions instead of entries leaves allowed_ in table order for grants(). Positions
    // also stay right when the object is copied, which pointers into allowed_ would not.
    by_name_.resize(allowed_.size());
    std::iota(by_name_.begin(), by_name_.end(), std::size_t{0});
    std::stable_sort(by_name_.begin(), by_name_.end(),
                     [this](std::size_t a, std::size_t b) { return allowed_[a].name < allowed_[b].name; });
    // Equal names are neighbours now, so a name counts only where it differs from the one before:
    // a, b, b, c gives 3.
    for (std::size_t i = 0; i < by_name_.size(); ++i)
        if (i == 0 || allowed_[by_name_[i]].name != allowed_[by_name_[i - 1]].name)
            ++operation_count_;
}

Status PagePermissions::check(std::string_view name, const PageCaller& caller) const
{
    if (!name.starts_with(PAGE_OPERATION_PREFIX))
        return success();
    // The first entry not less than the name starts its run. "plugin:window|outer_size" is in the
    // table twice, so the loop may look at two grants. For an unknown name the loop body never
    // runs and the call is refused.
    auto first = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                  [this](std::size_t i, std::string_view n) { return allowed_[i].name < n; });
    for (auto it = first; it != by_name_.end() && allowed_[*it].name == name; ++it)
        if (matches(allowed_[*it].grant, caller))
            return success();
    return fail(text::format(NOT_ALLOWED_BY_ACL, {name}));
}

PagePermissions page_permissions()
{
    // The table is built anew on each call, so keep the result instead of calling this for each
    // check.
    std::vector<AllowedOperation> allowed;
    for (const GroupGrants& row : PAGE_GRANTS)
        for (std::string_view op : row.operations)
        {
            // Group "tray" and operation "new" give "plugin:tray|new", the exact form that check
            // compares with.
            std::string name{PAGE_OPERATION_PREFIX};
            name.append(row.group).append("|").append(op);
            allowed.push_back({std::move(name), PermissionGrant{true, {"main"}}});
        }
    return PagePermissions(std::move(allowed));
}
} // namespace tidora::shell
