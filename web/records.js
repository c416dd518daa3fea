// SPDX-License-Identifier: MIT
// records.js -- the records and replays the page keeps in the browser's own
// storage (IndexedDB), and how two tabs' saves are merged.
//
// The game keeps its files in a folder of the emulated file system
// (/pluviota). The page copies the kept files there from IndexedDB before
// the game starts, and back after each change the game makes. Two tabs of
// the page may play at once, each with its own copy of the folder; so that
// one tab's save never wipes the other's newer record, a save reads what
// IndexedDB holds now and merges, all in one transaction:
//   records.txt         the best of each level wins (its date with it), and
//                       the larger count of rounds played; written back as
//                       the game writes it, with its check
//   best-LEVEL.pluvrep  kept only when it is the round of the merged best
//                       (the frames its header claims equal the best's):
//                       this tab's, else the stored one, else none
//   sharing.txt         what is to be shared and the sharing settings. The
//                       tab that last changed it wins, but when both tabs
//                       changed it: the player's key first made stays (the
//                       stored one), and for each level the better of the
//                       two (the longer round; for the same round, the one
//                       further on its way: queued, sent, then answered), so
//                       that no queued round and no answer is lost
//   last.pluvrep, records.txt.bak, sharing.txt.bak
//                       the tab that last changed it wins
// The same code runs under Node.js for the tests (module.exports).
(function (root) {
  'use strict';

  var LEVELS = ['light', 'heavy', 'torrential'];
  var RECORDS = 'records.txt';
  var BACKUP = 'records.txt.bak';
  var LAST = 'last.pluvrep';
  var SHARING = 'sharing.txt';
  var SHARING_BACKUP = 'sharing.txt.bak';
  function bestName(level) { return 'best-' + LEVELS[level] + '.pluvrep'; }
  // The files kept across visits; anything else in the folder (a file set
  // aside as damaged, a temporary file) lasts for the visit only.
  var KEPT = [RECORDS, BACKUP, bestName(0), bestName(1), bestName(2), LAST, SHARING, SHARING_BACKUP];

  var FORMAT = 1;
  var FIRST_LINE = 'PLUVIOTA RECORDS ';
  var MAX_NUMBER = 2000000000;
  var MAX_RECORDS_BYTES = 4096;

  // --- The records file ------------------------------------------------------

  var CRC_TABLE = (function () {
    var table = new Int32Array(256);
    for (var n = 0; n < 256; ++n) {
      var c = n;
      for (var k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c;
    }
    return table;
  })();
  // zlib's CRC-32.
  function crc32(bytes) {
    var c = -1;
    for (var i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 255] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  }

  function asciiBytes(text) {
    var out = new Uint8Array(text.length);
    for (var i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i) & 255;
    return out;
  }
  function asciiText(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);
    return text;
  }

  function emptyRecords() {
    return LEVELS.map(function () { return { best: 0, date: '-', played: 0 }; });
  }

  function number(text) {
    if (!/^[0-9]{1,10}$/.test(text)) return null;
    var v = Number(text);
    return v <= MAX_NUMBER ? v : null;
  }
  function isDate(t) {
    var m = /^[0-9]{4}-([0-9]{2})-([0-9]{2})$/.exec(t);
    return !!m && +m[1] >= 1 && +m[1] <= 12 && +m[2] >= 1 && +m[2] <= 31;
  }

  // The records in a file's bytes, as the game reads them:
  // {ok: true, levels} or {ok: false, why, newer}.
  function parseRecords(bytes) {
    if (!bytes) return { ok: false, why: 'none' };
    if (bytes.length > MAX_RECORDS_BYTES) return { ok: false, why: 'larger than any records file' };
    var text = asciiText(bytes).replace(/\r\n/g, '\n');
    var fail = function (why) { return { ok: false, why: why }; };
    if (text.slice(0, FIRST_LINE.length) !== FIRST_LINE) return fail('not a records file');
    var firstEnd = text.indexOf('\n');
    if (firstEnd < 0) return fail('cut short');
    var format = number(text.slice(FIRST_LINE.length, firstEnd));
    if (!format) return fail('damaged: line 1 names no format');
    if (format > FORMAT) return { ok: false, why: 'made by a newer version of the game', newer: true };
    var checkAt = text.lastIndexOf('check ');
    if (checkAt <= 0 || text[checkAt - 1] !== '\n') return fail('cut short');
    var checkLine = text.slice(checkAt + 6);
    if (!/^[0-9a-fA-F]{8}\n$/.test(checkLine)) return fail('cut short');
    if (crc32(asciiBytes(text.slice(0, checkAt))) !== parseInt(checkLine, 16)) return fail('damaged: its check does not match');
    var levels = emptyRecords();
    var seen = {};
    var lines = text.slice(firstEnd + 1, checkAt - 1).split('\n');
    if (checkAt - 1 <= firstEnd) lines = [];
    for (var i = 0; i < lines.length; ++i) {
      var f = lines[i].split(' ');
      var level = LEVELS.indexOf(f[0]);
      if (level < 0 || seen[level] || f.length !== 4) return fail('damaged: line ' + (i + 2));
      var best = number(f[1]), played = number(f[3]);
      if (best === null || played === null || (best ? !isDate(f[2]) : f[2] !== '-')) return fail('damaged: line ' + (i + 2));
      levels[level] = { best: best, date: f[2], played: played };
      seen[level] = true;
    }
    return { ok: true, levels: levels };
  }

  // The file the game writes for these records, check line and all.
  function encodeRecords(levels) {
    var text = FIRST_LINE + FORMAT + '\n';
    levels.forEach(function (r, i) {
      text += LEVELS[i] + ' ' + r.best + ' ' + (r.best && isDate(r.date) ? r.date : '-') + ' ' + r.played + '\n';
    });
    text += 'check ' + ('0000000' + crc32(asciiBytes(text)).toString(16)).slice(-8) + '\n';
    return asciiBytes(text);
  }

  // The best of each level wins, with its date; the larger count of rounds.
  function mergeRecords(a, b) {
    return a.map(function (x, i) {
      var y = b[i];
      var m = y.best > x.best ? { best: y.best, date: y.date } : { best: x.best, date: x.date };
      m.played = Math.max(x.played, y.played);
      return m;
    });
  }

  // The frames a replay's header claims its round lasted (bytes 24 to 27,
  // little-endian), or null for what is no replay.
  var MAGIC = 'PLUVREPL';
  function claimedFrames(bytes) {
    if (!bytes || bytes.length < 36 || asciiText(bytes.subarray(0, 8)) !== MAGIC) return null;
    return (bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24) >>> 0;
  }

  // --- The sharing file ------------------------------------------------------

  var SHARING_FIRST_LINE = 'PLUVIOTA SHARING ';
  var SHARING_FORMAT = 1;
  var MAX_SHARING_BYTES = 4096;
  var SHARE_STATES = ['none', 'queued', 'sent', 'verified', 'rejected'];

  // The sharing file in its bytes, as the game reads it: {ok: true, file}
  // with file {key, server, name, auto, levels: [{frames, state, round,
  // place, reason}], extra: [lines a later version added]}, or {ok: false,
  // why, newer}. Texts stay as their bytes (latin-1 strings), as written.
  function parseSharing(bytes) {
    if (!bytes) return { ok: false, why: 'none' };
    if (bytes.length > MAX_SHARING_BYTES) return { ok: false, why: 'larger than any sharing file' };
    var text = asciiText(bytes).replace(/\r\n/g, '\n');
    var fail = function (why) { return { ok: false, why: why }; };
    if (text.slice(0, SHARING_FIRST_LINE.length) !== SHARING_FIRST_LINE) return fail('not a sharing file');
    var firstEnd = text.indexOf('\n');
    if (firstEnd < 0) return fail('cut short');
    var format = number(text.slice(SHARING_FIRST_LINE.length, firstEnd));
    if (!format) return fail('damaged: line 1 names no format');
    if (format > SHARING_FORMAT) return { ok: false, why: 'made by a newer version of the game', newer: true };
    var checkAt = text.lastIndexOf('check ');
    if (checkAt <= 0 || text[checkAt - 1] !== '\n') return fail('cut short');
    var checkLine = text.slice(checkAt + 6);
    if (!/^[0-9a-fA-F]{8}\n$/.test(checkLine)) return fail('cut short');
    if (crc32(asciiBytes(text.slice(0, checkAt))) !== parseInt(checkLine, 16)) return fail('damaged: its check does not match');
    var file = { key: '', server: '', name: '', auto: false, levels: [], extra: [] };
    LEVELS.forEach(function () { file.levels.push({ frames: 0, state: 'none', round: '0', place: 0, reason: '' }); });
    var lines = checkAt - 1 > firstEnd ? text.slice(firstEnd + 1, checkAt - 1).split('\n') : [];
    for (var i = 0; i < lines.length; ++i) {
      var line = lines[i], space = line.indexOf(' ');
      var word = space < 0 ? line : line.slice(0, space), value = space < 0 ? null : line.slice(space + 1);
      var bad = function () { return fail('damaged: line ' + (i + 2)); };
      if (value === null) return bad();
      if (word === 'key') {
        if (value !== '-' && !/^[A-Za-z0-9_-]{43}$/.test(value)) return bad();
        file.key = value === '-' ? '' : value;
      } else if (word === 'server' || word === 'name') {
        file[word] = value === '-' ? '' : value;
      } else if (word === 'auto') {
        if (value !== 'on' && value !== 'off') return bad();
        file.auto = value === 'on';
      } else if (word === 'level') {
        var m = /^([a-z]+) ([0-9]{1,18}) ([a-z]+) ([0-9]{1,18}) ([0-9]{1,18}) (.*)$/.exec(value);
        var level = m ? LEVELS.indexOf(m[1]) : -1;
        if (level < 0 || SHARE_STATES.indexOf(m[3]) < 0 || Number(m[5]) > 1000000000) return bad();
        file.levels[level] = { frames: Number(m[2]), state: m[3], round: m[4], place: Number(m[5]),
          reason: m[6] === '-' ? '' : m[6] };
      } else {
        file.extra.push(line);
      }
    }
    return { ok: true, file: file };
  }

  // The file the game writes for these settings, check line and all.
  function encodeSharing(f) {
    var text = SHARING_FIRST_LINE + SHARING_FORMAT + '\n';
    text += 'key ' + (f.key || '-') + '\n';
    text += 'server ' + (f.server || '-') + '\n';
    text += 'name ' + (f.name || '-') + '\n';
    text += 'auto ' + (f.auto ? 'on' : 'off') + '\n';
    f.levels.forEach(function (s, i) {
      text += 'level ' + LEVELS[i] + ' ' + s.frames + ' ' + s.state + ' ' + s.round + ' ' + s.place + ' ' +
        (s.reason || '-') + '\n';
    });
    (f.extra || []).forEach(function (line) { text += line + '\n'; });
    text += 'check ' + ('0000000' + crc32(asciiBytes(text)).toString(16)).slice(-8) + '\n';
    return asciiBytes(text);
  }

  // How far a round is on its way to the server: an answer beats a round
  // sent, which beats one queued.
  function shareRank(s) { return { none: 0, queued: 1, sent: 2, verified: 3, rejected: 3 }[s.state]; }

  // Both tabs changed the sharing file: this tab's settings, the key first
  // made, and each level's better round.
  function mergeSharing(local, stored) {
    var out = { key: stored.key || local.key, server: local.server, name: local.name, auto: local.auto,
      levels: [], extra: local.extra };
    var sameServer = local.server === stored.server;
    LEVELS.forEach(function (level, i) {
      var a = local.levels[i], b = stored.levels[i];
      var better = b.frames > a.frames || (b.frames === a.frames && shareRank(b) > shareRank(a));
      out.levels.push(sameServer && better ? b : a);
    });
    return out;
  }

  function same(a, b) {
    if (!a || !b) return a === b || (!a && !b);
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  // What to keep, from this tab's files (`local`), what the storage holds
  // now (`stored`) and what this tab last saw stored (`synced`): each a map
  // of name to bytes, a missing file absent or null. Returns the map of
  // every kept name to its bytes, or null for no file.
  function merge(local, stored, synced) {
    var out = {};
    var changedHere = function (name) { return !same(local[name], synced[name]); };
    var pick = function (name) { return (changedHere(name) ? local[name] : stored[name]) || null; };
    var L = parseRecords(local[RECORDS]), S = parseRecords(stored[RECORDS]);
    if (S.newer || L.newer) {
      // A newer version's records are left as they are, and its replays too.
      KEPT.forEach(function (name) { out[name] = (L.newer ? local[name] : stored[name]) || null; });
      return out;
    }
    var merged = null;
    if (L.ok || S.ok) {
      merged = mergeRecords(L.ok ? L.levels : emptyRecords(), S.ok ? S.levels : emptyRecords());
      out[RECORDS] = S.ok && same(encodeRecords(S.levels), encodeRecords(merged)) ? stored[RECORDS] : encodeRecords(merged);
    } else {
      out[RECORDS] = pick(RECORDS);
    }
    LEVELS.forEach(function (level, i) {
      var name = bestName(i);
      var target = merged ? merged[i].best : -1;
      if (local[name] && claimedFrames(local[name]) === target) out[name] = local[name];
      else if (stored[name] && claimedFrames(stored[name]) === target) out[name] = stored[name];
      else out[name] = merged ? null : pick(name);
    });
    out[BACKUP] = pick(BACKUP);
    out[LAST] = pick(LAST);
    out[SHARING_BACKUP] = pick(SHARING_BACKUP);
    out[SHARING] = pick(SHARING);
    if (changedHere(SHARING) && !same(stored[SHARING], synced[SHARING]) && local[SHARING]) {
      var LS = parseSharing(local[SHARING]), SS = parseSharing(stored[SHARING]);
      // A newer version's file is left as it is; a damaged one gives way.
      if (SS.newer) out[SHARING] = stored[SHARING];
      else if (LS.ok && SS.ok) out[SHARING] = encodeSharing(mergeSharing(LS.file, SS.file));
    }
    return out;
  }

  // --- IndexedDB -------------------------------------------------------------

  var DB_NAME = 'pluviota', DB_STORE = 'files';

  // Opens the page's database: a promise of the store, rejected when the
  // browser keeps nothing for this page (storage refused or unavailable).
  function openStore(idb) {
    return new Promise(function (resolve, reject) {
      var request;
      try {
        request = idb.open(DB_NAME, 1);
      } catch (e) {
        reject(e);
        return;
      }
      request.onupgradeneeded = function () { request.result.createObjectStore(DB_STORE); };
      request.onsuccess = function () {
        var db = request.result;
        // Another tab of a newer page may need the database: let it.
        db.onversionchange = function () { db.close(); };
        resolve(new Store(db));
      };
      request.onerror = function () { reject(request.error || new Error('storage refused')); };
      request.onblocked = function () { reject(new Error('storage blocked by another tab')); };
    });
  }

  function Store(db) { this.db = db; }

  function toBytes(value) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    return null;
  }

  // Reads every kept file in one transaction: a promise of {name: bytes}.
  Store.prototype.readAll = function () {
    var db = this.db;
    return new Promise(function (resolve, reject) {
      var tx = db.transaction(DB_STORE, 'readonly');
      var files = {};
      KEPT.forEach(function (name) {
        var r = tx.objectStore(DB_STORE).get(name);
        r.onsuccess = function () { var b = toBytes(r.result); if (b) files[name] = b; };
      });
      tx.oncomplete = function () { resolve(files); };
      tx.onerror = tx.onabort = function () { reject(tx.error || new Error('cannot read the storage')); };
    });
  };

  // Reads what is stored, merges this tab's files into it and writes the
  // result, in one transaction: no other tab writes in between. A promise
  // of what is now stored ({name: bytes}, no entry for no file).
  Store.prototype.save = function (local, synced) {
    var db = this.db;
    return new Promise(function (resolve, reject) {
      var tx = db.transaction(DB_STORE, 'readwrite');
      var store = tx.objectStore(DB_STORE);
      var stored = {}, left = KEPT.length, result = {};
      KEPT.forEach(function (name) {
        var r = store.get(name);
        r.onsuccess = function () {
          var b = toBytes(r.result);
          if (b) stored[name] = b;
          if (--left) return;
          var out = merge(local, stored, synced);
          KEPT.forEach(function (n) {
            if (out[n]) result[n] = out[n];
            if (same(out[n], stored[n])) return;
            if (out[n]) store.put(out[n], n);
            else store.delete(n);
          });
        };
      });
      tx.oncomplete = function () { resolve(result); };
      tx.onerror = tx.onabort = function () { reject(tx.error || new Error('cannot write the storage')); };
    });
  };

  var api = {
    LEVELS: LEVELS, KEPT: KEPT, RECORDS: RECORDS, LAST: LAST, SHARING: SHARING, bestName: bestName,
    crc32: crc32, parseRecords: parseRecords, encodeRecords: encodeRecords, mergeRecords: mergeRecords,
    parseSharing: parseSharing, encodeSharing: encodeSharing,
    claimedFrames: claimedFrames, merge: merge, same: same, openStore: openStore,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.PluviotaRecords = api;
})(typeof self !== 'undefined' ? self : this);
