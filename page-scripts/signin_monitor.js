// Looks for signs that the user is signed in to the service and tells the program once.
(function () {
  'use strict';

  if (window.__signinMonitorActive) {
    return;
  }
  window.__signinMonitorActive = true;
  console.log('[Tallowick] Sign-in monitor active');

  var POLL_MS = 1000;
  var GIVE_UP_MS = 600000;
  var MARKERS = [
    '[data-cy="nav-user-avatar"]',
    '.nav-user-icon',
    '[class*="NavAvatar"]',
    'img[alt="Avatar"]',
    '[class*="avatar"]',
    'nav [class*="user"]'
  ];

  function checkSignedIn() {
    for (var i = 0; i < MARKERS.length; i++) {
      if (document.querySelector(MARKERS[i])) {
        console.log('[Tallowick] User signed in detected!');
        window.location.href = 'tallow-wick://signed-in';
        return true;
      }
    }
    return false;
  }

  if (!checkSignedIn()) {
    var pollId = setInterval(function () {
      if (checkSignedIn()) {
        clearInterval(pollId);
      }
    }, POLL_MS);
    setTimeout(function () {
      clearInterval(pollId);
    }, GIVE_UP_MS);
  }
})();
