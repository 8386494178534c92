// The page's permissions for the window shell's own operations ("plugin:..."):
// the fixed table of allowed operations and the check the shell runs before
// any of them. Portable and immutable; any thread may check.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace tidora::shell
{
inline constexpr std::string_view PAGE_OPERATION_PREFIX = "plugin:";
inline constexpr std::string_view NOT_ALLOWED_BY_ACL = "Command {} not allowed by ACL";

// Who makes a page call: the label of the calling window and whether the
// calling page was served from the application's own origin.
struct PageCaller
{
    std::string_view window_label;
    bool local = false;
};

// One grant of an operation: a caller matches when it is local (if required)
// and its window label equals one of the window patterns.
struct PermissionGrant
{
    bool local_only = true;
    std::vector<std::string> windows;

    bool operator==(const PermissionGrant&) const = default;
};

struct AllowedOperation
{
    std::string name; // "plugin:<group>|<operation>"
    PermissionGrant grant;
};

class PagePermissions
{
  public:
    // Grants in table order; a name may appear more than once.
    explicit PagePermissions(std::vector<AllowedOperation> allowed);

    std::span<const AllowedOperation> grants() const noexcept
    {
        return allowed_;
    }
    // The number of distinct operation names.
    std::size_t operation_count() const noexcept
    {
        return operation_count_;
    }

    // For a name with PAGE_OPERATION_PREFIX: success when one of its grants
    // matches the caller, else "Command <name> not allowed by ACL". The
    // program's own commands (names without the prefix) are not governed by
    // the table and always pass.
    Status check(std::string_view name, const PageCaller& caller) const;

  private:
    std::vector<AllowedOperation> allowed_;
    std::vector<std::size_t> by_name_; // indices into allowed_, sorted by name
    std::size_t operation_count_ = 0;
};

// The program's table: the window shell's default sets of its nine built-in
// groups, the window operations the page needs and the folder picker's open,
// every grant local and for window "main" only.
PagePermissions page_permissions();
} // namespace tidora::shell
