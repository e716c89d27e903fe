import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from './bridge/index.js';
import {
  EMERGENCY_EXIT_REFUSED, EMERGENCY_HOLD_MS, EMERGENCY_TICK_MS, createChordTracker, isEscapeKey, showProblem,
} from './session.js';
import { applyZoom } from './zoom.js';
import ConsentWizard from './components/ConsentWizard.jsx';
import LoadingScreen from './components/LoadingScreen.jsx';
import { EmergencyOverlay, MissedPopup } from './components/SessionOverlays.jsx';
import SettingsView from './components/SettingsView.jsx';
import SignInScreen from './components/SignInScreen.jsx';
import TitleBar from './components/TitleBar.jsx';

const NO_CHECKS = {
  understandBlocking: false,
  understandCompletion: false,
  voluntaryInstall: false,
  ageConfirm: false,
};

export default function App() {
  const [hasConsented, setHasConsented] = useState(false);
  const [consentLoading, setConsentLoading] = useState(true);
  const [isSignedIn, setIsSignedIn] = useState(false);
  const [authLoading, setAuthLoading] = useState(true);
  const [consentChecks, setConsentChecks] = useState(NO_CHECKS);

  const [inSession, setInSession] = useState(false);
  const [emergencyHoldStart, setEmergencyHoldStart] = useState(null);
  const [emergencyHoldProgress, setEmergencyHoldProgress] = useState(0);
  const [missedCount, setMissedCount] = useState(0);
  const [missedPopupOpen, setMissedPopupOpen] = useState(false);
  const exitCallPending = useRef(false);

  const clearHold = useCallback(() => {
    setEmergencyHoldStart(null);
    setEmergencyHoldProgress(0);
  }, []);

  useEffect(() => {
    applyZoom();
    window.addEventListener('resize', applyZoom);

    invoke('get_auth_status')
      // A sign-in event that beat this answer must not be undone by it.
      .then((status) => setIsSignedIn((known) => known || status?.is_signed_in === true),
        (error) => console.error('Failed to load auth status:', error))
      .finally(() => setAuthLoading(false));
    invoke('get_consent_status')
      .then((status) => setHasConsented((known) => known || status?.has_consented === true),
        (error) => console.error('Failed to load consent status:', error))
      .finally(() => setConsentLoading(false));

    const endSession = () => {
      setInSession(false);
      clearHold();
    };
    const subscriptions = [
      listen('show-problem', () => { showProblem(() => setInSession(true)); }),
      listen('problem-completed', () => {
        console.log('Problem completed via submission detection');
        endSession();
      }),
      listen('leetcode-signed-in', () => {
        console.log('User signed in to LeetCode');
        setIsSignedIn(true);
      }),
      listen('emergency-exit-triggered', (count) => {
        console.log('Emergency exit triggered, count:', count);
        endSession();
      }),
      listen('show-missed-summary', (count) => {
        console.log('Missed problems summary:', count);
        setMissedCount(count);
        setMissedPopupOpen(true);
      }),
    ];

    return () => {
      window.removeEventListener('resize', applyZoom);
      for (const subscription of subscriptions) subscription.then((unlisten) => unlisten());
    };
  }, [clearHold]);

  // Escape routes out of the session are closed while one runs.
  useEffect(() => {
    if (!inSession) return undefined;
    const onKeyDown = (event) => {
      if (isEscapeKey(event)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => document.removeEventListener('keydown', onKeyDown, true);
  }, [inSession]);

  // The main window's own emergency hold, for when it is on screen mid-session. Only the
  // user's own keys count; auto-repeats change nothing.
  useEffect(() => {
    if (!inSession) return undefined;
    const chord = createChordTracker();
    const onKeyDown = (event) => {
      if (!event.isTrusted || event.repeat || !chord.allHeldAfter(event)) return;
      const now = Date.now();
      setEmergencyHoldStart((start) => start ?? now);
    };
    const onKeyUp = (event) => {
      if (event.isTrusted && !chord.allHeldAfter(event)) clearHold();
    };
    // Losing the focus forgets the keys down but ends no hold: only a key seen up does.
    const onBlur = (event) => {
      if (event.isTrusted && event.target === window) chord.forget();
    };
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onBlur, true);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur, true);
    };
  }, [inSession, clearHold]);

  useEffect(() => {
    if (!inSession || emergencyHoldStart === null) return undefined;
    const timer = setInterval(() => {
      const elapsed = Date.now() - emergencyHoldStart;
      setEmergencyHoldProgress(Math.min((elapsed / EMERGENCY_HOLD_MS) * 100, 100));
      // One call at a time: each call the native side carries out counts an exit.
      if (elapsed < EMERGENCY_HOLD_MS || exitCallPending.current) return;
      exitCallPending.current = true;
      invoke('emergency_exit')
        .then(clearHold, (error) => {
          console.error('Emergency exit failed:', error);
          // Refused because a key went up where this page could not see it: the hold ended
          // then. Any other failure is retried while the keys stay held.
          if (error === EMERGENCY_EXIT_REFUSED) clearHold();
        })
        .finally(() => { exitCallPending.current = false; });
    }, EMERGENCY_TICK_MS);
    return () => clearInterval(timer);
  }, [inSession, emergencyHoldStart, clearHold]);

  const closeMissedPopup = () => {
    setMissedPopupOpen(false);
    setMissedCount(0);
  };
  const catchUpMissed = () => {
    closeMissedPopup();
    invoke('catch_up_missed_problem')
      .catch((error) => console.error('Failed to catch up missed problem:', error));
  };
  const dismissMissed = () => {
    closeMissedPopup();
    invoke('dismiss_all_missed_problems')
      .then(() => invoke('hide_main_window'))
      .catch((error) => console.error('Failed to dismiss missed problems:', error));
  };

  const saveConsent = () => {
    invoke('set_user_consent', { consented: true })
      .then(() => setHasConsented(true),
        (error) => console.error('Failed to save consent:', error));
  };
  const toggleCheck = (key) => setConsentChecks((checks) => ({ ...checks, [key]: !checks[key] }));

  let screen;
  if (!hasConsented && !consentLoading) {
    screen = <ConsentWizard checks={consentChecks} onToggle={toggleCheck} onConsent={saveConsent} />;
  } else if (!isSignedIn && !authLoading) {
    screen = <SignInScreen />;
  } else if (authLoading || consentLoading) {
    screen = <LoadingScreen />;
  } else {
    screen = (
      <>
        {inSession && emergencyHoldProgress > 0 && <EmergencyOverlay progress={emergencyHoldProgress} />}
        {missedPopupOpen && missedCount > 0 && (
          <MissedPopup count={missedCount} onCatchUp={catchUpMissed} onDismiss={dismissMissed} />
        )}
        <SettingsView />
      </>
    );
  }

  return (
    <>
      <TitleBar />
      {screen}
    </>
  );
}
