// One modal frame for every dialog of the main window: a scrim that closes
// the dialog when it (and not the card) is clicked, Escape to close, and the
// keyboard kept inside the card while it is open; focus returns to where it
// was when the dialog closes.
import { X } from "lucide-react";
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { IconButton } from "./IconButton";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hasAttribute("inert"));
}

// Dialogs stack (the adjustments dialog over the preview): only the top one
// answers Escape and Tab.
const openStack: HTMLElement[] = [];

/** The dialog that takes the keyboard: a nested one over its parent, else the latest. */
function topOfStack(): HTMLElement | undefined {
  let top = openStack[openStack.length - 1];
  for (let moved = true; moved && top; ) {
    moved = false;
    for (const el of openStack) {
      if (el !== top && top.contains(el)) {
        top = el;
        moved = true;
      }
    }
  }
  return top;
}

export interface ModalProps {
  /** Accessible name of the dialog (when it has no visible title id). */
  label?: string;
  /** Id of the element that names the dialog. */
  labelledBy?: string;
  onClose: () => void;
  /** Class of the scrim, e.g. the stacking level. */
  backdropClass?: string;
  /** Class of the card. */
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}

export function Modal({ label, labelledBy, onClose, backdropClass, className, style, children }: ModalProps) {
  const card = useRef<HTMLDivElement>(null);
  const pressedOnScrim = useRef(false);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const el = card.current!;
    const before = document.activeElement as HTMLElement | null;
    openStack.push(el);
    if (!el.contains(document.activeElement)) {
      const autofocus = el.querySelector<HTMLElement>("[data-autofocus]");
      (autofocus ?? focusableIn(el)[0] ?? el).focus();
    }
    const onKey = (event: KeyboardEvent) => {
      if (topOfStack() !== el) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusableIn(el);
      if (items.length === 0) {
        event.preventDefault();
        el.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !el.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !el.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      const at = openStack.lastIndexOf(el);
      if (at >= 0) openStack.splice(at, 1);
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  return (
    <div
      className={["modal-backdrop", backdropClass].filter(Boolean).join(" ")}
      onMouseDown={(e) => {
        pressedOnScrim.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOnScrim.current) onClose();
        pressedOnScrim.current = false;
      }}
    >
      <div
        ref={card}
        className={["modal-card", className].filter(Boolean).join(" ")}
        role="dialog"
        aria-modal="true"
        aria-label={labelledBy ? undefined : label}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        style={style}
      >
        {children}
      </div>
    </div>
  );
}

export interface ModalHeaderProps {
  /** Id of the title, for the dialog's `labelledBy`. */
  id: string;
  icon?: ReactNode;
  title: ReactNode;
  closeLabel: string;
  onClose: () => void;
}

/** A dialog's title row with its close button. */
export function ModalHeader({ id, icon, title, closeLabel, onClose }: ModalHeaderProps) {
  return (
    <div className="modal-head">
      <h2 id={id}>
        {icon}
        {title}
      </h2>
      <IconButton label={closeLabel} onClick={onClose}>
        <X size={16} />
      </IconButton>
    </div>
  );
}
