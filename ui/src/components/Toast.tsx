export function Toast({ text }: { text: string | null }) {
  return text ? <div class="toast">{text}</div> : null;
}
