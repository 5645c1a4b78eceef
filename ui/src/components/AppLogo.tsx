import { Download } from "lucide-react";

/** The product's logo square. */
export function AppLogo({ size = 28 }: { size?: number }) {
  return (
    <span
      aria-hidden="true"
      className="app-logo grid shrink-0 place-items-center rounded-md bg-linear-to-br from-accent-hover to-accent text-white"
      style={{ width: size, height: size }}
    >
      <Download size={Math.round(size * 0.56)} strokeWidth={2.4} />
    </span>
  );
}
