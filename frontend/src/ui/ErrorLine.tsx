interface ErrorLineProps {
  text: string;
  /** Offers "Retry" beside the text. */
  onRetry?: () => void;
}

/** One line in the danger colour saying what failed; nothing while the text is empty. */
export function ErrorLine({ text, onRetry }: ErrorLineProps) {
  if (!text) return null;
  return (
    <div className="retry-line" role="alert">
      <span>{text}</span>
      {onRetry ? (
        <button type="button" className="btn btn-ghost" onClick={onRetry}>
          Retry
        </button>
      ) : null}
    </div>
  );
}
