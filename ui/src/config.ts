import type { AppConfig, TabItem } from './types';

/** The record as get_config delivered it, with the three optional fields filled in. */
export function fill_config_defaults(delivered: AppConfig): AppConfig {
  const raw = delivered as Partial<AppConfig>;
  return {
    ...delivered,
    iconSize: raw.iconSize ?? 44,
    locked: raw.locked ?? false,
    customOrders: raw.customOrders ?? {},
  };
}

/** `active_tab`: the tab named by activeTabId, else the first; activeTabId itself is never corrected. */
export function find_active_tab(config: AppConfig | null): TabItem | null {
  if (!config || config.tabs.length === 0) return null;
  return config.tabs.find((tab) => tab.id === config.activeTabId) ?? config.tabs[0];
}
