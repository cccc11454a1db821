import type { ReactNode } from "react";

interface ModalProps {
  children: ReactNode;
  /** What a click on the dimmed backdrop does; none means such a click does nothing. */
  onBackdrop?: () => void;
  labelledBy?: string;
}

export function Modal({ children, onBackdrop, labelledBy }: ModalProps) {
  return (
    <div className="modal-backdrop" onClick={() => onBackdrop?.()}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
