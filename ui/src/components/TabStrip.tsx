import type { TabItem } from '../types';

interface Props {
  tabs: TabItem[];
  active_id: string | null;
  dragging_id: string | null;
  on_click: (tab: TabItem) => void;
  on_menu: (tab: TabItem, x: number, y: number) => void;
}

// One step of a wheel that counts in lines, in CSS px.
const LINE_PX = 16;

/**
 * A vertical wheel over the strip scrolls it sideways: the strip draws no
 * scroll bar, and a plain mouse wheel turns only vertically.
 */
function scroll_sideways(event: WheelEvent): void {
  const strip = event.currentTarget as HTMLElement;
  const { deltaX, deltaY, deltaMode } = event;
  if (event.ctrlKey || event.shiftKey || Math.abs(deltaY) <= Math.abs(deltaX)) return;
  if (strip.scrollWidth <= strip.clientWidth) return;
  const unit =
    deltaMode === WheelEvent.DOM_DELTA_LINE ? LINE_PX : deltaMode === WheelEvent.DOM_DELTA_PAGE ? strip.clientWidth : 1;
  strip.scrollLeft += deltaY * unit;
  event.preventDefault();
}

export function TabStrip({ tabs, active_id, dragging_id, on_click, on_menu }: Props) {
  return (
    <div class="tabs-scroll" role="tablist" onWheel={scroll_sideways}>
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
