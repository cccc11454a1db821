import { useEffect, useRef, useState } from "react";
import { api } from "../ipc";

/**
 * The overlay page's address for an OBS browser source, with a copy button; nothing until it is known.
 * When the overlay is not running, the reason takes its place: the address would lead OBS to whatever
 * other program holds the port.
 */
export function ObsSourceLine() {
  const [url, setUrl] = useState<string | null>(null);
  const [down, setDown] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    api.getOverlayInfo().then(
      (info) => {
        if (!live || !info) return;
        if (info.running === false) {
          setDown(typeof info.error === "string" && info.error !== "" ? info.error : "The OBS overlay is not running.");
        } else if (typeof info.url === "string" && info.url !== "") {
          setUrl(info.url);
        }
      },
      () => {},
    );
    return () => {
      live = false;
      clearTimeout(timer.current);
    };
  }, []);

  if (down) {
    return (
      <div className="obs-inline" role="alert">
        <span className="error-line">{down}</span>
      </div>
    );
  }
  if (!url) return null;

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1500);
  };

  return (
    <div className="obs-inline">
      <span>
        OBS browser source: <code>{url}</code>
      </span>
      <button type="button" className="btn btn-ghost" onClick={copy}>
        {copied ? "Copied" : "Copy"}
      </button>
    </div>
  );
}
