import AppHeader from './AppHeader.jsx';

export default function LoadingScreen() {
  return (
    <main className="container">
      <AppHeader subtitle="Loading..." />
    </main>
  );
}
