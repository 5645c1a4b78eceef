import { useState } from "react";

/** A lazily loaded picture; one that fails to load leaves only its box's background. */
export function Thumbnail({ src, className }: { src: string; className: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return <div aria-hidden="true" className={className} />;
  return (
    <img
      src={src}
      alt=""
      loading="lazy"
      draggable={false}
      onError={() => setFailed(src)}
      className={className}
    />
  );
}
