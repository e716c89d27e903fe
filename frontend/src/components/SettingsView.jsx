import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge/index.js';
import { topicList } from '../catalogue.js';
import {
  DEFAULT_SETTINGS, DIFFICULTY_OPTIONS, fewerProblems, formatHour, moreProblems, toggleTopic,
  topicsSummary,
} from '../settingsRules.js';
import {
  BookIcon, ChevronDownIcon, EyeIcon, LayersIcon, LockIcon, MoonIcon, PlayIcon, SunIcon,
} from './icons.jsx';

const HOURS = Array.from({ length: 24 }, (_, hour) => hour);
const SAVED_FOR_MS = 2000;

function SettingRow({ icon, label, className = '', children }) {
  return (
    <div className={`setting-group ${className}`.trim()}>
      <span className="setting-label">
        <span className="setting-icon">{icon}</span>
        {label}
      </span>
      {children}
    </div>
  );
}

function HourSelect({ value, onChange, label }) {
  return (
    <select className="time-select" aria-label={label} value={value}
      onChange={(e) => onChange(Number(e.target.value))}>
      {HOURS.map((hour) => <option key={hour} value={hour}>{formatHour(hour)}</option>)}
    </select>
  );
}

function TopicsPicker({ selected, onChange }) {
  const [open, setOpen] = useState(false);
  const all = selected.length === 0;
  return (
    <div className="topics-dropdown">
      <button type="button" className="topics-dropdown-toggle" aria-expanded={open}
        onClick={() => setOpen(!open)}>
        <span className="topics-summary">{topicsSummary(selected)}</span>
        <ChevronDownIcon className={`dropdown-chevron${open ? ' expanded' : ''}`} />
      </button>
      {open && (
        <div className="topics-dropdown-content">
          <label className="topic-checkbox all-topics">
            <input type="checkbox" checked={all} onChange={() => onChange([])} />
            <span>All Topics</span>
          </label>
          <div className="topics-grid">
            {topicList.map((topic) => (
              <label key={topic} className="topic-checkbox">
                <input type="checkbox" checked={all || selected.includes(topic)}
                  onChange={() => onChange(toggleTopic(selected, topic))} />
                <span>{topic}</span>
              </label>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

function StatusCard({ status }) {
  const active = status.enabled === true;
  const times = Array.isArray(status.scheduled_times) ? status.scheduled_times : [];
  return (
    <section className="status-card">
      <div className="status-card-header">
        <h3 className="status-title">Today&apos;s Schedule</h3>
        <span className={`status-badge ${active ? 'active' : 'paused'}`}>{active ? 'Active' : 'Paused'}</span>
      </div>
      <div className="status-info">
        <div className="status-item">
          <span className="status-label">Remaining</span>
          <span className="status-value">{`${status.remaining_count} problems`}</span>
        </div>
        {times.length > 0 && (
          <div className="scheduled-times">
            <span className="status-label">Scheduled Times</span>
            <div className="times-list">
              {times.map((text, i) => (
                <span key={i} className={`time-chip${text.endsWith('(done)') ? ' done' : ''}`}>{text}</span>
              ))}
            </div>
          </div>
        )}
      </div>
    </section>
  );
}

export default function SettingsView() {
  const [settingsForm, setSettingsForm] = useState(DEFAULT_SETTINGS);
  const [schedulerStatus, setSchedulerStatus] = useState(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [confirmPause, setConfirmPause] = useState(false);
  const savedTimer = useRef(0);

  const loadStatus = () => invoke('get_scheduler_status')
    .then(setSchedulerStatus, (error) => console.error('Failed to load status:', error));

  useEffect(() => {
    invoke('get_settings')
      .then(setSettingsForm, (error) => console.error('Failed to load settings:', error));
    loadStatus();
    return () => clearTimeout(savedTimer.current);
  }, []);

  const update = (change) => setSettingsForm((form) => ({ ...form, ...change }));
  const topics = Array.isArray(settingsForm.selected_topics) ? settingsForm.selected_topics : [];

  const onEnforcementClick = () => {
    if (settingsForm.enabled) {
      setConfirmPause(true);
    } else {
      update({ enabled: true });
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await invoke('update_settings', { settings: settingsForm });
      setSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_FOR_MS);
      loadStatus();
    } catch (error) {
      console.error('Failed to save settings:', error);
    } finally {
      setSaving(false);
    }
  };

  const triggerPopup = () => {
    invoke('trigger_popup').catch((error) => console.error('Failed to trigger popup:', error));
  };
  const hideToTray = () => {
    invoke('hide_to_tray').catch((error) => console.error('Failed to hide to tray:', error));
  };

  return (
    <main className="settings-container">
      <div className="settings-header">
        <p className="app-subtitle">Configure your practice schedule</p>
      </div>

      <section className="settings-card">
        <h2 className="card-section-title">Schedule</h2>
        <SettingRow icon={<BookIcon />} label="Problems Per Day">
          <div className="number-input-group">
            <button type="button" className="number-btn" aria-label="Fewer problems"
              onClick={() => update({ problems_per_day: fewerProblems(settingsForm.problems_per_day) })}>-</button>
            <span className="number-value">{settingsForm.problems_per_day}</span>
            <button type="button" className="number-btn" aria-label="More problems"
              onClick={() => update({ problems_per_day: moreProblems(settingsForm.problems_per_day) })}>+</button>
          </div>
        </SettingRow>
        <SettingRow icon={<SunIcon />} label="Start Time">
          <HourSelect label="Start Time" value={settingsForm.start_hour}
            onChange={(hour) => update({ start_hour: hour })} />
        </SettingRow>
        <SettingRow icon={<MoonIcon />} label="End Time">
          <HourSelect label="End Time" value={settingsForm.end_hour}
            onChange={(hour) => update({ end_hour: hour })} />
        </SettingRow>
      </section>

      <section className="settings-card">
        <h2 className="card-section-title">Preferences</h2>
        <SettingRow icon={<EyeIcon />} label="Difficulty">
          <select className="time-select" aria-label="Difficulty" value={settingsForm.difficulty}
            onChange={(e) => update({ difficulty: e.target.value })}>
            {DIFFICULTY_OPTIONS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        </SettingRow>
        <SettingRow icon={<LayersIcon />} label="Topics" className="topics-group">
          <TopicsPicker selected={topics} onChange={(list) => update({ selected_topics: list })} />
        </SettingRow>
        <SettingRow icon={<LockIcon />} label="Enforcement">
          <label className="toggle-switch">
            <input type="checkbox" aria-label="Enforcement" checked={settingsForm.enabled === true}
              onChange={onEnforcementClick} />
            <span className="toggle-slider" />
          </label>
        </SettingRow>
        {confirmPause && (
          <div className="disable-confirm">
            <p>Are you sure you want to pause enforcement?</p>
            <div className="disable-confirm-buttons">
              <button type="button" className="button-secondary" onClick={() => setConfirmPause(false)}>Cancel</button>
              <button type="button" className="button-outline"
                onClick={() => { update({ enabled: false }); setConfirmPause(false); }}>Yes, Pause</button>
            </div>
          </div>
        )}
      </section>

      <button type="button" className={`button-primary full-width save-button${saved ? ' saved' : ''}`}
        disabled={saving} onClick={save}>
        {saving ? 'Saving...' : saved ? 'Saved!' : 'Save Settings'}
      </button>

      {schedulerStatus && <StatusCard status={schedulerStatus} />}

      <div className="action-buttons-row">
        <button type="button" className="button-secondary test-button" onClick={triggerPopup}>
          <PlayIcon />
          Test Popup Now
        </button>
        <button type="button" className="button-ghost tray-button" onClick={hideToTray}>
          <ChevronDownIcon />
          Minimize to Tray
        </button>
      </div>
    </main>
  );
}
