import type { TabItem } from '../types';

interface Props {
  tabs: TabItem[];
  active_id: string | null;
  dragging_id: string | null;
  on_click: (tab: TabItem) => void;
  on_menu: (tab: TabItem, x: number, y: number) => void;
}

export function TabStrip({ tabs, active_id, dragging_id, on_click, on_menu }: Props) {
  return (
    <div class="tabs-scroll" role="tablist">
      {tabs.map((tab, index) => {
        const active = tab.id === active_id;
        const next = tabs[index + 1];
        let cls = 'tab-btn';
        if (active) cls += ' active';
        if (tab.id === dragging_id) cls += ' is-dragging';
        return (
          <div class="tab-wrapper" key={tab.id}>
            <button
              class={cls}
              role="tab"
              aria-selected={active ? 'true' : 'false'}
              data-tab-id={tab.id}
              title={`${tab.path}\n拖动可调整标签顺序`}
              onClick={() => on_click(tab)}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                on_menu(tab, e.clientX, e.clientY);
              }}
            >
              {tab.name}
            </button>
            {next && <span class={active || next.id === active_id ? 'tab-divider hidden' : 'tab-divider'} />}
          </div>
        );
      })}
    </div>
  );
}
