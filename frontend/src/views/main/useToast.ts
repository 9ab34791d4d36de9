// One toast at a time: a new one replaces the shown one and restarts its timer.
import { useCallback, useEffect, useRef, useState } from "react";
import { TOAST_MS } from "./flows";

export interface ToastState {
  msg: string;
  error: boolean;
  /** Grows with every toast, so the same text shown twice is announced twice. */
  seq: number;
}

export function useToast(): [ToastState | null, (msg: string, error?: boolean) => void] {
  const [toast, setToast] = useState<ToastState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  const showToast = useCallback((msg: string, error = false) => {
    seq.current += 1;
    setToast({ msg, error, seq: seq.current });
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return [toast, showToast];
}
