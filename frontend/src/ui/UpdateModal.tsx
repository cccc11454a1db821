import { openExternal } from "../ipc";
import type { UpdateCheck } from "../ipc/types";
import { Modal } from "./Modal";

interface UpdateModalProps {
  update: UpdateCheck;
  onDismiss: () => void;
}

export function UpdateModal({ update, onDismiss }: UpdateModalProps) {
  const goToDownloads = async () => {
    try {
      await openExternal(update.downloadUrl);
    } catch {
      // The notice stays open when the address cannot be opened.
      return;
    }
    onDismiss();
  };
  const para = { color: "var(--muted)", marginTop: 0 };
  return (
    <Modal labelledBy="update-title" onEscape={onDismiss}>
      <h2 id="update-title">Update available</h2>
      <p style={para}>
        Wavelark <strong>{update.latestVersion}</strong> is available. You’re on {update.currentVersion}.
      </p>
      {typeof update.notes === "string" && update.notes !== "" ? (
        <p style={{ ...para, whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{update.notes}</p>
      ) : null}
      <div className="btn-row">
        <button type="button" className="btn btn-ghost" onClick={onDismiss}>
          Not now
        </button>
        <button type="button" className="btn btn-primary" onClick={goToDownloads}>
          Go to downloads
        </button>
      </div>
    </Modal>
  );
}
