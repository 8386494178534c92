// The fields of `AppConfig` in writing order, with their JSON keys and whether
// a reader needs them. The reader and both writers walk this one table, so a
// new field is a member of the record and a row here. Internal to the module.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>

#include "config/config.h"

namespace tidora::config::fields
{
template <class T> struct Field
{
    using Type = T;
    std::string_view key;
    T AppConfig::*member;
    bool required;
};

// clang-format off
inline constexpr auto APP_CONFIG_FIELDS = std::make_tuple(
    Field<std::vector<TabItem>>{"tabs", &AppConfig::tabs, true},
    Field<std::string>{"activeTabId", &AppConfig::active_tab_id, true},
    Field<float>{"opacity", &AppConfig::opacity, true},
    Field<std::uint32_t>{"iconSize", &AppConfig::icon_size, false},
    Field<DropMode>{"dropMode", &AppConfig::drop_mode, true},
    Field<SortMode>{"sortMode", &AppConfig::sort_mode, true},
    Field<WindowMode>{"windowMode", &AppConfig::window_mode, true},
    Field<bool>{"locked", &AppConfig::locked, false},
    Field<std::map<std::string, std::vector<std::string>>>{"customOrders", &AppConfig::custom_orders, false},
    Field<std::optional<std::int32_t>>{"windowX", &AppConfig::window_x, false},
    Field<std::optional<std::int32_t>>{"windowY", &AppConfig::window_y, false},
    Field<std::optional<std::uint32_t>>{"windowWidth", &AppConfig::window_width, false},
    Field<std::optional<std::uint32_t>>{"windowHeight", &AppConfig::window_height, false});
// clang-format on

inline constexpr std::size_t APP_CONFIG_FIELD_COUNT = std::tuple_size_v<decltype(APP_CONFIG_FIELDS)>;

// Calls `f(field)` for each field in order.
template <class F> void for_each_field(F&& f)
{
    std::apply([&](const auto&... field) { (f(field), ...); }, APP_CONFIG_FIELDS);
}

// Calls `f(field)` for the field at `index` (writing order) only.
template <class F> void visit_field(std::size_t index, F&& f)
{
    std::size_t i = 0;
    for_each_field([&](const auto& field) {
        if (i++ == index)
            f(field);
    });
}

// The index of the field with this key, or APP_CONFIG_FIELD_COUNT.
inline std::size_t field_index(std::string_view key)
{
    std::size_t found = APP_CONFIG_FIELD_COUNT;
    std::size_t i = 0;
    for_each_field([&](const auto& field) {
        if (found == APP_CONFIG_FIELD_COUNT && field.key == key)
            found = i;
        ++i;
    });
    return found;
}
} // namespace tidora::config::fields
