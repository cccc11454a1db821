/** Stands in for a page that this build does not have yet. */
export function PlaceholderPage({ title }: { title: string }) {
  return (
    <>
      <div className="page-head">
        <div>
          <h1>{title}</h1>
        </div>
      </div>
      <div className="panel">
        <div className="empty">The {title} page is not part of this build yet.</div>
      </div>
    </>
  );
}
