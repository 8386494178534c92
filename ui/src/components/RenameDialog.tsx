import { useEffect, useRef } from 'preact/hooks';
import type { RenameTarget } from '../types';

interface Props {
  target: RenameTarget;
  value: string;
  on_input: (value: string) => void;
  /** Completes when the rename has answered, whatever the outcome. */
  on_submit: () => Promise<void>;
  on_close: () => void;
}

export function RenameDialog({ target, value, on_input, on_submit, on_close }: Props) {
  const input = useRef<HTMLInputElement>(null);
  // A press in the card that ends over the backdrop (selecting text, sliding
  // off a button) is no click on the backdrop.
  const pressed_on_backdrop = useRef(false);
  const released_on_backdrop = useRef(false);
  // While a rename is on its way, a second Enter or a double click on the
  // button would rename again.
  const submitting = useRef(false);
  useEffect(() => input.current?.focus(), []);
  return (
    <div
      class="modal-backdrop"
      onPointerDown={(e) => (pressed_on_backdrop.current = e.target === e.currentTarget)}
      onPointerUp={(e) => (released_on_backdrop.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressed_on_backdrop.current && released_on_backdrop.current) on_close();
      }}
    >
      <form
        class="modal-card"
        onClick={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          if (submitting.current) return;
          submitting.current = true;
          void on_submit().finally(() => (submitting.current = false));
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
