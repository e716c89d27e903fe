export default function AppHeader({ subtitle }) {
  return (
    <div className="app-header">
      <h1 className="app-title">Tallowick</h1>
      <p className="app-subtitle">{subtitle}</p>
    </div>
  );
}
