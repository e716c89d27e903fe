// Watches the problem page's own fetch calls for the user's newest submission and,
// once the service accepts it, signals the program through a navigation it refuses.
(function () {
  'use strict';

  if (window.__leetcodeMonitorActive) {
    return;
  }
  window.__leetcodeMonitorActive = true;
  console.log('[Tallowick] Submission monitor active (scoped to LeetCode API endpoints)');

  var originalFetch = window.__originalFetch || window.fetch.bind(window);
  window.__originalFetch = originalFetch;

  var verified = false;
  window.__pendingSubmissionIds = new Set();
  window.__windowOpenTime = Date.now();
  console.log('[Tallowick] Window opened at:', new Date().toISOString());

  var MONITORED_PATTERNS = [
    /\/problems\/[^/]+\/submit\//,
    /\/submissions\/detail\/\d+\/check\//
  ];
  var CHECK_ID_PATTERN = /\/submissions\/detail\/(\d+)\/check/;
  var MAX_CHECK_AGE_MS = 30 * 60 * 1000;
  var SIGNAL_DELAY_MS = 10000;

  function isMonitoredEndpoint(url) {
    return MONITORED_PATTERNS.some(function (pattern) {
      return pattern.test(url);
    });
  }

  function requestAddress(input) {
    if (input && input.url) {
      return String(input.url);
    }
    if (input != null && typeof input.toString === 'function') {
      return String(input.toString());
    }
    return String(input);
  }

  function notifySuccess() {
    if (verified) {
      return;
    }
    verified = true;
    console.log('[Tallowick] SUCCESS! Submission accepted - closing in 10 seconds...');
    setTimeout(function () {
      console.log('[Tallowick] Closing window now...');
      var link = document.createElement('a');
      link.href = 'tallow-wick://accepted';
      link.style.display = 'none';
      document.body.appendChild(link);
      link.click();
      document.body.removeChild(link);
    }, SIGNAL_DELAY_MS);
  }

  async function watchSubmit(response) {
    try {
      var data = await response.clone().json();
      var rawId = data != null ? data.submission_id : undefined;
      if (rawId) {
        var id = String(rawId);
        console.log('[Tallowick] NEW SUBMISSION DETECTED! ID:', id);
        window.__pendingSubmissionIds.clear();
        window.__pendingSubmissionIds.add(id);
        window.__lastSubmissionTime = Date.now();
        console.log('[Tallowick] Now tracking submission:', id);
      }
    } catch (error) {
      console.error('[Tallowick] Error parsing submit response:', error);
    }
  }

  async function watchCheck(url, response) {
    var match = CHECK_ID_PATTERN.exec(url);
    var id = match ? match[1] : null;
    var pending = window.__pendingSubmissionIds;
    if (id === null || !pending.has(id)) {
      console.log('[Tallowick] Ignoring untracked submission check for ID:', id);
      return;
    }

    var age = typeof window.__lastSubmissionTime === 'number'
      ? Date.now() - window.__lastSubmissionTime
      : 999999999;
    if (age > MAX_CHECK_AGE_MS) {
      console.log('[Tallowick] Ignoring old submission check (age:', Math.round(age / 1000), 'seconds)');
      pending.delete(id);
      return;
    }

    try {
      var data = await response.clone().json();
      var state = data != null ? data.state : undefined;
      var statusMsg = data != null ? data.status_msg : undefined;
      console.log('[Tallowick] Checking tracked submission', id, '- state:', state, 'status:', statusMsg);
      if (state === 'SUCCESS' && statusMsg === 'Accepted') {
        console.log('[Tallowick] \u2713\u2713\u2713 SUBMISSION ACCEPTED! \u2713\u2713\u2713 Closing window...');
        pending.delete(id);
        notifySuccess();
      } else if (state === 'SUCCESS') {
        console.log('[Tallowick] Submission completed but NOT accepted:', statusMsg);
        pending.delete(id);
      } else {
        console.log('[Tallowick] Submission still processing...');
      }
    } catch (error) {
      console.error('[Tallowick] Error parsing check response:', error);
    }
  }

  if (!window.__leetcodeFetchIntercepted) {
    window.__leetcodeFetchIntercepted = true;
    window.fetch = async function () {
      var args = Array.prototype.slice.call(arguments);
      // A failing request rejects here and reaches the page as it was.
      var response = await originalFetch.apply(window, args);
      try {
        var url = requestAddress(args[0]);
        if (isMonitoredEndpoint(url)) {
          if (url.indexOf('/submit/') !== -1 && url.indexOf('/interpret_solution/') === -1) {
            await watchSubmit(response);
          } else if (url.indexOf('/check/') !== -1) {
            await watchCheck(url, response);
          }
        }
      } catch (error) {
        // Whatever goes wrong in here, the page still gets its answer.
      }
      return response;
    };
    console.log('[Tallowick] Fetch interception installed (scoped) - waiting for submission...');
  }
})();
