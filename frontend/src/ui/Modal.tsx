import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

interface ModalProps {
  children: ReactNode;
  /** What a click on the dimmed backdrop does; none means such a click does nothing. */
  onBackdrop?: () => void;
  /** What Escape does (the dialog's Cancel); none means Escape does nothing. */
  onEscape?: () => void;
  /** The id of the element that names the dialog (its heading), or… */
  labelledBy?: string;
  /** …the dialog's name itself. */
  label?: string;
  /** An editor's box: heading and action row fixed, the fields between them scrolling. */
  editor?: boolean;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => !e.closest("[inert]"));
}

/**
 * A modal dialog box: takes the focus when it opens (its first field, else its first control), keeps Tab
 * inside, and gives the focus back to what had it when it closes.
 */
export function Modal({ children, onBackdrop, onEscape, labelledBy, label, editor }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = box.current;
    if (el) {
      const all = focusables(el);
      const field = all.find((e) => e.matches("input, select, textarea"));
      (field ?? all[0] ?? el).focus();
    }
    return () => {
      // The opener may have left the page with a reload; then the focus stays where the browser puts it.
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      if (onEscape) {
        e.stopPropagation();
        e.preventDefault();
        onEscape();
      }
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const all = focusables(box.current);
    if (all.length === 0) {
      e.preventDefault();
      return;
    }
    const first = all[0];
    const last = all[all.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || !box.current.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !box.current.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  };

  // A click counts on the backdrop only when the button went down there too: a drag that starts in a
  // field (selecting text, moving a tile on the grid) and ends outside the box must not close it.
  const pressedOnBackdrop = useRef(false);
  const releasedOnBackdrop = useRef(false);

  return (
    <div
      className="modal-backdrop"
      onPointerDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
        releasedOnBackdrop.current = false;
      }}
      onPointerUp={(e) => {
        releasedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const both = pressedOnBackdrop.current && releasedOnBackdrop.current && e.target === e.currentTarget;
        pressedOnBackdrop.current = false;
        releasedOnBackdrop.current = false;
        if (both) onBackdrop?.();
      }}
    >
      <div
        ref={box}
        className={editor ? "modal modal-editor" : "modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={labelledBy ? undefined : label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
