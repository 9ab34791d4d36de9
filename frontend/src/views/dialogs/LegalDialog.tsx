export interface LegalDialogProps {
  open: boolean;
  onClose: () => void;
  eulaText: string;
  initialTab?: "privacy" | "eula";
}

export function LegalDialog(_: LegalDialogProps) {
  return null;
}
