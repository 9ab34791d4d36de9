export function PrivacyNotice(_: { onOpenLegal: () => void }) {
  return null;
}
