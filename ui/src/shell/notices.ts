import { useCallback, useEffect, useState } from "react";
import type { AppNotice } from "../bridge";

const TOAST_MS = 4000;

/** The toast: one notice at a time, each shown for its own full four seconds. */
export function useNotices() {
  const [toast, setToast] = useState<AppNotice | null>(null);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const showToast = useCallback((title: string, body: string) => setToast({ title, body }), []);
  return { toast, showToast };
}
