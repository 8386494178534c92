import type { AppConfig, TabItem } from './types';

const FIELD_ORDER = ['tabs', 'activeTabId', 'opacity', 'iconSize', 'dropMode', 'sortMode', 'windowMode', 'locked', 'customOrders'];

/**
 * The record as get_config delivered it, with iconSize, locked and
 * customOrders filled in where missing or null; the fields keep the record's
 * order, so the page sends them back in it. An answer that is not a record
 * fails like a failed get_config.
 */
export function fill_config_defaults(delivered: unknown): AppConfig {
  if (typeof delivered !== 'object' || delivered === null || Array.isArray(delivered)) {
    const kind = delivered === null ? 'null' : Array.isArray(delivered) ? 'a list' : `a ${typeof delivered}`;
    throw new Error(`get_config answered ${kind}, not a record`);
  }
  const raw = delivered as Record<string, unknown>;
  const filled: Record<string, unknown> = {};
  for (const key of FIELD_ORDER) filled[key] = raw[key];
  filled.iconSize ??= 44;
  filled.locked ??= false;
  filled.customOrders ??= {};
  for (const [key, value] of Object.entries(raw)) if (!(key in filled)) filled[key] = value;
  return filled as unknown as AppConfig;
}

/** `active_tab`: the tab named by activeTabId, else the first; activeTabId itself is never corrected. */
export function find_active_tab(config: AppConfig | null): TabItem | null {
  if (!config || config.tabs.length === 0) return null;
  return config.tabs.find((tab) => tab.id === config.activeTabId) ?? config.tabs[0];
}
