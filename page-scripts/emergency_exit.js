// Lets the user leave a forced session by holding Ctrl+Alt+Shift for ten seconds,
// with an overlay showing the progress of the hold.
(function () {
  'use strict';

  if (window.__emergencyExitActive) {
    return;
  }
  window.__emergencyExitActive = true;

  var TICK_MS = 100;
  var HOLD_MS = 10000;
  var SIGNAL_URL = 'tallow-wick://emergency-exit';

  var holdStart = null;
  var intervalId = null;
  var overlay = null;

  function createOverlay() {
    overlay = document.createElement('div');
    overlay.id = '__emergency-exit-overlay';
    overlay.style.cssText = [
      'position: fixed', 'top: 0', 'left: 0', 'right: 0', 'bottom: 0',
      'background: rgba(0, 0, 0, 0.9)', 'display: flex', 'align-items: center',
      'justify-content: center', 'z-index: 999999'
    ].join('; ');

    var box = document.createElement('div');
    box.style.cssText = [
      'padding: 2rem', 'background: #1e1e2e', 'border: 2px solid #ff375f',
      'border-radius: 16px', 'box-shadow: 0 0 40px rgba(255, 55, 95, 0.4)',
      'text-align: center'
    ].join('; ');

    var heading = document.createElement('h3');
    heading.textContent = 'Emergency Exit';
    heading.style.cssText = 'color: #e0e0e0; font-size: 1.5rem; margin-bottom: 1rem';

    var hint = document.createElement('p');
    hint.textContent = 'Keep holding Ctrl+Alt+Shift...';
    hint.style.cssText = 'color: #aaa; margin-bottom: 1rem';

    var track = document.createElement('div');
    track.style.cssText = [
      'width: 300px', 'height: 12px', 'background: #2d2d3d', 'border-radius: 6px',
      'overflow: hidden', 'margin: 0 auto'
    ].join('; ');

    var fill = document.createElement('div');
    fill.id = '__emergency-progress';
    fill.style.cssText = [
      'height: 100%', 'width: 0%', 'background: linear-gradient(90deg, #ff375f, #ff6b6b)',
      'transition: width 0.1s linear'
    ].join('; ');
    track.appendChild(fill);

    var percent = document.createElement('p');
    percent.id = '__emergency-percent';
    percent.textContent = '0%';
    percent.style.cssText = 'color: #ff6b6b; font-size: 1.5rem; font-weight: 700; margin-top: 0.5rem';

    box.appendChild(heading);
    box.appendChild(hint);
    box.appendChild(track);
    box.appendChild(percent);
    overlay.appendChild(box);
    (document.body || document.documentElement).appendChild(overlay);
  }

  function removeOverlay() {
    if (overlay && overlay.parentNode) {
      overlay.parentNode.removeChild(overlay);
    }
    overlay = null;
  }

  function sendSignal() {
    try {
      var link = document.createElement('a');
      link.href = SIGNAL_URL;
      link.style.display = 'none';
      document.body.appendChild(link);
      link.click();
      document.body.removeChild(link);
    } catch (error) {
      console.log('[Tallowick] Link click failed, trying location');
      window.location.href = SIGNAL_URL;
    }
  }

  function tick() {
    // Measured on the wall clock so that late ticks do not stretch the hold.
    var elapsed = Date.now() - holdStart;
    var progress = Math.min(elapsed / HOLD_MS * 100, 100);
    var fill = document.getElementById('__emergency-progress');
    var percent = document.getElementById('__emergency-percent');
    if (fill) {
      fill.style.width = progress + '%';
    }
    if (percent) {
      percent.textContent = Math.round(progress) + '%';
    }
    if (elapsed >= HOLD_MS) {
      clearInterval(intervalId);
      intervalId = null;
      sendSignal();
    }
  }

  function startTimer() {
    holdStart = Date.now();
    createOverlay();
    intervalId = setInterval(tick, TICK_MS);
  }

  function resetTimer() {
    holdStart = null;
    if (intervalId !== null) {
      clearInterval(intervalId);
      intervalId = null;
    }
    removeOverlay();
  }

  // Which of the three a key is: where it sits, and (a remapped key) what it types; a key can be
  // two, as a left Ctrl that types Alt. Not "Meta": the Super key types that too, and an Alt key
  // typing it is known by its code.
  var MODIFIER_OF_CODE = {
    ControlLeft: 'ctrlKey', ControlRight: 'ctrlKey', AltLeft: 'altKey', AltRight: 'altKey',
    ShiftLeft: 'shiftKey', ShiftRight: 'shiftKey'
  };
  var MODIFIER_OF_KEY = { Control: 'ctrlKey', Alt: 'altKey', Shift: 'shiftKey' };
  var FLAGS = ['ctrlKey', 'altKey', 'shiftKey'];

  function modifiersOf(event) {
    return FLAGS.filter(function (flag) {
      return MODIFIER_OF_CODE[event.code] === flag || MODIFIER_OF_KEY[event.key] === flag;
    });
  }

  // The modifier keys down, by code, with the modifiers each counts for: a layout switch changes
  // the key a release reports.
  var keysDown = new Map();

  // Takes each key or pointer event once, in order. Each of the three is held while a key of it
  // is down, or by its flag: that carries a key pressed before the page had the focus, and the
  // key that switches the layout (Alt+Shift) comes without it. On a key's own release the flag
  // still shows the state before it, so there only another key of that modifier still down holds.
  function allHeldAfter(event) {
    var released = [];
    if (event.type === 'keydown') {
      var modifiers = modifiersOf(event);
      if (modifiers.length > 0) {
        keysDown.set(event.code, modifiers);
      }
    } else if (event.type === 'keyup') {
      released = (keysDown.get(event.code) || []).concat(modifiersOf(event));
      keysDown.delete(event.code);
    }
    var down = [];
    keysDown.forEach(function (modifiers) {
      down = down.concat(modifiers);
    });
    return FLAGS.every(function (flag) {
      return (event[flag] && released.indexOf(flag) === -1) || down.indexOf(flag) !== -1;
    });
  }

  // Only the user's own input counts, not the page's synthetic events. Capture phase, so that
  // page handlers that stop propagation cannot hide the keys; the events are never cancelled.
  var listen = { capture: true, passive: true };
  document.addEventListener('keydown', function (event) {
    if (!event.isTrusted || event.repeat) {
      return;
    }
    if (allHeldAfter(event)) {
      if (holdStart === null) {
        startTimer();
      }
    } else if (holdStart !== null) {
      resetTimer();
    }
  }, listen);

  // A key or pointer event without all three shows that one was released, also when that keyup
  // went to another window, as the keys down are forgotten on a blur.
  ['keyup', 'mousedown', 'mouseup', 'wheel'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      if (event.isTrusted && !allHeldAfter(event) && holdStart !== null) {
        resetTimer();
      }
    }, listen);
  });

  // Releases made while the window is not focused are never seen, so the keys down are
  // forgotten; the hold itself goes on until an event shows a key up.
  window.addEventListener('blur', function (event) {
    if (event.isTrusted && event.target === window) {
      keysDown.clear();
    }
  }, listen);

  console.log('[Tallowick] Emergency exit handler active');
})();
