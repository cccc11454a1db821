import { useEffect, useRef, useState } from "react";
import { api, openFileDialog, showMessage } from "../../ipc";
import type { MediaClip, OverlayInfo } from "../../ipc/types";
import { ErrorLine } from "../../ui/ErrorLine";
import { CheckField, NumberField, TextField } from "../../ui/fields";
import { clamped, orFloor } from "../../ui/numberRules";
import { useOpenRecordFromQuery } from "../../ui/openRecordFromQuery";
import { usePaging } from "../../ui/Pager";
import { RecordEditor, useEditor } from "../../ui/RecordEditor";
import { asList, useLoad } from "../../ui/useLoad";
import { ChromaKeyEditor } from "./ChromaKeyEditor";
import {
  clipForSave,
  DEFAULT_KEY_COLOR,
  durationLabel,
  durationText,
  hasAudio,
  isVisualMedia,
  MEDIA_EXTENSIONS,
  normalizeClip,
  previewUrl,
  regionLabel,
  showsDuration,
  type FullClip,
} from "./mediaRules";
import { PlacementGrid } from "./PlacementGrid";

const secondsRule = orFloor(0.5);
const volumeRule = clamped(0, 100);

interface Loaded {
  clips: MediaClip[];
  overlay: OverlayInfo;
}

export function MediaPage() {
  const [clips, setClips] = useState<MediaClip[]>([]);
  const { shown: shownClips, pager } = usePaging(clips);
  const [overlay, setOverlay] = useState<OverlayInfo | null>(null);
  const [copied, setCopied] = useState(false);
  const [importing, setImporting] = useState(false);
  const importingRef = useRef(false);
  const copyTimers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const editor = useEditor<FullClip>();
  const page = useLoad(
    async (): Promise<Loaded> => {
      const [c, o] = await Promise.all([api.listMedia(), api.getOverlayInfo()]);
      return { clips: c, overlay: o };
    },
    (v) => {
      setClips(asList(v.clips));
      setOverlay(v.overlay);
    },
  );
  useOpenRecordFromQuery(clips, (c) => editor.open(normalizeClip(c)));
  useEffect(() => () => copyTimers.current.forEach(clearTimeout), []);

  // While the overlay server is not running its address would lead OBS nowhere (or to whatever other
  // program holds the port): the reason takes the address's place, and no preview is fetched from it.
  const down =
    overlay && overlay.running === false
      ? typeof overlay.error === "string" && overlay.error !== ""
        ? overlay.error
        : "The OBS overlay is not running."
      : null;
  const url = !down && overlay && typeof overlay.url === "string" && overlay.url !== "" ? overlay.url : null;

  const copyUrl = async () => {
    if (!url) return;
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      page.report("Could not copy URL");
      return;
    }
    setCopied(true);
    copyTimers.current.push(setTimeout(() => setCopied(false), 1800));
  };

  const addFile = async () => {
    if (importingRef.current) return;
    page.clearError();
    let picked: string | string[] | null;
    try {
      picked = await openFileDialog({ multiple: false, filters: [{ name: "Media", extensions: MEDIA_EXTENSIONS }] });
    } catch (err) {
      page.report(err);
      return;
    }
    if (typeof picked !== "string" || picked === "") return;
    // The copy of a big file takes a while: the button says so and a second press does nothing.
    importingRef.current = true;
    setImporting(true);
    let clip: MediaClip;
    try {
      clip = await api.importMedia(picked, null);
    } catch (err) {
      page.report(err);
      return;
    } finally {
      importingRef.current = false;
      setImporting(false);
    }
    if (await page.reload()) editor.open(normalizeClip(clip));
  };

  const act = async (action: () => Promise<unknown>, reload: boolean) => {
    try {
      await action();
    } catch (err) {
      page.report(err);
      return;
    }
    if (reload) await page.reload();
  };

  // The clip's file is deleted with it, so this asks first.
  const remove = async (c: MediaClip) => {
    const ok = await showMessage(`Delete “${c.name}”? Its file is deleted from Wavelark’s media folder.`, {
      title: "Delete media",
      kind: "warning",
      question: true,
    }).catch((err) => {
      page.report(err);
      return false;
    });
    if (ok) await act(() => api.deleteMedia(c.id), true);
  };

  const d = editor.draft;
  return (
    <>
      <div className="page-head">
        <div>
          <h1>Media</h1>
          <p className="subtitle">
            Sounds, GIFs, images, and video clips for commands &amp; automations — played in OBS via a browser source.
          </p>
        </div>
        <button type="button" className="btn btn-primary" disabled={importing} onClick={() => void addFile()}>
          {importing ? "Importing…" : "Add media file"}
        </button>
      </div>
      <ErrorLine text={page.error} onRetry={page.loadFailed ? () => void page.reload() : undefined} />

      {down ? (
        <div className="panel obs-callout obs-down page-section" role="alert">
          <div className="obs-callout-main">
            <div className="label">OBS browser source — overlay not running</div>
            <div className="error-line">{down}</div>
            <div className="obs-hint">Tests and media plays cannot reach OBS until the overlay runs again.</div>
          </div>
        </div>
      ) : (
        <div className="panel obs-callout page-section">
          <div className="obs-callout-main">
            <div className="label">OBS browser source</div>
            <div className="obs-url">{url ?? "…"}</div>
            <div className="obs-hint">
              In OBS: Add → Browser → paste this URL. Set width/height to your canvas (e.g. 1920×1080), check{" "}
              <em>Control audio via OBS</em> if you want, and leave the page transparent.
            </div>
          </div>
          <button type="button" className="btn btn-accent" disabled={!url} onClick={() => void copyUrl()}>
            {copied ? "Copied" : "Copy URL"}
          </button>
        </div>
      )}

      <div className="panel">
        {clips.length === 0 ? (
          <div className="empty">
            No media yet. Add a sound, GIF, image, or video clip, then attach it to a command or automation.
          </div>
        ) : (
          <ul className="media-list">
            {shownClips.map((c) => (
              <li key={c.id} className="media-row">
                <div className="media-row-main">
                  <div className="media-row-name">{c.name}</div>
                  <div className="media-row-meta">
                    <span className="badge">{c.mediaType}</span>
                    {showsDuration(c) ? <span>{durationText(c.durationMs)}</span> : null}
                    {c.mediaType === "image" && c.alwaysShow ? <span>Always show</span> : null}
                    {hasAudio(c.mediaType) ? <span>{c.volume}%</span> : null}
                    {isVisualMedia(c.mediaType) ? <span>{regionLabel(normalizeClip(c))} region</span> : null}
                    {isVisualMedia(c.mediaType) && c.chromaKey ? (
                      <span className="chroma-badge" title={c.chromaKey}>
                        <span className="chroma-dot" style={{ background: c.chromaKey }} />
                        Key
                      </span>
                    ) : null}
                  </div>
                </div>
                <div className="btn-row media-row-actions">
                  <button type="button" className="btn btn-ghost" onClick={() => void act(() => api.testMedia(c.id), false)}>
                    Test
                  </button>
                  <button type="button" className="btn btn-ghost" onClick={() => editor.open(normalizeClip(c))}>
                    Edit
                  </button>
                  <button type="button" className="btn btn-danger" onClick={() => void remove(c)}>
                    Delete
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
        {pager}
      </div>

      {d ? (
        <RecordEditor
          title="Edit media"
          error={editor.error}
          onCancel={editor.close}
          onSave={() => void editor.save((c) => api.upsertMedia(clipForSave(c)), () => void page.reload())}
        >
          <TextField label="Name" value={d.name} onChange={(name) => editor.set({ name })} />
          {d.mediaType === "image" ? (
            <CheckField
              label="Always show on overlay (no duration — for logos / frames)"
              value={d.alwaysShow}
              onChange={(alwaysShow) => editor.set({ alwaysShow })}
            />
          ) : null}
          {showsDuration(d) || hasAudio(d.mediaType) ? (
            <div className="grid-2">
              {showsDuration(d) ? (
                <NumberField
                  label={durationLabel(d.mediaType)}
                  value={d.durationMs / 1000}
                  rule={secondsRule}
                  min={0.5}
                  step={0.5}
                  fractions
                  onChange={(s) => editor.set({ durationMs: Math.round(s * 1000) })}
                  hint={d.mediaType === "image" || d.mediaType === "gif" ? "How long the image stays on the OBS overlay." : undefined}
                />
              ) : null}
              {hasAudio(d.mediaType) ? (
                <NumberField
                  label="Volume (%)"
                  value={d.volume}
                  rule={volumeRule}
                  min={0}
                  max={100}
                  onChange={(volume) => editor.set({ volume })}
                />
              ) : null}
            </div>
          ) : null}
          {isVisualMedia(d.mediaType) ? (
            <>
              <div className="field">
                <span className="field-label">Overlay placement</span>
                <PlacementGrid
                  overlayX={d.overlayX}
                  overlayY={d.overlayY}
                  overlayW={d.overlayW}
                  overlayH={d.overlayH}
                  onChange={(rect) => editor.set(rect)}
                />
                <div className="field-hint">
                  Drag across the 16×9 grid to set position and size. Selected:{" "}
                  <strong>
                    {d.overlayW}×{d.overlayH}
                  </strong>{" "}
                  cells.
                </div>
              </div>
              <ChromaKeyEditor
                enabled={d.chromaKey !== ""}
                color={d.chromaKey || DEFAULT_KEY_COLOR}
                tolerance={d.chromaTolerance}
                previewUrl={previewUrl(url, d.fileName)}
                mediaType={d.mediaType}
                onChange={(change) => editor.set(change)}
              />
            </>
          ) : null}
          <p className="muted media-type-line">Type: {d.mediaType} · file is managed by Wavelark</p>
        </RecordEditor>
      ) : null}
    </>
  );
}
