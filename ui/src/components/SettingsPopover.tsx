import { FolderOpenIcon, PowerIcon, RefreshIcon } from '../icons';
import type { Panel } from '../panel';
import { opacity_percent } from '../percent';
import {
  choose_drop_mode,
  choose_sort_mode,
  commit_setting,
  exit_program,
  open_active_folder,
  refresh_listing,
  switch_window_mode,
  toggle_autostart,
} from '../settings_actions';
import type { AppConfig, DropMode, SortMode, TabItem, WindowMode } from '../types';
import { MenuItem } from './Menu';

interface Props {
  panel: Panel;
  config: AppConfig;
  active_tab: TabItem | null;
  autostart_on: boolean;
}

const WINDOW_MODES: [WindowMode, string][] = [
  ['desktop', '嵌入桌面层'],
  ['pinned', '置顶悬浮'],
];
const DROP_MODES: [DropMode, string][] = [
  ['smart', '同盘移/跨盘复'],
  ['move', '移动'],
  ['copy', '复制'],
  ['shortcut', '快捷方式'],
];
const SORT_MODES: [SortMode, string][] = [
  ['name', '名称'],
  ['modified', '时间'],
  ['type', '类型'],
];

/** A row of choices; every button acts, also the current one. */
function Segmented<T extends string>(props: {
  choices: [T, string][];
  current: T;
  cols3?: boolean;
  on_choose: (value: T) => void;
}) {
  return (
    <div class={props.cols3 ? 'segmented-row cols-3' : 'segmented-row'}>
      {props.choices.map(([value, text]) => (
        <button key={value} class={value === props.current ? 'seg-btn active' : 'seg-btn'} onClick={() => props.on_choose(value)}>
          {text}
        </button>
      ))}
    </div>
  );
}

/** A range input that hands on the text of every value it takes, and its read-out. */
function SliderRow(props: {
  min: number;
  max: number;
  step: number;
  value: number;
  readout: string;
  on_input: (text: string) => void;
}) {
  return (
    <div class="slider-row">
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onInput={(e) => props.on_input(e.currentTarget.value)}
      />
      <span class="slider-val">{props.readout}</span>
    </div>
  );
}

export function SettingsPopover({ panel, config, active_tab, autostart_on }: Props) {
  const close = () => panel.dispatch({ type: 'settings_closed' });
  return (
    <div class="settings-popover" onClick={(e) => e.stopPropagation()}>
      <MenuItem
        icon={<RefreshIcon size={14} />}
        text="刷新列表与图标"
        on_choose={() => {
          close();
          void refresh_listing(panel);
        }}
      />
      {active_tab && (
        <MenuItem
          icon={<FolderOpenIcon size={14} />}
          text="打开映射文件夹"
          on_choose={() => {
            close();
            open_active_folder(panel);
          }}
        />
      )}
      <div class="menu-sep" />
      <div class="menu-section-label">窗口层级</div>
      <Segmented
        choices={WINDOW_MODES}
        current={config.windowMode}
        on_choose={(mode) => void switch_window_mode(panel, mode)}
      />
      <div class="menu-section-label">拖入文件行为</div>
      <Segmented choices={DROP_MODES} current={config.dropMode} on_choose={(mode) => choose_drop_mode(panel, mode)} />
      <div class="menu-section-label">自动排序（拖动图标可自定义）</div>
      <Segmented
        choices={SORT_MODES}
        current={config.sortMode}
        cols3
        on_choose={(mode) => void choose_sort_mode(panel, mode)}
      />
      <div class="menu-section-label">图标大小</div>
      <SliderRow
        min={28}
        max={72}
        step={2}
        value={config.iconSize}
        readout={`${config.iconSize}px`}
        on_input={(text) => commit_setting(panel, 'iconSize', parseInt(text, 10))}
      />
      <div class="menu-section-label">毛玻璃背景浓度</div>
      <SliderRow
        min={0.05}
        max={0.95}
        step={0.02}
        value={config.opacity}
        readout={`${opacity_percent(config.opacity)}%`}
        on_input={(text) => commit_setting(panel, 'opacity', Number(text))}
      />
      <div class="menu-sep" />
      <button class="toggle-row" onClick={() => void toggle_autostart(panel)}>
        <span>跟随系统启动</span>
        <span class={autostart_on ? 'toggle-pill on' : 'toggle-pill'} />
      </button>
      <MenuItem icon={<PowerIcon size={14} />} text="退出Tidora" danger on_choose={() => exit_program(panel)} />
    </div>
  );
}
