import { invoke } from '../bridge/index.js';
import AppHeader from './AppHeader.jsx';

export default function SignInScreen() {
  const signIn = () => {
    invoke('open_leetcode_login_window')
      .catch((error) => console.error('Failed to open LeetCode login window:', error));
  };
  return (
    <main className="container">
      <AppHeader subtitle="Sign in to get started" />
      <div className="action-buttons">
        <button type="button" className="button-primary" onClick={signIn}>Sign In to LeetCode</button>
      </div>
    </main>
  );
}
