// A button that shows only an icon: its label is its accessible name and tooltip.
import type { ReactNode } from "react";

export interface IconButtonProps {
  label: string;
  onClick: () => void;
  className?: string;
  disabled?: boolean;
  pressed?: boolean;
  children: ReactNode;
}

export function IconButton({ label, onClick, className, disabled, pressed, children }: IconButtonProps) {
  return (
    <button
      type="button"
      className={["icon-btn", className].filter(Boolean).join(" ")}
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
