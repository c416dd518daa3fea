// SPDX-License-Identifier: MIT
// records.js -- the records and replays the page keeps in the browser's own
// storage (IndexedDB), and how a tab's save meets the other tabs' saves.
//
// The game keeps its files in a folder of the emulated file system
// (/pluviota). The page copies the kept files there from IndexedDB before
// the game starts, and back after each change the game makes. Two tabs of
// the page may play at once, each with its own copy of the folder; so that
// one tab's save never wipes the other's newer record, a save reads what
// IndexedDB holds now and merges, all in one transaction.
//
// The merge, and every look into the files, is the game's own code in its
// module (src/sharing/kept_files.h says what wins; src/web/page_files.cpp
// is what this file calls): the page knows the files' names, never their
// formats. The module serves once its runtime is up (useModule), which is
// before the game's first pass, so before any save. Under Node.js
// (module.exports) the tests hand it the same code built as a module of
// its own.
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

  // --- The game's module -------------------------------------------------------

  var game = null;
  function useModule(module) { game = module; }
  function ready() { return !!game && typeof game._pluviota_files_merge === 'function'; }

  // Hands bytes to one of the module's calls: the bytes of its answer, or
  // null when it refused them.
  function call(name, bytes) {
    if (!ready()) throw new Error('the game is not loaded');
    var size = bytes ? bytes.length : 0;
    var at = game._pluviota_files_buffer(size) >>> 0;
    // The heap's view is taken after each call: a call that grows the
    // module's memory replaces it.
    if (size) game.HEAPU8.set(bytes, at);
    if (!game['_pluviota_files_' + name](size)) return null;
    var answer = game._pluviota_files_answer() >>> 0;
    return game.HEAPU8.slice(answer, answer + (game._pluviota_files_answer_size() >>> 0));
  }

  var utf8 = new TextDecoder('utf-8');
  function reply(name, bytes) { return JSON.parse(utf8.decode(call(name, bytes))); }

  // The records in a file's bytes, as the game reads them: {ok: true,
  // levels: [{best, date, played}]} or {ok: false, why, newer}; {ok: false,
  // later: true} before the module is up.
  function readRecords(bytes) {
    if (!bytes) return { ok: false, why: 'none' };
    if (!ready()) return { ok: false, why: 'not read yet', later: true };
    return reply('read_records', bytes);
  }

  // The sharing file as the game reads it, but for the player's key:
  // {ok: true, file: {server, name, auto, levels: [{frames, state, round,
  // place, reason}]}} or {ok: false, why, newer}; {ok: false, later: true}
  // before the module is up.
  function readSharing(bytes) {
    if (!bytes) return { ok: false, why: 'none' };
    if (!ready()) return { ok: false, why: 'not read yet', later: true };
    return reply('read_sharing', bytes);
  }

  // The frames a replay's header claims its round lasted, or null for what
  // is no replay (or before the module is up).
  function claimedFrames(bytes) {
    if (!bytes || !ready()) return null;
    var header = reply('peek_replay', bytes);
    return header.ok ? header.frames : null;
  }

  // A set of files ({name: bytes}) as the module takes it: the count, then
  // for each its name's length, its name, its size and its bytes (each
  // number in four bytes, little-endian).
  function pack(files) {
    var names = KEPT.filter(function (name) { return files[name]; });
    var size = 4;
    names.forEach(function (name) { size += 8 + name.length + files[name].length; });
    var out = new Uint8Array(size), view = new DataView(out.buffer), at = 0;
    var put32 = function (v) { view.setUint32(at, v, true); at += 4; };
    put32(names.length);
    names.forEach(function (name) {
      put32(name.length);
      for (var i = 0; i < name.length; ++i) out[at++] = name.charCodeAt(i);
      put32(files[name].length);
      out.set(files[name], at);
      at += files[name].length;
    });
    return out;
  }
  function unpack(bytes) {
    var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), at = 0, files = {};
    var get32 = function () { var v = view.getUint32(at, true); at += 4; return v; };
    for (var count = get32(); count > 0; --count) {
      var nameSize = get32();
      var name = String.fromCharCode.apply(null, bytes.subarray(at, at + nameSize));
      at += nameSize;
      var size = get32();
      files[name] = bytes.slice(at, at + size);
      at += size;
    }
    return files;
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
    var sets = [pack(local), pack(stored), pack(synced)];
    var all = new Uint8Array(sets[0].length + sets[1].length + sets[2].length);
    all.set(sets[0], 0);
    all.set(sets[1], sets[0].length);
    all.set(sets[2], sets[0].length + sets[1].length);
    var merged = call('merge', all);
    if (!merged) throw new Error('the game could not merge the kept files');
    var files = unpack(merged), out = {};
    KEPT.forEach(function (name) { out[name] = files[name] || null; });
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
    useModule: useModule, ready: ready, readRecords: readRecords, readSharing: readSharing,
    claimedFrames: claimedFrames, merge: merge, same: same, openStore: openStore,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.PluviotaRecords = api;
})(typeof self !== 'undefined' ? self : this);
