import { DotsIcon, PinIcon, PlusCircleIcon } from '../icons';

interface Props {
  locked: boolean;
  on_lock?: () => void;
  on_add: () => void;
  on_settings?: (e: MouseEvent) => void;
}

export function HeaderActions({ locked, on_lock, on_add, on_settings }: Props) {
  return (
    <div class="header-actions">
      <button
        class={locked ? 'icon-btn pinned' : 'icon-btn'}
        title={locked ? '窗口已锁定（点击解锁拖动与缩放）' : '锁定窗口位置（禁止拖动与缩放）'}
        onClick={on_lock}
      >
        <PinIcon
          size={15}
          style={{ transform: locked ? 'rotate(0deg)' : 'rotate(45deg)', transition: 'transform 0.16s ease' }}
        />
      </button>
      <button class="icon-btn" title="添加文件夹映射标签" onClick={on_add}>
        <PlusCircleIcon size={15} />
      </button>
      <button class="icon-btn" title="更多设置" onClick={on_settings}>
        <DotsIcon size={16} />
      </button>
    </div>
  );
}
