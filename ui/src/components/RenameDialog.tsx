import { useEffect, useRef } from 'preact/hooks';
import type { RenameTarget } from '../types';

interface Props {
  target: RenameTarget;
  value: string;
  on_input: (value: string) => void;
  on_submit: () => void;
  on_close: () => void;
}

export function RenameDialog({ target, value, on_input, on_submit, on_close }: Props) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div class="modal-backdrop" onClick={on_close}>
      <form
        class="modal-card"
        onClick={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          on_submit();
        }}
      >
        <div class="modal-title">{target.kind === 'file' ? '重命名项目' : '重命名标签'}</div>
        <input
          ref={input}
          class="modal-input"
          value={value}
          onInput={(e) => on_input(e.currentTarget.value)}
        />
        <div class="modal-actions">
          <button type="button" class="ghost-btn" onClick={on_close}>
            取消
          </button>
          <button type="submit" class="primary-btn">
            确定
          </button>
        </div>
      </form>
    </div>
  );
}
