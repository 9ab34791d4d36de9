// The library check: entries whose files are gone and entries that point at
// the same content, with their removal through the native command.
import { LoaderCircle, Stethoscope } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { CommandClient, errorText } from "../../bridge/commands";
import { stringsFor, type Locale } from "../../locale";
import type { Config, LibraryHealthReport, WallpaperItem } from "../../model/types";
import { Modal, ModalHeader } from "../../ui/Modal";
import { fill } from "../main/flows";
import { duplicateIdsToRemove, healthSize, pruneReport } from "./health";
import "./dialogs.css";

export interface LibraryHealthDialogProps {
  locale: Locale;
  wallpapers: WallpaperItem[];
  onClose: () => void;
  onConfigChange: (config: Config) => void;
  onToast: (message: string, error?: boolean) => void;
}

export function LibraryHealthDialog({ locale, wallpapers, onClose, onConfigChange, onToast }: LibraryHealthDialogProps) {
  const t = stringsFor(locale).library;
  const [report, setReport] = useState<LibraryHealthReport | null>(null);
  const [checking, setChecking] = useState(false);
  const [removing, setRemoving] = useState(false);
  const titleOf = (id: string) => wallpapers.find((w) => w.id === id)?.title ?? id;

  const check = useCallback(async () => {
    setChecking(true);
    try {
      setReport(await CommandClient.checkLibraryHealth());
    } catch (error) {
      onToast(errorText(error), true);
    } finally {
      setChecking(false);
    }
  }, [onToast]);

  useEffect(() => {
    void check();
    // once per opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const remove = async (ids: string[]) => {
    if (!report || ids.length === 0) return;
    setRemoving(true);
    try {
      const config = await CommandClient.removeWallpapers(ids);
      onConfigChange(config);
      setReport((r) => (r ? pruneReport(r, ids) : r));
      onToast(fill(t.healthRemoved, { n: ids.length }));
    } catch (error) {
      onToast(errorText(error), true);
    } finally {
      setRemoving(false);
    }
  };

  let body;
  if (checking || !report) {
    body = (
      <div className="spinner-panel" role="status">
        <LoaderCircle size={26} className="kr-spin" aria-hidden="true" />
        {t.healthChecking}
      </div>
    );
  } else if (report.missing.length === 0 && report.duplicates.length === 0) {
    body = <p className="health-clean">{fill(t.healthClean, { n: report.checked })}</p>;
  } else {
    body = (
      <>
        <p className="muted">{fill(t.healthSummary, { n: report.checked })}</p>
        {report.missing.length > 0 ? (
          <section className="health-section">
            <div className="health-head">
              <h3>{fill(t.healthMissingTitle, { n: report.missing.length })}</h3>
              <button
                type="button"
                className="btn small danger"
                disabled={removing}
                onClick={() => void remove(report.missing.map((m) => m.id))}
              >
                {t.healthRemoveMissing}
              </button>
            </div>
            <p className="muted">{t.healthMissingDesc}</p>
            <ul className="health-list">
              {report.missing.map((m) => (
                <li key={m.id}>
                  <strong>{m.title || m.id}</strong>
                  <span className="health-path" title={m.path}>
                    {m.path}
                  </span>
                </li>
              ))}
            </ul>
          </section>
        ) : null}
        {report.duplicates.length > 0 ? (
          <section className="health-section">
            <div className="health-head">
              <h3>{fill(t.healthDupTitle, { n: report.duplicates.length })}</h3>
              <button
                type="button"
                className="btn small danger"
                disabled={removing}
                onClick={() => void remove(duplicateIdsToRemove(report))}
              >
                {t.healthRemoveAllDup}
              </button>
            </div>
            <p className="muted">{fill(t.healthDupDesc, { size: healthSize(report.duplicateBytes) })}</p>
            <ul className="health-list">
              {report.duplicates.map((g) => (
                <li key={g.keepId}>
                  <div className="health-group-row">
                    <span className="pill">{t.healthKeep}</span>
                    <strong>{`${titleOf(g.keepId)} · ${healthSize(g.size)}`}</strong>
                    <button
                      type="button"
                      className="btn small"
                      disabled={removing}
                      onClick={() => void remove(g.ids.filter((id) => id !== g.keepId))}
                    >
                      {t.healthRemoveDupGroup}
                    </button>
                  </div>
                  <span className="muted">
                    {g.ids
                      .filter((id) => id !== g.keepId)
                      .map(titleOf)
                      .join("、")}
                  </span>
                </li>
              ))}
            </ul>
          </section>
        ) : null}
      </>
    );
  }

  return (
    <Modal labelledBy="health-title" onClose={onClose} className="modal-health">
      <ModalHeader
        id="health-title"
        icon={<Stethoscope size={17} aria-hidden="true" />}
        title={t.healthTitle}
        closeLabel={t.healthClose}
        onClose={onClose}
      />
      <div className="modal-body">{body}</div>
      <div className="modal-foot">
        <button type="button" className="btn" disabled={checking || removing} onClick={() => void check()}>
          {t.healthBtn}
        </button>
        <button type="button" className="btn primary" onClick={onClose}>
          {t.healthClose}
        </button>
      </div>
    </Modal>
  );
}
