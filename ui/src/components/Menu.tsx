import type { ComponentChildren } from 'preact';

/** A floating menu; no click inside it travels further. */
export function FloatingMenu({ left, top, children }: { left: number; top: number; children: ComponentChildren }) {
  return (
    <div class="floating-menu" style={{ left: `${left}px`, top: `${top}px` }} onClick={(e) => e.stopPropagation()}>
      {children}
    </div>
  );
}

export function MenuItem({
  icon,
  text,
  danger,
  on_choose,
}: {
  icon: ComponentChildren;
  text: string;
  danger?: boolean;
  on_choose: () => void;
}) {
  return (
    <button class={danger ? 'menu-item danger' : 'menu-item'} onClick={on_choose}>
      {icon} {text}
    </button>
  );
}
