// SPDX-License-Identifier: MIT
// sharing.js -- the sharing part of the records panel: the player's choice
// of a records server and a name (nothing is shared before), whether each
// new best goes by itself, and for each level a "Share" button and what
// became of its round.
//
// The game does the sharing itself: the panel leaves its wishes on
// window.pluviota.sharingWishes, the game takes them between passes and
// tells the panel each level's state (sharingSettings, sharingLevel). What
// waits to be shared is in sharing.txt, kept with the records in the
// browser's storage; when the browser is online again, the game is asked to
// send it at once. Before the game speaks, the panel shows the kept file.
//
// The page's own rules let it reach only its own site: served by a records
// server (under /play/), that server is offered; a server elsewhere is
// reached from its own page.
(function (root) {
  'use strict';

  var LEVELS = ['light', 'heavy', 'torrential'];
  var PROBE = '/api/v1/records?level=light';

  function attach(api, options) {
    var Records = root.PluviotaRecords;
    var el = function (id) { return document.getElementById(id); };
    var part = el('sharing'), form = el('sharing-form'), serverInput = el('sharing-server');
    var nameInput = el('sharing-name'), autoInput = el('sharing-auto'), stateLine = el('sharing-state');
    var stopButton = el('sharing-stop'), noteLine = el('sharing-note');
    var focus = options.focus || function () {};

    var sharing = api.sharing = {
      offered: '',          // the records server this page is served by, once found
      settings: null,       // {on, server, name, auto} as the game told them
      levels: [null, null, null],  // {frames, state, label, detail, place} as the game told them
      answers: [],          // [wish, why] of each wish the game took
    };
    api.sharingWishes = [];
    var files = {};

    if (options.classic) {
      part.hidden = true;
      return { showRows: function () {} };
    }

    // What is typed in the form is the form's: the game never sees it as
    // its keys (nor keeps the browser from typing it).
    ['keydown', 'keyup', 'keypress'].forEach(function (type) {
      form.addEventListener(type, function (event) { event.stopPropagation(); });
    });

    function note(text) { noteLine.textContent = text || ''; }
    function wish(fields) { api.sharingWishes.push(fields.join('\t')); }

    // --- What is shown ---------------------------------------------------

    // The settings and levels: the game's word, else the kept file's.
    function current() {
      if (sharing.settings) return { settings: sharing.settings, levels: sharing.levels };
      var parsed = Records.readSharing(files[Records.SHARING]);
      if (!parsed.ok) return { settings: { on: false, server: '', name: '', auto: false }, levels: [null, null, null] };
      var f = parsed.file;
      return {
        settings: { on: !!(f.server && f.name), server: f.server, name: f.name, auto: f.auto },
        levels: f.levels.map(function (s) {
          return { frames: s.frames, state: s.state, label: '', detail: '', place: s.place, reason: s.reason };
        }),
      };
    }

    // A level's state in words: queued, checking, verified with its place,
    // rejected with the server's reason.
    function stateText(s) {
      if (!s) return '';
      switch (s.state) {
        case 'queued': return s.detail ? 'Queued (not sent: ' + s.detail + ')' : 'Queued';
        case 'sent': return 'Sent, being checked';
        case 'verified': return s.place > 0 ? 'Verified, #' + s.place : 'Verified';
        case 'rejected': return 'Rejected: ' + (s.detail || s.reason || 'no reason given');
        default: return '';
      }
    }

    function showSettings() {
      var c = current().settings;
      part.classList.toggle('on', c.on);
      document.body.classList.toggle('sharing-on', c.on);
      stateLine.textContent = c.on
        ? 'Sharing as ' + c.name + ' with ' + c.server + '.'
        : 'Off: nothing leaves this browser until you choose a name' +
          (sharing.offered ? '.' : ' and a records server.');
      stopButton.hidden = !c.on;
      el('sharing-start').textContent = c.on ? 'Change' : 'Share my rounds';
      if (document.activeElement !== nameInput && c.name) nameInput.value = c.name;
      if (document.activeElement !== serverInput && (c.server || sharing.offered)) serverInput.value = c.server || sharing.offered;
      autoInput.checked = c.auto;
    }

    // The Share cell of each level's row (the rows page.js made).
    function showLevels() {
      var c = current();
      var parsed = Records.readRecords(files[Records.RECORDS]);
      LEVELS.forEach(function (level, i) {
        var row = document.querySelector('#records-rows tr[data-level="' + level + '"]');
        if (!row) return;
        var td = row.querySelector('td.share');
        if (!td) {
          td = document.createElement('td');
          td.className = 'share';
          var button = document.createElement('button');
          button.type = 'button';
          button.className = 'share-button';
          button.textContent = 'Share';
          button.title = 'Send this level\'s best round to the records server';
          button.addEventListener('click', function () {
            wish(['share', String(i)]);
            note('Sharing the best ' + level + ' round…');
            focus();
          });
          var state = document.createElement('span');
          state.className = 'share-state';
          td.appendChild(button);
          td.appendChild(state);
          row.appendChild(td);
        }
        var s = c.levels[i];
        var best = parsed.ok ? parsed.levels[i].best : 0;
        var done = s && s.frames === best && (s.state === 'sent' || s.state === 'verified');
        td.querySelector('button').disabled = !c.settings.on || !best || done;
        td.querySelector('.share-state').textContent = c.settings.on ? stateText(s) : '';
        td.dataset.state = s ? s.state : 'none';
      });
    }

    function show() {
      showSettings();
      showLevels();
    }

    // --- What the game says ---------------------------------------------

    api.sharingSettings = function (settings) {
      sharing.settings = settings;
      show();
    };
    api.sharingLevel = function (level, state) {
      sharing.levels[level] = state;
      // Before the settings came, the kept file still speaks for the rest.
      if (sharing.settings) showLevels();
    };
    api.sharingAnswer = function (what, why) {
      sharing.answers.push([what, why]);
      if (what === 'configure') note(why ? 'Not changed: ' + why + '.' : '');
      else if (what === 'share') note(why ? 'Not shared: ' + why.toLowerCase() + '.' : '');
    };

    // --- What the player chooses ----------------------------------------

    function checkServer(text) {
      var url;
      try {
        url = new URL(text);
      } catch (e) {
        return 'the server\'s address begins with https://';
      }
      if (url.protocol !== 'https:' && url.protocol !== 'http:') return 'the server\'s address begins with https://';
      if (url.origin !== location.origin) {
        return 'this page reaches only its own site (' + location.origin + '); to share with ' + url.origin +
          ', play on that server\'s own page (' + url.origin + '/play/)';
      }
      return '';
    }

    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var server = serverInput.value.trim().replace(/\/+$/, '');
      var name = nameInput.value;
      var why = !name ? 'choose a name' : /[\u0000-\u001f\u007f]/.test(name) ? 'a name holds no control character'
        : !server ? 'name a records server' : checkServer(server);
      if (why) {
        note('Not changed: ' + why + '.');
        return;
      }
      note('Starting to share…');
      wish(['configure', '=' + server, '=' + name, autoInput.checked ? '1' : '0']);
      focus();
    });
    autoInput.addEventListener('change', function () {
      if (!current().settings.on) return;
      wish(['configure', '', '', autoInput.checked ? '1' : '0']);
    });
    stopButton.addEventListener('click', function () {
      // The server and the name are forgotten, and what waited with them.
      wish(['configure', '=', '', '-1']);
      note('');
      focus();
    });

    // Back online: what waits goes now, not after its next wait.
    window.addEventListener('online', function () { wish(['retry']); });

    // Served by a records server: its records page is above this one, its
    // API beside it. Asked only under /play/, where such a server puts the
    // page: elsewhere the question would only be a failed request.
    if (/\/play\/(index\.html)?$/.test(location.pathname) && (location.protocol === 'https:' ||
        /^(127\.|localhost$|\[::1\]$)/.test(location.hostname))) {
      fetch(PROBE, { cache: 'no-store', credentials: 'omit' }).then(function (response) {
        if (!response.ok || !/json/.test(response.headers.get('Content-Type') || '')) return null;
        return response.json();
      }).then(function (json) {
        if (!json || !Array.isArray(json.records)) return;
        sharing.offered = location.origin;
        el('sharing-offer').textContent = 'This page\'s records server: ' + location.origin + '.';
        showSettings();
      }).catch(function () { /* offline, or no records server: the player names one */ });
    }

    show();
    return {
      // page.js made the rows anew from these files.
      showRows: function (shown) {
        files = shown;
        show();
      },
    };
  }

  root.PluviotaSharing = { attach: attach };
})(typeof self !== 'undefined' ? self : this);
