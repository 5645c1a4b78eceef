export interface LoadingScreenProps {
  failure: string | null;
  onRetry: () => void;
  retryLabel: string;
}

/** Shown until the settings are there; a failed start shows its error and a way to try again. */
export function LoadingScreen({ failure, onRetry, retryLabel }: LoadingScreenProps) {
  return (
    <div data-loading className="flex h-full flex-col items-center justify-center gap-4 bg-bg p-6 text-muted">
      {/* The product name stays the same in every language. */}
      <div className="text-lg">Halvexa</div>
      {failure !== null ? (
        <>
          <p role="alert" className="m-0 max-w-md text-center text-sm break-words text-text">
            {failure}
          </p>
          <button
            type="button"
            onClick={onRetry}
            className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover"
          >
            {retryLabel}
          </button>
        </>
      ) : null}
    </div>
  );
}
