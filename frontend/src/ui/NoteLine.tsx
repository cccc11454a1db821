import { useEffect, useRef } from "react";

/**
 * The outcome of an action, shown beside the control that caused it and scrolled into view when it
 * appears, so it is read where the streamer is looking. Nothing while the text is empty.
 */
export function NoteLine({ text, error }: { text: string; error?: boolean }) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (text) line.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  if (!text) return null;
  return (
    <p ref={line} className={error ? "error-line note-line" : "ok-line note-line"} role={error ? "alert" : "status"}>
      {text}
    </p>
  );
}
