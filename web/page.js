// SPDX-License-Identifier: MIT
// page.js -- the page around the game: the canvas's size, full screen, the
// sound's start, touches, the records panel, loading the game, and what
// tests read.
//
// Everything the game's browser side and the tests use is on window.pluviota
// (see the list at the end of this file). The game's files are pluviota.js,
// pluviota.wasm and pluviota.data beside this page.
(function () {
  'use strict';

  var WIDTH = 800, HEIGHT = 600;
  // The offline worker waits for the game's start: this many passes shown,
  // or this long at the most (see registerWorker).
  var WORKER_AFTER_PASS = 60, WORKER_LATEST_MS = 5000;
  var canvas = document.getElementById('canvas');
  var stage = document.getElementById('stage');
  var statusLine = document.getElementById('status');
  var again = document.getElementById('again');
  var params = new URLSearchParams(location.search);
  var build = (document.querySelector('meta[name="pluviota-build"]') || {}).content || '';
  // ?classic=1: the classic game, which keeps nothing.
  var classic = params.get('classic') === '1';

  var api = window.pluviota = {
    build: build,
    state: 'loading',      // loading, running, ended, failed
    exitCode: null,
    pass: 0,               // the last pass the game reported
    keyScript: null,       // the text of ?keys=, once fetched
    trace: [],             // the game's trace lines (standard output lines that start with '{')
    output: [],            // every line of standard output
    errors: [],            // standard error lines, script errors, a failed load
    touch: new PluviotaTouch.TouchKeys(),
    times: { passes: [] }, // performance.now() of the runtime's start and of the first 30 passes shown
    classic: classic,
    storage: 'none',       // where records are kept: 'browser', 'session' (refused), 'none' (classic)
    saves: 0,              // saves to the browser's storage finished
    recordsLoaded: false,  // read from the browser's storage (or found refused), before the game starts
    replayToWatch: null,   // a replay the player opened, for the game to take at its next pass
  };

  function setStatus(text) {
    statusLine.textContent = text || '';
  }

  // --- Size: the largest 4:3 box that fits, whole-number scales sharp ------

  function isFullscreen() {
    return !!(document.fullscreenElement || document.webkitFullscreenElement);
  }

  function layout() {
    document.body.classList.toggle('fullscreen', isFullscreen());
    var dpr = window.devicePixelRatio || 1;
    var w = stage.clientWidth, h = stage.clientHeight;
    // In device pixels, so that "whole" means whole on the screen.
    var scale = Math.min(w * dpr / WIDTH, h * dpr / HEIGHT);
    var whole = Math.abs(scale - Math.round(scale)) < 1e-6 && Math.round(scale) >= 1;
    if (whole) scale = Math.round(scale);
    var cssW = Math.floor(WIDTH * scale) / dpr, cssH = Math.floor(HEIGHT * scale) / dpr;
    canvas.style.width = cssW + 'px';
    canvas.style.height = cssH + 'px';
    canvas.classList.toggle('sharp', whole);
    api.scale = scale;
  }
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  document.addEventListener('webkitfullscreenchange', layout);
  layout();

  // --- Full screen: the button, F11 and Alt+Enter --------------------------

  function toggleFullscreen() {
    if (isFullscreen()) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else {
      var el = document.documentElement;
      var request = el.requestFullscreen || el.webkitRequestFullscreen;
      if (request) {
        var p = request.call(el, { navigationUI: 'hide' });
        if (p && p.catch) p.catch(function (e) { api.errors.push('full screen: ' + e.message); });
      }
    }
    canvas.focus();
  }
  api.toggleFullscreen = toggleFullscreen;
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
  // Taken before the game's own key handling sees them: the page, not the
  // game, owns full screen in a browser.
  window.addEventListener('keydown', function (event) {
    if (event.key === 'F11' || (event.key === 'Enter' && event.altKey)) {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!event.repeat) toggleFullscreen();
    } else if (/^Arrow|^Enter$|^ $/.test(event.key) && !/^(INPUT|TEXTAREA)$/.test(event.target.tagName)) {
      event.preventDefault();  // no scrolling under the game's keys
    }
  }, true);

  // --- Sound: one context at the game's rate, started by the first gesture --

  // The mixer runs at the rate of the context it is given; at 44100 Hz it
  // mixes exactly as the Linux build does, and the browser resamples for the
  // device. SDL uses the context it finds in Module.SDL2.
  var AudioCtor = window.AudioContext || window.webkitAudioContext;
  var audio = null;
  if (AudioCtor) {
    try {
      audio = new AudioCtor({ sampleRate: 44100 });
    } catch (e) {
      audio = new AudioCtor();
      api.errors.push('audio: no 44100 Hz context (' + e.message + '), using ' + audio.sampleRate + ' Hz');
    }
  }
  // The game closes the context when it ends ("EXIT GAME"). Its state reads
  // "closed" only once the close has gone through, and a suspend or resume
  // asked for before or after that is refused (a rejected promise): so the
  // page marks the context closing the moment the close is asked for, and
  // leaves it alone from then on.
  var audioClosing = false;
  if (audio) {
    var closeAudio = audio.close;
    audio.close = function () {
      audioClosing = true;
      return closeAudio.apply(audio, arguments);
    };
  }
  function audioUsable() {
    return !!audio && !audioClosing && audio.state !== 'closed';
  }
  // Suspends or resumes the context; a refusal is noted, never thrown, and
  // one that a close in between explains is no fault at all.
  function audioCall(method) {
    if (!audioUsable()) return;
    var done;
    try {
      done = audio[method]();
    } catch (e) {
      done = Promise.reject(e);
    }
    if (done && done.catch) {
      done.catch(function (e) {
        if (audioUsable()) api.errors.push('audio: cannot ' + method + ': ' + (e && e.message || e));
      });
    }
  }
  api.audioContext = audio;
  api.audioState = function () { return audio ? audio.state : 'none'; };
  var heldByPage = false;
  function resumeAudio() {
    if (audioUsable() && audio.state === 'suspended' && !document.hidden) audioCall('resume');
  }
  ['keydown', 'pointerdown', 'touchstart', 'mousedown'].forEach(function (type) {
    window.addEventListener(type, resumeAudio, true);
  });
  document.addEventListener('visibilitychange', function () {
    if (!audioUsable()) return;
    if (document.hidden) {
      heldByPage = audio.state === 'running';
      audioCall('suspend');
    } else if (heldByPage) {
      heldByPage = false;
      audioCall('resume');
    }
  });
  api.hidden = function () { return document.hidden; };

  // --- Touch ---------------------------------------------------------------

  api.touch.attach(stage);
  // Called by the game once a pass: the touch keys as a 5-bit value.
  api.touchKeys = function () { return api.touch.read(); };
  // Called by the game when it changes between a menu and play.
  api.setTouchMode = function (mode) { api.touch.setMode(mode); };

  // --- What the game reports -----------------------------------------------

  var waiters = [];
  var shots = {};
  // How long the passes took in ms: their count, the sum and the most, and
  // the sum of the time spent putting their pictures on the canvas.
  api.busy = { count: 0, total: 0, most: 0, show: 0 };
  // Called by the game once a pass's picture is on the canvas, with the time
  // the pass took in all and the part of it spent putting it there.
  api.passDone = function (pass, busyMs, showMs) {
    api.pass = pass;
    api.passTime = performance.now();
    if (pass <= 30) api.times.passes[pass] = api.passTime;
    if (pass >= WORKER_AFTER_PASS) registerWorker();
    if (typeof busyMs === 'number' && pass > 1) {
      api.busy.count += 1;
      api.busy.total += busyMs;
      api.busy.most = Math.max(api.busy.most, busyMs);
      api.busy.show += showMs || 0;
    }
    if (shots[pass]) {
      shots[pass].resolve(api.readCanvas());
      delete shots[pass];
    }
    waiters = waiters.filter(function (w) {
      if (pass < w.pass) return true;
      w.resolve(pass);
      return false;
    });
  };
  // The canvas as readCanvas() gives it, read the moment pass `pass` shows.
  api.shotAt = function (pass) {
    if (pass <= api.pass) return Promise.reject(new Error('pass ' + pass + ' has gone by (at ' + api.pass + ')'));
    if (!shots[pass]) {
      var s = {};
      s.promise = new Promise(function (resolve) { s.resolve = resolve; });
      shots[pass] = s;
    }
    return shots[pass].promise;
  };
  api.waitForPass = function (pass, timeoutMs) {
    if (api.pass >= pass) return Promise.resolve(api.pass);
    return new Promise(function (resolve, reject) {
      var w = { pass: pass, resolve: resolve };
      waiters.push(w);
      setTimeout(function () {
        waiters = waiters.filter(function (x) { return x !== w; });
        reject(new Error('pass ' + pass + ' not reached; at pass ' + api.pass + ', ' + api.state));
      }, timeoutMs || 60000);
    });
  };

  // Called by the game when it ends ("EXIT GAME"): the page offers to play
  // again, which loads the page anew (from the cache when offline).
  api.gameEnded = function (code) {
    if (api.state === 'ended') return;
    api.state = 'ended';
    api.exitCode = code === undefined ? 0 : code;
    registerWorker();
    audioCall('suspend');
    setStatus('');
    again.hidden = false;
    document.getElementById('again-button').focus();
  };
  document.getElementById('again-button').addEventListener('click', function () { location.reload(); });

  function fail(message) {
    api.state = 'failed';
    registerWorker();
    api.errors.push(message);
    setStatus('The game could not start: ' + message);
  }
  window.addEventListener('error', function (event) {
    api.errors.push('script error: ' + event.message);
  });
  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    api.errors.push('unhandled rejection: ' + (reason && reason.message || reason));
  });

  // --- Reading the canvas --------------------------------------------------

  function fnv1a(bytes) {
    var h = 0x811c9dc5;
    for (var i = 0; i < bytes.length; ++i) {
      h ^= bytes[i];
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return ('00000000' + h.toString(16)).slice(-8);
  }
  function canvasPixels() {
    // A copy through a 2D canvas works whatever context the game drew with.
    var copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    var ctx = copy.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(canvas, 0, 0);
    return ctx.getImageData(0, 0, copy.width, copy.height);
  }
  // The canvas as {width, height, rgba}: rgba is the pixels' bytes, row by
  // row, red green blue alpha, in base64.
  api.readCanvas = function () {
    var image = canvasPixels();
    var bytes = new Uint8Array(image.data.buffer);
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return { width: image.width, height: image.height, rgba: btoa(text) };
  };
  // FNV-1a (32 bits) of the same bytes, for a quick comparison.
  api.canvasDigest = function () {
    return fnv1a(new Uint8Array(canvasPixels().data.buffer));
  };

  // --- Offline: the service worker keeps the page and its files ------------

  // The worker's install fetches every file of the build once more; begun
  // at once, that competes with the game's own start for the network and the
  // processor. It is registered when the game has shown its first second
  // (or has ended, or could not start), and after a few seconds at the most.
  api.serviceWorker = null;
  var registerWorker = function () {};
  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    var registered;
    api.serviceWorker = new Promise(function (resolve) { registered = resolve; });
    registerWorker = function () {
      registerWorker = function () {};
      registered(navigator.serviceWorker.register('sw.js').catch(function (e) {
        api.errors.push('service worker: ' + e.message);
        return null;
      }));
    };
    setTimeout(function () { registerWorker(); }, WORKER_LATEST_MS);
  }

  // --- Records and replays, kept in the browser (records.js) ---------------

  var Records = window.PluviotaRecords;
  var DATA = '/pluviota';
  var OPENED = '/opened.pluvrep';
  var MAX_REPLAY_BYTES = 4 << 20;  // the largest replay the game reads
  var STORAGE_WAIT_MS = 5000;
  var keep = { store: null, files: {}, synced: {}, saving: false, again: false, refusedSaid: false };
  var panel = document.getElementById('records');
  var panelNote = document.getElementById('records-note');

  function gameFS() { return window.Module && (window.Module.FS || window.FS); }

  // The kept files as the game has them now.
  function localFiles() {
    var fs = gameFS(), files = {};
    if (!fs || !fs.readFile) return files;
    Records.KEPT.forEach(function (name) {
      try {
        files[name] = fs.readFile(DATA + '/' + name).slice();
      } catch (e) { /* none */ }
    });
    return files;
  }

  function note(text) { panelNote.textContent = text || ''; }

  // Said once a visit: the game plays on, its records last until the page closes.
  function storageRefused(e) {
    keep.store = null;
    api.storage = 'session';
    if (keep.refusedSaid) return;
    keep.refusedSaid = true;
    var text = 'This browser keeps nothing for this page' + (e && e.message ? ' (' + e.message + ')' : '') +
      ': records and replays last until the page closes.';
    note(text);
    setStatus(text);
    setTimeout(function () { if (statusLine.textContent === text) setStatus(''); }, 6000);
  }

  // Before the game starts: the kept files, read from the browser.
  function loadRecords() {
    return readStorage().then(function () { api.recordsLoaded = true; });
  }
  function readStorage() {
    if (classic) return Promise.resolve();
    api.storage = 'browser';
    if (!window.indexedDB) {
      storageRefused(new Error('no IndexedDB'));
      return Promise.resolve();
    }
    // A browser that never answers is one that keeps nothing: the game
    // does not wait for it long.
    var late = new Promise(function (resolve, reject) {
      setTimeout(function () { reject(new Error('the storage did not answer')); }, STORAGE_WAIT_MS);
    });
    var opening = Records.openStore(window.indexedDB);
    return Promise.race([opening, late]).then(function (store) {
      keep.store = store;
      return Promise.race([store.readAll(), late]);
    }).then(function (files) {
      keep.files = files;
      keep.synced = files;
      showRecords(files);
    }, storageRefused);
  }

  // After the game changed its files: merged into the browser's storage
  // with what other tabs saved meanwhile, and the merged files back in the
  // game's folder. Once the pass is over: the game writes a round's files
  // one after the other.
  var saveQueued = false;
  function dataChanged() {
    if (saveQueued) return;
    saveQueued = true;
    setTimeout(function () { saveQueued = false; save(); }, 0);
  }
  function save() {
    if (keep.saving) {
      keep.again = true;
      return;
    }
    var local = localFiles();
    showRecords(local);
    // The merge is the game's own code: a save waits for its module (which
    // is up before the game's first pass, so before it changes anything).
    if (!keep.store || !Records.ready()) return;
    keep.saving = true;
    keep.store.save(local, keep.synced).then(function (stored) {
      keep.synced = stored;
      var fs = gameFS(), now = localFiles();
      Records.KEPT.forEach(function (name) {
        // A file the game wrote again meanwhile is left to the next save,
        // which merges it in turn.
        if (Records.same(stored[name], now[name]) || !Records.same(local[name], now[name])) return;
        try {
          if (stored[name]) fs.writeFile(DATA + '/' + name, stored[name]);
          else fs.unlink(DATA + '/' + name);
        } catch (e) {
          api.errors.push('records: cannot update ' + name + ': ' + e.message);
        }
      });
      api.saves += 1;
      showRecords(localFiles());
    }, storageRefused).then(function () {
      keep.saving = false;
      if (keep.again) {
        keep.again = false;
        save();
      }
    });
  }
  // Resolves once every change so far is saved.
  api.recordsSaved = function () {
    return new Promise(function (resolve) {
      (function wait() {
        if (!saveQueued && !keep.saving && !keep.again) resolve(api.saves);
        else setTimeout(wait, 20);
      })();
    });
  };

  // --- The records panel -----------------------------------------------------

  // Sharing's part of the panel (sharing.js): shown with each new look at the files.
  var sharingPart = window.PluviotaSharing.attach(api, { classic: classic, focus: function () { canvas.focus(); } });

  var LEVEL_TITLES = ['Light rain', 'Heavy rain', 'Torrential rain'];
  var recordsButton = document.getElementById('records-button');

  function seconds(frames) { return (frames / 60).toFixed(2) + ' s'; }

  function downloadButton(name, bytes) {
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download';
    button.className = 'download';
    button.dataset.file = name;
    button.title = 'Download the replay (pluviota-' + name + ')';
    button.addEventListener('click', function () {
      var url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      var a = document.createElement('a');
      a.href = url;
      a.download = 'pluviota-' + name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(function () { URL.revokeObjectURL(url); }, 10000);
      canvas.focus();
    });
    return button;
  }

  function cell(row, text) {
    var td = document.createElement('td');
    if (typeof text === 'string') td.textContent = text;
    else if (text) td.appendChild(text);
    row.appendChild(td);
    return td;
  }

  // The records and the kept replays as the game's folder has them. The
  // game's module reads them: until it is up, what there is to read shows
  // as "…", and it is shown again once the module is up.
  function showRecords(files) {
    var parsed = Records.readRecords(files[Records.RECORDS]);
    var levels = parsed.ok ? parsed.levels : null;
    var rows = document.getElementById('records-rows');
    rows.textContent = '';
    Records.LEVELS.forEach(function (level, i) {
      var r = levels ? levels[i] : { best: 0, date: '-', played: 0 };
      var tr = document.createElement('tr');
      tr.dataset.level = level;
      var th = document.createElement('th');
      th.scope = 'row';
      th.textContent = LEVEL_TITLES[i];
      tr.appendChild(th);
      cell(tr, parsed.later ? '…' : r.best ? seconds(r.best) : '–').className = 'best';
      cell(tr, r.best ? r.date : '').className = 'date';
      cell(tr, parsed.later ? '' : String(r.played)).className = 'played';
      var replay = files[Records.bestName(i)];
      cell(tr, replay ? downloadButton(Records.bestName(i), replay) : null);
      rows.appendChild(tr);
    });
    var tr = document.createElement('tr');
    tr.dataset.level = 'last';
    var th = document.createElement('th');
    th.scope = 'row';
    th.textContent = 'Last round';
    tr.appendChild(th);
    var last = files[Records.LAST];
    var claimed = Records.claimedFrames(last);
    cell(tr, claimed !== null ? seconds(claimed) : last && !Records.ready() ? '…' : '–').className = 'best';
    cell(tr, '');
    cell(tr, '');
    cell(tr, last ? downloadButton(Records.LAST, last) : null);
    rows.appendChild(tr);
    sharingPart.showRows(files);
    api.recordsShown = (api.recordsShown || 0) + 1;
  }

  function showPanel(open) {
    panel.hidden = !open;
    document.body.classList.toggle('records-open', open);
    recordsButton.setAttribute('aria-expanded', String(open));
    layout();
  }
  api.showRecordsPanel = showPanel;
  recordsButton.addEventListener('click', function () {
    showPanel(panel.hidden);
    canvas.focus();
  });
  document.getElementById('records-close').addEventListener('click', function () {
    showPanel(false);
    canvas.focus();
  });

  // "Open a replay…": the file goes into the game's file system, and the
  // game watches it from its next pass, when it shows the title or the
  // records screen.
  var openInput = document.getElementById('replay-file');
  var opened = '';
  openInput.addEventListener('change', function () {
    var file = openInput.files && openInput.files[0];
    openInput.value = '';
    canvas.focus();
    if (!file) return;
    var fs = gameFS();
    if (api.state !== 'running' || !fs) {
      note('The game is not running: it cannot watch ' + file.name + '.');
      return;
    }
    if (file.size > MAX_REPLAY_BYTES) {
      note('Cannot watch ' + file.name + ': larger than any replay.');
      return;
    }
    note('Opening ' + file.name + '…');
    file.arrayBuffer().then(function (buffer) {
      fs.writeFile(OPENED, new Uint8Array(buffer));
      opened = file.name;
      api.replayToWatch = OPENED;
    }).catch(function (e) {
      note('Cannot read ' + file.name + ': ' + e.message);
    });
  });
  // Called by the game when it took the replay: why it cannot watch it, or
  // '' when it does.
  api.replayAnswer = function (why) {
    api.lastReplayAnswer = why;
    note(why ? 'Cannot watch ' + opened + ': ' + why + '.' : 'Watching ' + opened + ': → faster, ← slower, Enter stops.');
  };

  if (classic) {
    recordsButton.hidden = true;
  }

  // --- Loading the game ----------------------------------------------------

  var args = [];
  var keysFile = '/pluviota-keys.txt';

  // The game's files download and compile while the page reads what the
  // game's folder needs (the records from the browser's storage, a key
  // script): ready resolves once that is in, and the game starts after.
  function startGame(ready) {
    window.Module = {
      canvas: canvas,
      arguments: args,
      print: function (line) {
        api.output.push(line);
        if (line.charAt(0) === '{') api.trace.push(line);
      },
      printErr: function (line) {
        api.errors.push(line);
        if (window.console) console.warn(line);
      },
      setStatus: function (text) {
        if (api.state === 'loading') setStatus(text ? 'Loading… ' + text.replace(/^Downloading data\.\.\.\s*/, '') : '');
      },
      preRun: [function () {
        var module = window.Module;
        module.addRunDependency('pluviota-page');
        ready.then(function () {
          var fs = module.FS || window.FS;
          if (api.keyScript !== null) fs.writeFile(keysFile, api.keyScript);
          if (!classic && fs.mkdir) {
            fs.mkdir(DATA, 448);  // 0700: the game keeps nothing in a folder others can write
            Object.keys(keep.files).forEach(function (name) { fs.writeFile(DATA + '/' + name, keep.files[name]); });
          }
          module.removeRunDependency('pluviota-page');
        });
      }],
      onRuntimeInitialized: function () {
        api.times.runtime = performance.now();
        // From now on the game's own code reads and merges the kept files.
        Records.useModule(window.Module);
        if (!classic) showRecords(keep.files);
        api.state = 'running';
        setStatus('');
        canvas.focus();
      },
      onAbort: function (what) { fail(String(what)); },
      onExit: function (code) { api.gameEnded(code); },
      SDL2: audio ? { audioContext: audio } : undefined,
      // The game keeps its records and replays in this folder, and says
      // when it changed anything there.
      pluviotaDataFolder: classic ? undefined : DATA,
      pluviotaDataChanged: dataChanged,
    };
    var script = document.createElement('script');
    script.src = 'pluviota.js';
    script.onerror = function () { fail('pluviota.js is missing beside this page'); };
    document.body.appendChild(script);
  }

  // ?keys=URL plays the game from a key script (a file on this site: the same
  // lines as the replay driver's); ?trace=1 has the game report every pass.
  var keysParam = params.get('keys');
  if (classic) args.push('--classic');
  if (params.get('trace') === '1') args.push('--trace');
  if (keysParam !== null) {
    var url = new URL(keysParam, location.href);
    if (url.origin !== location.origin) {
      fail('a key script must come from this site');
    } else {
      args.push('--keys', keysFile);
      api.keyScriptUrl = url.href;
      var loaded = loadRecords();
      // A key script that cannot be read leaves the game unstarted.
      startGame(fetch(url.href, { cache: 'no-store' }).then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.text();
      }).then(function (text) {
        api.keyScript = text;
        return loaded;
      }, function (e) {
        fail('cannot read the key script ' + url.pathname + ': ' + e.message);
        return new Promise(function () {});
      }));
    }
  } else {
    startGame(loadRecords());
  }
  if (!classic) showRecords(keep.files);

  // window.pluviota, in short:
  //   build, state, exitCode, pass, keyScript, keyScriptUrl, trace, output,
  //   errors, scale, audioContext, serviceWorker (a promise)
  //   busy, passTime
  //   touchKeys(), setTouchMode(mode), passDone(pass, busyMs, showMs), gameEnded(code): for the game
  //   waitForPass(pass, ms), shotAt(pass), readCanvas(), canvasDigest(), audioState(),
  //   hidden(), toggleFullscreen(): for tests and the page
  //   classic, storage, saves, recordsLoaded, recordsSaved(), showRecordsPanel(open), recordsShown:
  //   the records panel and the browser's storage
  //   replayToWatch, replayAnswer(why), lastReplayAnswer: a replay the player opened
  //   sharing, sharingWishes, sharingSettings(s), sharingLevel(level, s), sharingAnswer(wish, why):
  //   sharing from the records panel (sharing.js)
})();
