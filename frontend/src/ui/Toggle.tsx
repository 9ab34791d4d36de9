// An on/off switch: a button with the switch role, named by its label.
export interface ToggleProps {
  on: boolean;
  label: string;
  onChange: () => void;
  title?: string;
  disabled?: boolean;
}

export function Toggle({ on, label, onChange, title, disabled }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={title ?? label}
      disabled={disabled}
      className={`toggle${on ? " on" : ""}`}
      onClick={onChange}
    >
      <span className="toggle-knob" aria-hidden="true" />
    </button>
  );
}
