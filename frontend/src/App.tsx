// Placeholder root until the application shell and its pages arrive.
export function App() {
  return (
    <div className="boot-placeholder">
      <div className="brand">
        <img src="/logo.svg" alt="" width={42} height={42} />
        <div className="brand-text">
          <div className="brand-name">Wavelark</div>
        </div>
      </div>
    </div>
  );
}
