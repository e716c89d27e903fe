import {
  closeWindow, dragRegion, minimizeWindow, reportWindowError, toggleMaximizeWindow,
} from '../bridge/index.js';

const run = (op) => () => { op().catch(reportWindowError); };

export default function TitleBar() {
  return (
    <header className="custom-titlebar" {...dragRegion}>
      <div className="titlebar-title">Tallowick</div>
      <div className="titlebar-buttons">
        <button type="button" className="titlebar-btn minimize-btn" aria-label="Minimize"
          onClick={run(minimizeWindow)}>
          <svg width="10" height="1" viewBox="0 0 10 1" aria-hidden="true">
            <rect width="10" height="1" fill="currentColor" />
          </svg>
        </button>
        <button type="button" className="titlebar-btn maximize-btn" aria-label="Maximize"
          onClick={run(toggleMaximizeWindow)}>
          <svg width="9" height="9" viewBox="0 0 9 9" aria-hidden="true">
            <rect x="0.5" y="0.5" width="8" height="8" fill="none" stroke="currentColor" />
          </svg>
        </button>
        <button type="button" className="titlebar-btn close-btn" aria-label="Close"
          onClick={run(closeWindow)}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke="currentColor" strokeWidth="1.1" />
          </svg>
        </button>
      </div>
    </header>
  );
}
