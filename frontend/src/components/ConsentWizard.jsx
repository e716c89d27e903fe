import AppHeader from './AppHeader.jsx';

export const CONSENT_CHECKS = [
  ['understandBlocking',
    'I understand that this app will block keyboard shortcuts (Escape, Alt+Tab, Alt+F4, Windows key) during problem sessions'],
  ['understandCompletion',
    'I understand that I must complete a problem (or use emergency exit: hold Ctrl+Alt+Shift for 10 seconds) to exit a session'],
  ['voluntaryInstall', 'I am installing this app voluntarily for myself'],
  ['ageConfirm', 'I am 18 years or older'],
];

export default function ConsentWizard({ checks, onToggle, onConsent }) {
  const ready = CONSENT_CHECKS.every(([key]) => checks[key]);
  return (
    <main className="container consent-wizard">
      <AppHeader subtitle="Before you begin" />
      <div className="consent-card">
        <p className="consent-intro">
          This app helps you build consistent LeetCode practice habits by enforcing scheduled
          problem-solving sessions. Please read and acknowledge the following:
        </p>
        <div className="consent-disclaimer">
          <strong>Disclaimer:</strong> This app is not affiliated with, endorsed by, or sponsored by
          LeetCode. LeetCode is a trademark of LeetCode LLC.
        </div>
        <div className="consent-checks">
          {CONSENT_CHECKS.map(([key, text]) => (
            <label key={key} className="consent-check">
              <input type="checkbox" checked={checks[key]} onChange={() => onToggle(key)} />
              <span>{text}</span>
            </label>
          ))}
        </div>
        <button type="button" className={`button-primary full-width${ready ? '' : ' disabled'}`}
          disabled={!ready} onClick={() => { if (ready) onConsent(); }}>
          I Understand - Enable Tallowick
        </button>
      </div>
    </main>
  );
}
