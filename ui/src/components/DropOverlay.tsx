import { DROP_MODE_HINTS } from '../drop';
import { UploadIcon } from '../icons';
import type { AppConfig, TabItem } from '../types';

export function DropOverlay({ config, active_tab }: { config: AppConfig | null; active_tab: TabItem | null }) {
  return (
    <div class="drop-overlay">
      <UploadIcon size={32} color="#60a5fa" />
      <div class="drop-overlay-title">{active_tab ? `松开以放入「${active_tab.name}」` : '请先添加映射文件夹'}</div>
      {config && <div class="drop-overlay-sub">{DROP_MODE_HINTS[config.dropMode]}</div>}
    </div>
  );
}
