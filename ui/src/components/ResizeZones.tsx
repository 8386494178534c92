const ZONES = ['resize-n', 'resize-s', 'resize-w', 'resize-e', 'resize-nw', 'resize-ne', 'resize-sw', 'resize-se'];

export function ResizeZones() {
  return (
    <>
      {ZONES.map((zone) => (
        <div key={zone} class={`resize-handle ${zone}`} />
      ))}
    </>
  );
}
