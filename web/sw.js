// SPDX-License-Identifier: MIT
// sw.js -- keeps the page and the game's files so that it plays offline after
// the first visit.
//
// The build writes its own id and the list of its files in here; a new build
// is therefore a new worker with a new cache, and the old cache goes when it
// takes over. The game's files are answered from the cache first (they only
// change with the build); anything else under the page's folder is fetched,
// and the last few such answers are kept for offline use. Answers of a
// records server's API (under api/, beside the page or above it) and of
// anything outside the page's folder are the network's alone: kept, one
// poll of a round's state would be answered for ever after.
'use strict';

var BUILD = '__PLUVIOTA_BUILD__';
var FILES = __PLUVIOTA_FILES__;
var CACHE = 'pluviota-' + BUILD;
var EXTRA = 'pluviota-fetched-' + BUILD;
var EXTRA_KEPT = 32;

self.addEventListener('install', function (event) {
  event.waitUntil(caches.open(CACHE).then(function (cache) {
    // Checked with the server, never taken unchecked from the browser's HTTP
    // cache; a host that answers "not modified" does not send a file the
    // page has just loaded a second time.
    return cache.addAll(FILES.map(function (f) { return new Request(f, { cache: 'no-cache' }); }));
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (event) {
  event.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (n) {
      return n.indexOf('pluviota-') === 0 && n !== CACHE && n !== EXTRA;
    }).map(function (n) { return caches.delete(n); }));
  }).then(function () { return self.clients.claim(); }));
});

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  var url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  var scope = new URL(self.registration.scope);
  var path = url.pathname.indexOf(scope.pathname) === 0 ? url.pathname.slice(scope.pathname.length) : null;
  if (path === null || path === 'api' || path.indexOf('api/') === 0) return;
  // The page itself, whatever its query (?keys=...).
  if (path === '') path = 'index.html';
  if (FILES.indexOf(path) >= 0) {
    event.respondWith(caches.open(CACHE).then(function (cache) {
      return cache.match(path).then(function (hit) { return hit || fetch(request); });
    }));
    return;
  }
  event.respondWith(fetch(request).then(function (response) {
    if (response.ok) {
      var copy = response.clone();
      caches.open(EXTRA).then(function (cache) {
        return cache.put(request, copy).then(function () { return cache.keys(); }).then(function (keys) {
          // The oldest go first.
          return Promise.all(keys.slice(0, Math.max(0, keys.length - EXTRA_KEPT)).map(function (k) {
            return cache.delete(k);
          }));
        });
      });
    }
    return response;
  }, function () {
    return caches.open(EXTRA).then(function (cache) { return cache.match(request); }).then(function (hit) {
      return hit || new Response('offline', { status: 503, statusText: 'offline' });
    });
  }));
});
