import { useId, useState } from "react";
import { effectiveColor } from "./mediaRules";

interface ChromaKeyEditorProps {
  enabled: boolean;
  color: string;
  tolerance: number;
  previewUrl: string;
  mediaType: string;
  onChange: (change: { chromaKey: string; chromaTolerance: number }) => void;
}

interface EyeDropperResult {
  sRGBHex: string;
}
type EyeDropperCtor = new () => { open: () => Promise<EyeDropperResult> };

/** The screen colour picker, where the web engine has one (this window's engine may not). */
function eyeDropper(): EyeDropperCtor | undefined {
  return (window as unknown as { EyeDropper?: EyeDropperCtor }).EyeDropper;
}

/** The colour made transparent on the overlay, and how far around it the transparency reaches. */
export function ChromaKeyEditor({ enabled, color, tolerance, previewUrl, mediaType, onChange }: ChromaKeyEditorProps) {
  const id = useId();
  const effective = effectiveColor(color);
  // Offered only where it works, so no hint sends the streamer to a tool this window cannot give.
  const [canPick] = useState(() => eyeDropper() !== undefined);

  const pick = async () => {
    const Ctor = eyeDropper();
    if (!Ctor) return;
    const given = tolerance;
    try {
      const result = await new Ctor().open();
      onChange({ chromaKey: result.sRGBHex.toUpperCase(), chromaTolerance: given });
    } catch {
      // Cancelled or failed: nothing changes.
    }
  };

  return (
    <div className="field">
      <span className="field-label">Chromakey</span>
      <label className="chroma-enable">
        <input
          type="checkbox"
          checked={enabled}
          onChange={(e) => onChange({ chromaKey: e.target.checked ? effective : "", chromaTolerance: tolerance })}
        />
        Make a color transparent on the overlay
      </label>
      {enabled ? (
        <>
          <div className="chroma-row">
            <input
              type="color"
              className="chroma-swatch"
              aria-label="Chromakey color"
              value={effective.toLowerCase()}
              onChange={(e) => onChange({ chromaKey: e.target.value.toUpperCase(), chromaTolerance: tolerance })}
            />
            <code className="chroma-hex">{effective}</code>
            {canPick ? (
              <button type="button" className="btn btn-ghost" title="Pick a color from the screen" onClick={() => void pick()}>
                Eyedropper
              </button>
            ) : null}
            <button
              type="button"
              className="btn btn-ghost"
              onClick={() => onChange({ chromaKey: "", chromaTolerance: tolerance })}
            >
              Clear
            </button>
          </div>
          <div className="chroma-tol">
            <label htmlFor={id}>Tolerance: {tolerance}</label>
            <input
              id={id}
              type="range"
              min={0}
              max={120}
              step={1}
              value={tolerance}
              onChange={(e) => {
                const n = Number(e.target.value);
                onChange({ chromaKey: effective, chromaTolerance: Number.isNaN(n) ? 0 : n });
              }}
            />
          </div>
          {previewUrl ? (
            <div className="chroma-preview-wrap">
              <div className="field-hint">
                {canPick
                  ? "Preview — use the eyedropper on this image (or anywhere on screen) to sample the key color. Raise tolerance if fringe remains."
                  : "Preview — pick the key color with the color box to match the background of this clip. Raise tolerance if fringe remains."}
              </div>
              {mediaType === "video" ? (
                <video className="chroma-preview" src={previewUrl} muted playsInline controls />
              ) : (
                <img className="chroma-preview" src={previewUrl} alt="" />
              )}
            </div>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
