export function EmergencyOverlay({ progress }) {
  return (
    <div className="emergency-overlay" role="alertdialog" aria-label="Emergency Exit">
      <div className="emergency-content">
        <h2>Emergency Exit</h2>
        <p>Keep holding Ctrl+Alt+Shift...</p>
        <div className="emergency-progress-bar">
          <div className="emergency-progress-fill" style={{ width: `${progress}%` }} />
        </div>
        <div className="emergency-percent">{`${Math.round(progress)}%`}</div>
      </div>
    </div>
  );
}

export function MissedPopup({ count, onCatchUp, onDismiss }) {
  return (
    <div className="missed-popup-overlay" role="dialog" aria-modal="true">
      <div className="missed-popup-content">
        <h2>{`You missed ${count} questions`}</h2>
        <p>Want to catch up?</p>
        <div className="missed-popup-buttons">
          <button type="button" className="button-primary" onClick={onCatchUp}>Yes</button>
          <button type="button" className="button-secondary" onClick={onDismiss}>Dismiss</button>
        </div>
      </div>
    </div>
  );
}
