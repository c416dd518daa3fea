#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// run.js -- the browser tests: the page in headless Chromium, driven through
// the DevTools protocol, served from a static server on 127.0.0.1 that this
// script starts and stops itself.
//
//   node tests/web/run.js [--root DIR] [--chromium PATH] [--filter REGEX] [--work DIR]
//                         [--replay PATH] [--records-server PATH] [--files-module PATH]
//
// --root is the staged page (default dist/web, as make web writes it); the
// game in it is checked pass by pass against --replay, the Linux build's
// replay driver (default build/pluviota-replay); the sharing tests start
// --records-server (default pluviota-records beside the replay driver).
// web/records.js runs here too, against --files-module (default
// build/web/page-files-module.js): the game's own readers and merge of the
// kept files, as the page's game exports them, built for Node.js. The
// page's own behaviour (layout, full screen, touch, the API the game and the
// tests use) is also checked on copies staged in --work (by default
// build/web-deps/page-tests) with tests/web/fixture/ in place of the game,
// so that it is tested whatever the game does. Each test has its own server
// (its own origin) and its own browser profile context.
// Ends with "N passed, N failed"; the exit code is 1 when one failed.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

const repo = path.resolve(__dirname, '..', '..');
const puppeteer = require(path.join(repo, 'tools', 'web', 'node_modules', 'puppeteer-core'));
const { TouchKeys, keyAt, UP, DOWN, RIGHT, LEFT, DECIDE } = require(path.join(repo, 'web', 'touch.js'));
const Records = require(path.join(repo, 'web', 'records.js'));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const root = path.resolve(option('--root', path.join(repo, 'dist', 'web')));
const chromium = option('--chromium', '/usr/bin/chromium');
const filter = new RegExp(option('--filter', ''));
const fixtureDir = path.join(__dirname, 'fixture');
const replayDir = path.join(repo, 'tests', 'replay');
// The Linux build's replay driver, whose traces and pictures the page's must equal.
const replay = path.resolve(option('--replay', path.join(repo, 'build', 'pluviota-replay')));
// Staged copies of the page, made by the tests.
const work = path.resolve(option('--work', path.join(repo, 'build', 'web-deps', 'page-tests')));
const filesModule = path.resolve(option('--files-module', path.join(repo, 'build', 'web', 'page-files-module.js')));

// --- A static server, stoppable to play offline ---------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json', '.json': 'application/json',
  '.keys': 'text/plain; charset=utf-8', '.txt': 'text/plain; charset=utf-8',
};

function fileFor(base, urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath);
  } catch (e) {
    return null;
  }
  const full = path.resolve(base, '.' + path.posix.normalize('/' + rel));
  if (full !== base && !full.startsWith(base + path.sep)) return null;
  try {
    const st = fs.statSync(full);
    return st.isDirectory() ? path.join(full, 'index.html') : full;
  } catch (e) {
    return null;
  }
}

// With prefix, the page is served under it (as a records server serves it
// under /play/), and requests under /api/ go to api(req, res, url).
async function startServer(base, { prefix = '', api = null } = {}) {
  const served = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    served.push(url.pathname + url.search);
    if (api && url.pathname.startsWith('/api/')) return api(req, res, url);
    if (prefix) {
      if (!url.pathname.startsWith(prefix + '/')) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      url.pathname = url.pathname.slice(prefix.length);
      if (api && url.pathname.startsWith('/api/')) return api(req, res, url);
    }
    // Test files live beside the page under /__fixture__/, the replay
    // tests' key scripts under /__replay__/.
    const file = url.pathname.startsWith('/__fixture__/')
      ? fileFor(fixtureDir, url.pathname.slice('/__fixture__'.length))
      : url.pathname.startsWith('/__replay__/')
        ? fileFor(replayDir, url.pathname.slice('/__replay__'.length))
        : fileFor(base, url.pathname);
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-cache',
    });
    fs.createReadStream(file).pipe(res);
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    origin: `http://127.0.0.1:${port}`,
    served,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
    async restart() {
      await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
    },
  };
}

// --- Browser ---------------------------------------------------------------

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      `--user-data-dir=${profile}`,
    ],
  });
  return { browser, profile };
}

// A page of its own context (its own storage and service workers), with
// every request it makes and every console error recorded; beforeLoad, a
// function run in the page before its own scripts.
async function openPage(browser, server, urlPath, viewport, { profile = false, beforeLoad = null } = {}) {
  // A context of its own is like a private window; installing needs the
  // profile's own (each test's server has its own origin all the same).
  const context = profile ? browser.defaultBrowserContext() : await browser.createBrowserContext();
  const page = await context.newPage();
  watchForUncaught(page);
  const requests = [];
  const problems = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  if (viewport) await page.setViewport(viewport);
  if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad);
  const response = await page.goto(server.origin + urlPath, { waitUntil: 'load' });
  return { context, page, requests, problems, response };
}

// Every uncaught error and unhandled promise rejection of any page a test
// opens (its own pages and those it opens beside them) fails that test,
// whatever the test itself checks: main() reads and empties this list after
// each test.
const uncaught = [];
const watched = new WeakSet();
function watchForUncaught(page) {
  if (watched.has(page)) return;
  watched.add(page);
  // Chromium reports an unhandled rejection as an uncaught exception too;
  // the page's own listener names it as such, should the report not come.
  page.on('pageerror', (e) => uncaught.push(`${page.url()}: ${String(e && e.message || e)}`));
}
function watchBrowser(browser) {
  browser.on('targetcreated', async (target) => {
    if (target.type() !== 'page') return;
    const page = await target.page().catch(() => null);
    if (page) watchForUncaught(page);
  });
}

function outside(requests, origin) {
  return requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('data:') && !u.startsWith('blob:'));
}

// Generous: the machine may be busy with other builds.
async function waitFor(page, expression, timeout = 30000) {
  await page.waitForFunction(expression, { timeout, polling: 50 });
}

// Hides the page behind a tab of its own, then closes that tab and shows
// the page again: headless Chromium keeps a page reloaded beside another
// tab hidden, and a hidden page runs no pass.
async function hideBehindATabAndShow(page, context) {
  const other = await context.newPage();
  await other.bringToFront();
  await waitFor(page, 'window.pluviota.hidden()');
  await other.close();
  await page.bringToFront();
  await waitFor(page, '!window.pluviota.hidden()');
}

// --- The tests ---------------------------------------------------------------

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

// The page as staged, with or without the game.

test('page loads with its canvas and help line, and asks no other site for anything', async ({ browser, serve }) => {
  const server = await serve(root);
  const { page, requests, problems, response } = await openPage(browser, server, '/');
  assert.strictEqual(response.status(), 200);
  assert.strictEqual(await page.title(), 'PLUVIOTA');
  const canvas = await page.$eval('#canvas', (c) => [c.width, c.height]);
  assert.deepStrictEqual(canvas, [800, 600]);
  const help = await page.$eval('#bar .keys', (e) => e.textContent);
  assert.match(help, /F11/);
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
  assert.deepStrictEqual(outside(requests, server.origin), []);
  assert.deepStrictEqual(problems.filter((p) => /Content Security Policy|Refused/.test(p)), []);
});

test('manifest parses without errors and its icons load at the sizes it gives', async ({ browser, serve }) => {
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/');
  const cdp = await page.createCDPSession();
  const manifest = await cdp.send('Page.getAppManifest');
  assert.deepStrictEqual(manifest.errors, []);
  const data = JSON.parse(manifest.data);
  assert.strictEqual(data.name, 'PLUVIOTA');
  assert.strictEqual(data.start_url, './');
  for (const icon of data.icons) {
    const size = await page.evaluate((src) => new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => reject(new Error('cannot load ' + src));
      img.src = src;
    }), icon.src);
    assert.strictEqual(size, icon.sizes, icon.src);
  }
  const sizes = data.icons.map((i) => i.sizes);
  assert.ok(sizes.includes('192x192') && sizes.includes('512x512'), 'install needs 192 and 512 pixel icons');
});

test('service worker takes the page over and caches every file of the build under the build id', async ({ browser, serve }) => {
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/');
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, '!!navigator.serviceWorker.controller');
  const build = await page.evaluate(() => window.pluviota.build);
  assert.match(build, /^[0-9a-f]{16}$/);
  const cached = await page.evaluate(async (name) => {
    const cache = await caches.open(name);
    return (await cache.keys()).map((r) => new URL(r.url).pathname.slice(1)).sort();
  }, 'pluviota-' + build);
  const sw = fs.readFileSync(path.join(root, 'sw.js'), 'utf8');
  const files = JSON.parse(/var FILES = (\[.*\]);/.exec(sw)[1]);
  assert.deepStrictEqual(cached, files.slice().sort());
  const onDisk = [];
  (function walk(dir, prefix) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue;
      if (e.isDirectory()) walk(path.join(dir, e.name), prefix + e.name + '/');
      else if (prefix + e.name !== 'sw.js') onDisk.push(prefix + e.name);
    }
  })(root, '');
  assert.deepStrictEqual(files.slice().sort(), onDisk.sort(), 'the worker keeps every file of the page');
});

test('Chromium finds the page installable (manifest, icons, service worker)', async ({ browser, serve }) => {
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/', null, { profile: true });
  try {
    await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
    await page.reload({ waitUntil: 'load' });
    await waitFor(page, '!!navigator.serviceWorker.controller');
    const cdp = await page.createCDPSession();
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepStrictEqual(installabilityErrors, []);
  } finally {
    await page.close();
  }
});

test('offline, a reload serves the page and its files from the cache', async ({ browser, serve }) => {
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/');
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
  await server.stop();
  const sw = fs.readFileSync(path.join(root, 'sw.js'), 'utf8');
  const files = JSON.parse(/var FILES = (\[.*\]);/.exec(sw)[1]);
  const answered = new Map();
  page.on('response', (r) => answered.set(new URL(r.url()).pathname.slice(1), r.fromServiceWorker() && r.status()));
  const response = await page.reload({ waitUntil: 'load' });
  assert.ok(response.fromServiceWorker(), 'the page came from the worker');
  assert.strictEqual(response.status(), 200);
  assert.strictEqual(await page.title(), 'PLUVIOTA');
  assert.ok(await page.evaluate(() => typeof window.pluviota === 'object' && typeof PluviotaTouch === 'object'));
  // Every file of the build that the page asked for came from the cache.
  const asked = [...answered.keys()].filter((f) => files.includes(f));
  assert.ok(asked.includes('page.js') && asked.includes('page.css'), `asked for ${asked}`);
  for (const f of asked) assert.strictEqual(answered.get(f), 200, f);
  // With a query too, as a key script's URL has one.
  const again = await page.goto(server.origin + '/?trace=1', { waitUntil: 'load' });
  assert.ok(again.fromServiceWorker());
  assert.strictEqual(again.status(), 200);
});

test('beside a records server\'s API the worker never keeps nor answers it, and keeps few other answers', async ({ browser, serve, stage }) => {
  let polls = 0;
  // Polls of a round are counted; the page's own question, whether a
  // records server serves it, is not.
  const api = (req, res, url) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify({ state: 'queued', polls: url.pathname.startsWith('/api/v1/rounds/') ? ++polls : polls }));
  };
  const server = await serve(stage('fixture', { game: fixtureDir }), { prefix: '/play', api });
  const { page } = await openPage(browser, server, '/play/');
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, '!!navigator.serviceWorker.controller');
  const poll = (u) => page.evaluate((u) => fetch(u).then((r) => r.json()).then((j) => j.polls, () => 'failed'), u);
  // Each poll reaches the server: above the page's folder, and under it.
  assert.deepStrictEqual([await poll('/api/v1/rounds/7'), await poll('/api/v1/rounds/7'),
    await poll('/play/api/v1/rounds/7')], [1, 2, 3]);
  // Other answers under the page's folder are kept, the last 32 of them.
  await page.evaluate(async () => {
    for (let i = 0; i < 40; ++i) await fetch('/play/__fixture__/fixture.keys?i=' + i);
  });
  const kept = async () => page.evaluate(async () => {
    const urls = [];
    for (const name of await caches.keys()) for (const r of await (await caches.open(name)).keys()) urls.push(r.url);
    return urls;
  });
  await waitFor(page, `caches.keys().then(async (names) => {
    const extra = names.find((n) => n.startsWith('pluviota-fetched-'));
    return extra && (await (await caches.open(extra)).keys()).length === 32;
  })`);
  const urls = await kept();
  assert.deepStrictEqual(urls.filter((u) => u.includes('/api/')), [], 'no API answer kept');
  assert.ok(urls.some((u) => u.endsWith('?i=39')) && !urls.some((u) => u.endsWith('?i=0')), 'the newest kept');
  // Offline, the API fails as the network does; it is not answered from a cache.
  await server.stop();
  assert.strictEqual(await poll('/api/v1/rounds/7'), 'failed');
  assert.strictEqual(await poll('/play/api/v1/rounds/7'), 'failed');
  assert.strictEqual(polls, 3);
});

test('a new build replaces the old cache', async ({ browser, serve, stage }) => {
  const dir = stage('rebuild');
  const server = await serve(dir);
  const { page } = await openPage(browser, server, '/');
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
  const first = await page.evaluate(() => window.pluviota.build);
  // Same page, one file more: a new id, a new worker, and only its cache left.
  stage('rebuild', { extraText: 'changed' });
  const second = fs.readFileSync(path.join(dir, '.pluviota-page'), 'utf8').trim();
  assert.notStrictEqual(second, first);
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, `caches.keys().then((k) => k.includes('pluviota-${second}') && !k.includes('pluviota-${first}'))`);
  await page.reload({ waitUntil: 'load' });
  assert.strictEqual(await page.evaluate(() => window.pluviota.build), second);
});

// The page's own behaviour, on a copy staged with the fixture game.

async function checkLayout(page) {
  const bar = 32;
  const cases = [
    { w: 800, h: 600 + bar, dpr: 1, css: [800, 600], sharp: true },
    { w: 1600, h: 1200 + bar, dpr: 1, css: [1600, 1200], sharp: true },
    { w: 800, h: 600 + bar, dpr: 2, css: [800, 600], sharp: true },
    { w: 1000, h: 700, dpr: 1, css: [890, 668], sharp: false },   // height-bound, 1.113
    { w: 1000, h: 1000, dpr: 1, css: [1000, 750], sharp: false }, // width-bound, 1.25
    { w: 400, h: 300 + bar, dpr: 1, css: [400, 300], sharp: false },
    { w: 1200, h: 600 + bar, dpr: 1, css: [800, 600], sharp: true },  // pillarboxed
  ];
  for (const c of cases) {
    await page.setViewport({ width: c.w, height: c.h, deviceScaleFactor: c.dpr });
    // The page lays the canvas out again on its resize event, which may come a little later.
    await waitFor(page, `Math.abs(document.getElementById('canvas').getBoundingClientRect().width - ${c.css[0]}) <= 1`, 5000)
      .catch(() => {});
    const got = await page.evaluate(() => {
      const canvas = document.getElementById('canvas');
      const r = canvas.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height, rendering: getComputedStyle(canvas).imageRendering };
    });
    const label = `${c.w}x${c.h}@${c.dpr}`;
    assert.ok(Math.abs(got.w - c.css[0]) <= 1 && Math.abs(got.h - c.css[1]) <= 1, `${label}: ${got.w}x${got.h}`);
    assert.ok(Math.abs(got.w / got.h - 4 / 3) < 0.01, `${label}: aspect ${got.w / got.h}`);
    assert.ok(Math.abs(got.x - (c.w - got.w) / 2) <= 1, `${label}: not centred across (${got.x})`);
    assert.ok(Math.abs(got.y - (c.h - bar - got.h) / 2) <= 1, `${label}: not centred down (${got.y})`);
    assert.strictEqual(got.rendering, c.sharp ? 'pixelated' : 'auto', label);
  }
}

test('the canvas fills the window with its aspect kept, sharp at whole scales', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page } = await openPage(browser, server, '/');
  await checkLayout(page);
});

test('full screen from the button and from F11, letterboxed without the help line', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page } = await openPage(browser, server, '/', { width: 1000, height: 700 });
  const state = () => page.evaluate(() => ({
    full: !!document.fullscreenElement,
    bar: getComputedStyle(document.getElementById('bar')).display,
    canvas: (() => { const r = document.getElementById('canvas').getBoundingClientRect(); return [r.width, r.height]; })(),
    window: [innerWidth, innerHeight],
  }));
  await page.click('#fullscreen');
  // The element is set before its fullscreenchange event reaches the page.
  await waitFor(page, "!!document.fullscreenElement && document.body.classList.contains('fullscreen')");
  let s = await state();
  assert.strictEqual(s.bar, 'none');
  const scale = Math.min(s.window[0] / 800, s.window[1] / 600);
  assert.ok(Math.abs(s.canvas[0] - 800 * scale) <= 1 && Math.abs(s.canvas[1] - 600 * scale) <= 1,
    `canvas ${s.canvas} in ${s.window}`);
  await page.keyboard.press('F11');
  await waitFor(page, "!document.fullscreenElement && !document.body.classList.contains('fullscreen')");
  s = await state();
  assert.notStrictEqual(s.bar, 'none');
  await page.keyboard.press('F11');
  await waitFor(page, '!!document.fullscreenElement');
});

test('touches on the page become the game\'s keys', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page } = await openPage(browser, server, '/', { width: 1000, height: 800, hasTouch: true, isMobile: true });
  const cdp = await page.createCDPSession();
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
  });
  // The fixture game does not read the keys; the test reads them as it would.
  const read = () => page.evaluate(() => window.pluviota.touchKeys());
  const cases = [
    { mode: 'play', at: [100, 700], key: LEFT },
    { mode: 'play', at: [900, 700], key: RIGHT },
    { mode: 'play', at: [500, 100], key: DECIDE },
    { mode: 'menu', at: [100, 100], key: DOWN },
    { mode: 'menu', at: [900, 700], key: DECIDE },
  ];
  for (const c of cases) {
    await page.evaluate((m) => window.pluviota.setTouchMode(m), c.mode);
    await read();
    await touch('touchStart', [c.at]);
    const label = `${c.mode} at ${c.at}`;
    assert.strictEqual(await read(), c.key, label + ': pressed');
    assert.strictEqual(await read(), c.key, label + ': held');
    await touch('touchEnd', []);
    assert.strictEqual(await read(), 0, label + ': released');
  }
  // Steering with both thumbs: both keys.
  await page.evaluate(() => window.pluviota.setTouchMode('play'));
  await touch('touchStart', [[100, 700], [900, 700]]);
  assert.strictEqual(await read(), LEFT | RIGHT);
  await touch('touchEnd', []);
  // A tap that ends before the game reads still counts once.
  await page.evaluate(() => window.pluviota.setTouchMode('menu'));
  await touch('touchStart', [[900, 100]]);
  await touch('touchEnd', []);
  assert.strictEqual(await read(), DECIDE);
  assert.strictEqual(await read(), 0);
});

test('a key script is fetched and handed to the game, whose trace the page keeps', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page, requests } = await openPage(browser, server, '/?keys=__fixture__/fixture.keys&trace=1');
  await page.evaluate(() => window.pluviota.waitForPass(5, 10000));
  const api = await page.evaluate(() => ({
    output: window.pluviota.output.slice(0, 3), trace: window.pluviota.trace.slice(0, 2),
    state: window.pluviota.state, keyScript: window.pluviota.keyScript,
  }));
  const script = fs.readFileSync(path.join(fixtureDir, 'fixture.keys'), 'utf8');
  assert.strictEqual(api.keyScript, script);
  assert.strictEqual(api.output[0], 'args ' + JSON.stringify(['--trace', '--keys', '/pluviota-keys.txt']));
  assert.strictEqual(api.output[1], 'keys ' + JSON.stringify(script));
  assert.deepStrictEqual(api.trace, ['{"pass":1}', '{"pass":2}']);
  assert.strictEqual(api.state, 'running');
  assert.deepStrictEqual(outside(requests, server.origin), []);
});

test('a key script from another site is refused without a request', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page, requests } = await openPage(browser, server, '/?keys=' + encodeURIComponent('http://192.0.2.1/x.keys'));
  await waitFor(page, `window.pluviota.state === 'failed'`);
  assert.match((await page.evaluate(() => window.pluviota.errors)).join('\n'), /must come from this site/);
  assert.deepStrictEqual(outside(requests, server.origin), []);
  assert.match(await page.$eval('#status', (e) => e.textContent), /could not start/);
});

test('the game gets a running 44100 Hz audio context', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page } = await openPage(browser, server, '/');
  await page.evaluate(() => window.pluviota.waitForPass(1, 10000));
  assert.strictEqual((await page.evaluate(() => window.pluviota.output))[2], 'audio 44100');
  await waitFor(page, `window.pluviota.audioState() === 'running'`);
});

test('a hidden page suspends the sound, and showing it again resumes it', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page, context } = await openPage(browser, server, '/');
  await waitFor(page, `window.pluviota.audioState() === 'running'`);
  const other = await context.newPage();
  await other.bringToFront();
  await waitFor(page, `window.pluviota.hidden() && window.pluviota.audioState() === 'suspended'`);
  await page.bringToFront();
  await waitFor(page, `!window.pluviota.hidden() && window.pluviota.audioState() === 'running'`);
});

test('the canvas reads back pixel for pixel', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page } = await openPage(browser, server, '/');
  await page.evaluate(() => window.pluviota.waitForPass(1, 10000));
  const shot = await page.evaluate(() => window.pluviota.readCanvas());
  assert.deepStrictEqual([shot.width, shot.height], [800, 600]);
  const bytes = Buffer.from(shot.rgba, 'base64');
  assert.strictEqual(bytes.length, 800 * 600 * 4);
  let h = 0x811c9dc5;
  let wrong = 0;
  for (let y = 0; y < 600; ++y) {
    for (let x = 0; x < 800; ++x) {
      const i = (y * 800 + x) * 4;
      if (bytes[i] !== (x & 255) || bytes[i + 1] !== (y & 255) || bytes[i + 2] !== 7 || bytes[i + 3] !== 255) ++wrong;
    }
  }
  for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  assert.strictEqual(wrong, 0, `${wrong} pixels differ from the fixture's picture`);
  assert.strictEqual(await page.evaluate(() => window.pluviota.canvasDigest()), h.toString(16).padStart(8, '0'));
});

test('when the game ends the page offers to play again, and that starts it anew; the closed sound is left alone', async ({ browser, serve, stage }) => {
  const server = await serve(stage('fixture', { game: fixtureDir }));
  const { page, context } = await openPage(browser, server, '/?fixture_end=3');
  for (const round of ['first', 'again']) {
    await waitFor(page, `window.pluviota.state === 'ended'`);
    assert.strictEqual(await page.evaluate(() => window.pluviota.exitCode), 0);
    assert.strictEqual(await page.evaluate(() => window.pluviota.pass), 3);
    assert.strictEqual(await page.$eval('#again', (e) => e.hidden), false);
    // Hidden, shown and a key pressed after the end: none of them may try
    // to suspend or resume the context the game closed.
    await hideBehindATabAndShow(page, context);
    await page.keyboard.press('ArrowDown');
    await waitFor(page, `window.pluviota.audioState() === 'closed'`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepStrictEqual(await page.evaluate(() => window.pluviota.errors), [], round);
    if (round === 'first') {
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#again-button')]);
    }
  }
});

// The parts that need no browser.

test('touch keys: taps between two reads, a release and press between two reads, two fingers', async () => {
  const cases = [
    // [steps, expected reads]: d=down(id,x,y) u=up(id) r=read
    { name: 'tap inside one pass shows once', steps: [['d', 1, 900, 100], ['u', 1], 'r', 'r'], reads: [DECIDE, 0] },
    { name: 'held key stays', steps: [['d', 1, 100, 100], 'r', 'r', ['u', 1], 'r'], reads: [DOWN, DOWN, 0] },
    { name: 'release and press again between reads: released once, then pressed',
      steps: [['d', 1, 100, 100], 'r', ['u', 1], ['d', 2, 100, 100], ['u', 2], 'r', 'r', 'r'], reads: [DOWN, 0, DOWN, 0] },
    { name: 'second finger on the same key keeps it held without a release',
      steps: [['d', 1, 100, 100], 'r', ['d', 2, 100, 200], ['u', 1], 'r', ['u', 2], 'r'], reads: [DOWN, DOWN, 0] },
    { name: 'two keys at once', steps: [['d', 1, 100, 100], ['d', 2, 900, 100], 'r'], reads: [DOWN | DECIDE] },
  ];
  for (const c of cases) {
    const t = new TouchKeys();
    const reads = [];
    for (const s of c.steps) {
      if (s === 'r') reads.push(t.read());
      else if (s[0] === 'd') t.down(s[1], s[2], s[3], 1000, 800);
      else t.up(s[1]);
    }
    assert.deepStrictEqual(reads, c.reads, c.name);
  }
  // A finger keeps the key it started with when the game changes mode.
  const t = new TouchKeys();
  t.setMode('play');
  t.down(1, 100, 700, 1000, 800);
  t.setMode('menu');
  assert.strictEqual(t.read(), LEFT);
  // The halves, at their edges.
  assert.strictEqual(keyAt('play', 499, 400, 1000, 800), LEFT);
  assert.strictEqual(keyAt('play', 500, 400, 1000, 800), RIGHT);
  assert.strictEqual(keyAt('play', 500, 399, 1000, 800), DECIDE);
  assert.strictEqual(keyAt('menu', 499, 799, 1000, 800), DOWN);
  assert.strictEqual(keyAt('menu', 500, 0, 1000, 800), DECIDE);
  assert.strictEqual(UP, 1);
});

test('staging: icons at their sizes, the same files give the same build id, another file another id', async ({ stage }) => {
  const a = fs.readFileSync(path.join(stage('ids-a', { game: fixtureDir }), '.pluviota-page'), 'utf8');
  const b = fs.readFileSync(path.join(stage('ids-b', { game: fixtureDir }), '.pluviota-page'), 'utf8');
  const c = fs.readFileSync(path.join(stage('ids-c', { game: fixtureDir, extraText: 'x' }), '.pluviota-page'), 'utf8');
  assert.strictEqual(a, b);
  assert.notStrictEqual(a, c);
  for (const size of [48, 192, 512]) {
    const png = fs.readFileSync(path.join(work, 'ids-a', 'icons', `pluviota-${size}.png`));
    assert.deepStrictEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size]);
  }
  const sw = fs.readFileSync(path.join(work, 'ids-a', 'sw.js'), 'utf8');
  assert.ok(!sw.includes('__PLUVIOTA_'), 'every placeholder is filled');
  // The head asks early for the game's files that are there, and only those.
  const html = fs.readFileSync(path.join(work, 'ids-a', 'index.html'), 'utf8');
  assert.ok(!html.includes('__PLUVIOTA_'), 'every placeholder of the page is filled');
  assert.deepStrictEqual([...html.matchAll(/<link rel="preload" href="([^"]+)"/g)].map((m) => m[1]), ['pluviota.js']);
  assert.ok(JSON.parse(/var FILES = (\[.*\]);/.exec(sw)[1]).includes('pluviota.js'));
  // A folder the script did not write is never replaced.
  const foreign = path.join(work, 'foreign');
  fs.mkdirSync(foreign, { recursive: true });
  fs.writeFileSync(path.join(foreign, 'keep'), 'x');
  const r = childProcess.spawnSync('/usr/bin/python3', [path.join(repo, 'tools', 'web', 'stage_page.py'), foreign]);
  assert.notStrictEqual(r.status, 0);
  assert.ok(fs.existsSync(path.join(foreign, 'keep')));
});

// --- The game in the page -------------------------------------------------

// Decodes an 8-bit RGB or RGBA PNG without interlacing (as the replay driver
// writes them) into {width, height, rgba}.
function decodePng(buffer) {
  assert.strictEqual(buffer.toString('latin1', 1, 4), 'PNG');
  let at = 8, header = null;
  const idat = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const kind = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    else if (kind === 'IDAT') idat.push(body);
    else if (kind === 'IEND') break;
    at += 12 + length;
  }
  assert.ok(header && header.depth === 8 && (header.colour === 2 || header.colour === 6) && header.interlace === 0,
    'an 8-bit RGB or RGBA PNG without interlacing');
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = require('zlib').inflateSync(Buffer.concat(idat));
  const rgba = Buffer.alloc(header.width * header.height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < header.height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? line[x - channels] : 0, b = prev[x], c = x >= channels ? prev[x - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + add) & 255;
    }
    for (let x = 0; x < header.width; ++x) {
      for (let k = 0; k < 3; ++k) rgba[(y * header.width + x) * 4 + k] = line[x * channels + k];
      rgba[(y * header.width + x) * 4 + 3] = channels === 4 ? line[x * 4 + 3] : 255;
    }
    prev = line;
  }
  return { width: header.width, height: header.height, rgba };
}

// The Linux build's trace lines and pictures of a key script's run; with
// records, the game with records kept in a folder of its own, and the
// files it kept there ({name: Buffer}).
function linuxRun(script, shots, { records = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-linux-'));
  const args = ['--keys', path.join(replayDir, script), '--trace'];
  const recordsDir = path.join(dir, 'records');
  if (records) args.push('--records', recordsDir);
  for (const pass of shots) args.push('--shot', `${pass}=${path.join(dir, pass + '.png')}`);
  const r = childProcess.spawnSync(replay, args, { cwd: repo, encoding: 'utf8', maxBuffer: 1 << 28 });
  assert.strictEqual(r.status, 0, `${replay} failed: ${r.stderr}`);
  const pictures = {};
  for (const pass of shots) pictures[pass] = decodePng(fs.readFileSync(path.join(dir, pass + '.png')));
  const kept = {};
  if (records) for (const f of fs.readdirSync(recordsDir)) kept[f] = fs.readFileSync(path.join(recordsDir, f));
  fs.rmSync(dir, { recursive: true, force: true });
  return { trace: r.stdout.split('\n').filter((l) => l), pictures, kept };
}

// Pixels where two pictures differ, and the first of them.
function pictureDifference(a, b) {
  let count = 0, first = null;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      if (!first) first = `(${(i / 4) % 800}, ${Math.floor(i / 4 / 800)})`;
      ++count;
    }
  }
  return { count, first };
}

function needGame() {
  if (!fs.existsSync(path.join(root, 'pluviota.wasm'))) throw new Error(`no game in ${root}: make web builds it`);
  needFiles();
}

// The trace's parsed line of the last pass.
async function lastTrace(page) {
  return JSON.parse(await page.evaluate(() => window.pluviota.trace[window.pluviota.trace.length - 1] || 'null'));
}

// The files the page keeps in the browser's storage ({name: Buffer}), or
// null when it has no database there at all.
async function storedFiles(page) {
  const files = await page.evaluate(async () => {
    if (!(await indexedDB.databases()).some((d) => d.name === 'pluviota')) return null;
    return new Promise((resolve, reject) => {
      const open = indexedDB.open('pluviota');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const db = open.result;
        const tx = db.transaction('files', 'readonly');
        const out = {};
        const cursor = tx.objectStore('files').openCursor();
        cursor.onsuccess = () => {
          const c = cursor.result;
          if (!c) return;
          let text = '';
          for (const b of new Uint8Array(c.value)) text += String.fromCharCode(b);
          out[c.key] = btoa(text);
          c.continue();
        };
        tx.oncomplete = () => { db.close(); resolve(out); };
        tx.onerror = () => reject(tx.error);
      };
    });
  });
  if (files === null) return null;
  const out = {};
  for (const [name, b64] of Object.entries(files)) out[name] = Buffer.from(b64, 'base64');
  return out;
}

// The records panel as the player reads it.
function recordsPanel(page) {
  return page.$$eval('#records-rows tr', (rows) => rows.map((r) => {
    const text = (sel) => (r.querySelector(sel) || { textContent: '' }).textContent;
    const button = r.querySelector('button.download');
    return { level: r.dataset.level, best: text('.best'), date: text('.date'), played: text('.played'),
      replay: button ? button.dataset.file : null };
  }));
}

// web/records.js reads and merges through the game's module: the tests
// that call it need the module built for Node.js.
function needFiles() {
  if (!Records.ready()) throw new Error(`no module ${filesModule}: make web builds it`);
}

// The kept records of a level, from a records file's bytes.
function storedLevel(bytes, level) {
  needFiles();
  const parsed = Records.readRecords(bytes);
  assert.ok(parsed.ok, `records.txt: ${parsed.why}`);
  return parsed.levels[Records.LEVELS.indexOf(level)];
}

// The files the tests write as the game would, from the format's own
// description: lines of text and a last line with the CRC-32 of them.
function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return ~c >>> 0;
}
function withCheck(text) {
  const body = Buffer.from(text, 'latin1');
  return Buffer.concat([body, Buffer.from(`check ${crc32(body).toString(16).padStart(8, '0')}\n`)]);
}
// levels: [{best, date, played}] of light, heavy, torrential.
function recordsFile(levels) {
  return withCheck('PLUVIOTA RECORDS 1\n' + levels.map((r, i) =>
    `${Records.LEVELS[i]} ${r.best} ${r.best ? r.date : '-'} ${r.played}\n`).join(''));
}
// f: {key, server, name, auto, levels: [{frames, state, round, place, reason}]}.
function sharingFile(f) {
  return withCheck(`PLUVIOTA SHARING 1\nkey ${f.key || '-'}\nserver ${f.server || '-'}\nname ${f.name || '-'}\n` +
    `auto ${f.auto ? 'on' : 'off'}\n` + f.levels.map((s, i) =>
    `level ${Records.LEVELS[i]} ${s.frames} ${s.state} ${s.round} ${s.place} ${s.reason || '-'}\n`).join(''));
}
// The player's key in a sharing file's bytes.
function sharingKey(bytes) {
  const m = /^key (\S+)$/m.exec(bytes.toString('latin1'));
  return m ? m[1] : null;
}

// A replay checked whole by the Linux build: its line, which says it matches.
function verifyReplay(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-verify-'));
  const file = path.join(dir, 'round.pluvrep');
  fs.writeFileSync(file, bytes);
  const r = childProcess.spawnSync(replay, ['--verify', file], { encoding: 'utf8' });
  fs.rmSync(dir, { recursive: true, force: true });
  assert.strictEqual(r.status, 0, `--verify: ${r.stdout}${r.stderr}`);
  return r.stdout.trim();
}

function today() { return new Date().toISOString().slice(0, 10); }

// The classic game keeps nothing and shows the two-item title menu; the
// game with records (the page's own) shows three and keeps the round.
const WHOLE_ROUND = [
  { name: 'classic', query: '&classic=1', records: false },
  { name: 'with records', query: '', records: true },
];
const titleShots = {};
for (const c of WHOLE_ROUND) {
  test(`game (${c.name}): a whole round from a key script, its trace and canvas equal to the Linux build's pass by pass`, async ({ browser, serve }) => {
    needGame();
    const script = 'torrential_round.keys';
    const shots = [60, 400, 813];
    const linux = linuxRun(script, shots, { records: c.records });
    const server = await serve(root);
    const { page, problems } = await openPage(browser, server, `/?keys=__replay__/${script}&trace=1${c.query}`);
    const canvases = await page.evaluate((passes) => Promise.all(passes.map((p) => window.pluviota.shotAt(p))), shots);
    await page.evaluate((last) => window.pluviota.waitForPass(last, 120000), linux.trace.length);
    const trace = (await page.evaluate(() => window.pluviota.trace)).slice(0, linux.trace.length);
    for (let i = 0; i < linux.trace.length; ++i) {
      assert.strictEqual(trace[i], linux.trace[i], `pass ${i + 1} differs`);
    }
    shots.forEach((pass, i) => {
      const shot = canvases[i];
      assert.deepStrictEqual([shot.width, shot.height], [800, 600]);
      const d = pictureDifference(Buffer.from(shot.rgba, 'base64'), linux.pictures[pass].rgba);
      assert.strictEqual(d.count, 0, `pass ${pass}: ${d.count} pixels differ from the Linux build's, the first at ${d.first}`);
    });
    // The title menus of the two games differ (two items, three).
    titleShots[c.name] = canvases[2].rgba;
    if (Object.keys(titleShots).length === 2) {
      assert.notStrictEqual(titleShots.classic, titleShots['with records'], 'the two title menus look the same');
    }
    assert.strictEqual(await page.evaluate(() => window.pluviota.audioState()), 'running');
    assert.strictEqual(await page.evaluate(() => window.pluviota.audioContext.sampleRate), 44100);
    assert.deepStrictEqual(problems, []);
    await page.evaluate(() => window.pluviota.recordsSaved());
    const stored = await storedFiles(page);
    if (!c.records) {
      assert.strictEqual(stored, null, 'the classic game keeps nothing in the browser');
      assert.strictEqual(await page.$eval('#records-button', (b) => b.hidden), true);
      return;
    }
    // The round and its replay, as the Linux build keeps them.
    assert.deepStrictEqual(Object.keys(stored).sort(), ['best-torrential.pluvrep', 'last.pluvrep', 'records.txt']);
    assert.ok(stored['best-torrential.pluvrep'].equals(linux.kept['best-torrential.pluvrep']), 'the page\'s replay differs');
    assert.ok(stored['last.pluvrep'].equals(linux.kept['last.pluvrep']));
    const level = storedLevel(stored['records.txt'], 'torrential');
    assert.deepStrictEqual([level.best, level.played], [685, 1]);
  });
}

// --- Records and replays kept in the browser ------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A key held for a few passes, as a player presses it.
async function press(page, key) {
  await page.keyboard.down(key);
  await sleep(150);
  await page.keyboard.up(key);
  await sleep(150);
}

async function traceLines(page, from = 0) {
  return (await page.evaluate((f) => window.pluviota.trace.slice(f), from)).map((l) => JSON.parse(l));
}

// A trace line without its pass number, to compare a round watched with
// the round played.
// A trace line but for its pass number and whether it shows a replay.
function withoutPass(line) {
  const copy = Object.assign({}, line);
  delete copy.pass;
  delete copy.watching;
  return JSON.stringify(copy);
}

// Waits for the trace to show a line after index `from` for which `test`
// holds; its index.
async function waitForLine(page, from, test, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const lines = await traceLines(page, from);
    const i = lines.findIndex(test);
    if (i >= 0) return from + i;
    if (Date.now() > end) throw new Error(`no such trace line after ${from}; at ${JSON.stringify(lines[lines.length - 1])}`);
    await sleep(100);
  }
}

// The lines of a watched round, from its first pass of play, against the
// round as it was played (`played`: its trace lines from its first pass of
// play): equal but for their pass numbers.
async function checkWatchedRound(page, from, played) {
  const start = await waitForLine(page, from, (l) => l.scene === 1 && l.state === 3);
  const frames = played.findIndex((l) => l.state === 4) + 1;
  assert.ok(frames > 1, 'the round played has an end');
  await waitForLine(page, start, (l) => l.state === 4, 120000);
  const watched = (await traceLines(page, start)).slice(0, frames);
  for (let i = 0; i < frames; ++i) {
    assert.strictEqual(withoutPass(watched[i]), withoutPass(played[i]), `the watched round's pass ${i + 1} differs`);
  }
  return start;
}

// How a save merges this tab's files with what another tab stored: pure
// rules, checked here case by case (the tests below check them in tabs).
test('records: merging one tab\'s files into the stored ones, case by case', async () => {
  needFiles();
  const rec = (best, played, date = '2026-03-04') => recordsFile([
    { best: 0, date: '-', played: 0 }, { best: 0, date: '-', played: 0 }, { best, date, played }]);
  const rep = (frames, tag = 0) => {
    const b = Buffer.alloc(40, tag);
    b.write('PLUVREPL', 0, 'latin1');
    b.writeUInt32LE(frames, 24);
    return b;
  };
  const BEST = 'best-torrential.pluvrep', LAST = 'last.pluvrep';
  const cases = [
    { name: 'the stored best is better: its record, date and replay stay; the larger count of rounds',
      local: { 'records.txt': rec(685, 3, '2026-05-05'), [BEST]: rep(685), [LAST]: rep(685) },
      stored: { 'records.txt': rec(995, 1), [BEST]: rep(995), [LAST]: rep(995) },
      synced: {},
      want: { torrential: [995, '2026-03-04', 3], [BEST]: rep(995), [LAST]: rep(685) } },
    { name: 'this tab\'s best is better: its record and replay',
      local: { 'records.txt': rec(995, 2), [BEST]: rep(995) },
      stored: { 'records.txt': rec(685, 5), [BEST]: rep(685) },
      synced: {},
      want: { torrential: [995, '2026-03-04', 5], [BEST]: rep(995), [LAST]: null } },
    { name: 'a best replay that is not the best round\'s is kept by no one',
      local: { 'records.txt': rec(995, 2), [BEST]: rep(700) },
      stored: { 'records.txt': rec(685, 1), [BEST]: rep(685) },
      synced: {},
      want: { torrential: [995, '2026-03-04', 2], [BEST]: null } },
    { name: 'the last round this tab has not changed since it loaded: another tab\'s newer one stays',
      local: { 'records.txt': rec(685, 1), [LAST]: rep(685, 1) },
      stored: { 'records.txt': rec(685, 2), [LAST]: rep(685, 2) },
      synced: { 'records.txt': rec(685, 1), [LAST]: rep(685, 1) },
      want: { torrential: [685, '2026-03-04', 2], [LAST]: rep(685, 2) } },
    { name: 'records set aside here as damaged, damaged in storage: none left',
      local: {},
      stored: { 'records.txt': Buffer.from('PLUVIOTA RECORDS 1\ngarbage\n') },
      synced: { 'records.txt': Buffer.from('PLUVIOTA RECORDS 1\ngarbage\n') },
      want: { 'records.txt': null } },
    { name: 'records of a newer version in storage are left as they are, with their replays',
      local: { 'records.txt': rec(995, 1), [BEST]: rep(995) },
      stored: { 'records.txt': Buffer.from('PLUVIOTA RECORDS 2\nwhatever\n'), [BEST]: rep(5) },
      synced: {},
      want: { 'records.txt': Buffer.from('PLUVIOTA RECORDS 2\nwhatever\n'), [BEST]: rep(5) } },
  ];
  for (const c of cases) {
    const out = Records.merge(c.local, c.stored, c.synced);
    for (const [key, want] of Object.entries(c.want)) {
      if (key === 'torrential') {
        const level = storedLevel(out['records.txt'], 'torrential');
        assert.deepStrictEqual([level.best, level.date, level.played], want, c.name);
      } else if (want === null) {
        assert.ok(!out[key], `${c.name}: ${key} should be gone`);
      } else {
        assert.ok(out[key] && Buffer.from(out[key]).equals(want), `${c.name}: ${key}`);
      }
    }
  }
});

test('records: two rounds are kept across a reload, the better one as the best, and its replay plays the same round pass for pass', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page, problems } = await openPage(browser, server, '/?keys=__fixture__/two_rounds.keys&trace=1');
  // The first round, at rest, ends on pass 757.
  await page.evaluate(() => window.pluviota.waitForPass(790, 60000));
  await page.evaluate(() => window.pluviota.recordsSaved());
  let rows = await recordsPanel(page);
  assert.deepStrictEqual(rows[2], { level: 'torrential', best: '11.42 s', date: today(), played: '1', replay: 'best-torrential.pluvrep' });
  const first = await storedFiles(page);
  assert.strictEqual(Records.claimedFrames(first['best-torrential.pluvrep']), 685);
  // The second round, steered, lasts longer and replaces the best.
  await page.evaluate(() => window.pluviota.waitForPass(1970, 120000));
  await page.evaluate(() => window.pluviota.recordsSaved());
  const played = await traceLines(page, 880);
  assert.strictEqual(played[0].state, 3, 'the second round begins on pass 881');
  const stored = await storedFiles(page);
  assert.deepStrictEqual(Object.keys(stored).sort(), ['best-torrential.pluvrep', 'last.pluvrep', 'records.txt', 'records.txt.bak']);
  const level = storedLevel(stored['records.txt'], 'torrential');
  assert.deepStrictEqual([level.best, level.played], [960, 2]);
  // The backup is the records before the second round.
  assert.deepStrictEqual(storedLevel(stored['records.txt.bak'], 'torrential').best, 685);
  assert.strictEqual(Records.claimedFrames(stored['best-torrential.pluvrep']), 960);
  assert.ok(stored['last.pluvrep'].equals(stored['best-torrential.pluvrep']));
  assert.match(verifyReplay(stored['best-torrential.pluvrep']), /960 frames \(16\.00 s\) verified; .*: it matches$/);

  // The player comes back: the page anew, played from the keyboard.
  await page.goto(server.origin + '/?trace=1', { waitUntil: 'load' });
  await waitFor(page, `window.pluviota.trace.some((l) => l.includes('"titleLoading":false'))`);
  await page.click('#records-button');
  assert.strictEqual(await page.$eval('#records', (e) => e.hidden), false);
  rows = await recordsPanel(page);
  assert.deepStrictEqual(rows.map((r) => [r.level, r.best, r.played, r.replay]), [
    ['light', '–', '0', null], ['heavy', '–', '0', null], ['torrential', '16.00 s', '2', 'best-torrential.pluvrep'],
    ['last', '16.00 s', '', 'last.pluvrep'],
  ]);
  // Beside the game: the canvas keeps clear of the panel.
  const boxes = await page.evaluate(() => [document.getElementById('canvas'), document.getElementById('records')]
    .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.right]; }));
  assert.ok(boxes[0][1] <= boxes[1][0] + 0.5, `the canvas ${boxes[0]} runs under the panel ${boxes[1]}`);
  // A download gives the kept replay's bytes.
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-downloads-'));
  try {
    const cdp = await page.createCDPSession();
    await cdp.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#records-rows tr[data-level="torrential"] button.download');
    const file = path.join(downloads, 'pluviota-best-torrential.pluvrep');
    for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await sleep(100);
    assert.ok(fs.readFileSync(file).equals(stored['best-torrential.pluvrep']), 'the download is the kept replay');
  } finally {
    fs.rmSync(downloads, { recursive: true, force: true });
  }
  // RECORDS, then TORRENTIAL RAIN: its best round, watched.
  await page.focus('#canvas');
  const before = (await page.evaluate(() => window.pluviota.trace.length));
  await press(page, 'ArrowDown');
  await press(page, 'Enter');
  await waitForLine(page, before, (l) => l.scene === 3);
  await sleep(300);
  await press(page, 'ArrowDown');
  await press(page, 'ArrowDown');
  const chosen = await page.evaluate(() => window.pluviota.trace.length);
  await press(page, 'Enter');
  await checkWatchedRound(page, chosen, played);
  assert.deepStrictEqual(problems, []);
});

test('records: two tabs of the page, the better round saved first, keep the best in the browser and in both tabs', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  // Tab B opens first and plays a round at rest (685 frames)...
  const { page: b, context } = await openPage(browser, server, '/?keys=__replay__/torrential_round.keys');
  await b.evaluate(() => window.pluviota.waitForPass(20, 30000));
  // ...then tab A opens in front of it (B waits, hidden) and plays a
  // steered round (995 frames) to its end.
  const a = await context.newPage();
  watchForUncaught(a);
  await a.bringToFront();
  await a.goto(server.origin + '/?keys=__fixture__/steered_round.keys', { waitUntil: 'load' });
  await waitFor(b, 'window.pluviota.hidden()');
  await a.evaluate(() => window.pluviota.waitForPass(1100, 120000));
  await a.evaluate(() => window.pluviota.recordsSaved());
  const fromA = await storedFiles(a);
  assert.strictEqual(storedLevel(fromA['records.txt'], 'torrential').best, 995);
  assert.ok(await b.evaluate(() => window.pluviota.pass) < 700, 'tab B has not ended its round yet');
  // Tab B ends its worse round and saves after A.
  await b.bringToFront();
  await waitFor(b, '!window.pluviota.hidden()');
  await b.evaluate(() => window.pluviota.waitForPass(800, 60000));
  await b.evaluate(() => window.pluviota.recordsSaved());
  const stored = await storedFiles(b);
  const level = storedLevel(stored['records.txt'], 'torrential');
  assert.deepStrictEqual([level.best, level.date], [995, storedLevel(fromA['records.txt'], 'torrential').date]);
  assert.ok(stored['best-torrential.pluvrep'].equals(fromA['best-torrential.pluvrep']), 'A\'s best replay is kept');
  assert.strictEqual(Records.claimedFrames(stored['last.pluvrep']), 685, 'the last round is the last saved');
  assert.match(verifyReplay(stored['best-torrential.pluvrep']), /995 frames .*: it matches$/);
  // Tab B's own folder has the merged records too.
  assert.strictEqual((await recordsPanel(b))[2].best, '16.58 s');
  // Both tabs anew: the best in each, read by the game without complaint.
  for (const tab of [a, b]) {
    await tab.reload({ waitUntil: 'load' });
    // The game's module reads the records for the panel once it is up.
    await waitFor(tab, 'window.pluviota.recordsLoaded && window.pluviota.state === "running"');
    const rows = await recordsPanel(tab);
    assert.deepStrictEqual([rows[2].best, rows[2].replay], ['16.58 s', 'best-torrential.pluvrep']);
    assert.strictEqual(rows[3].best, '11.42 s');
  }
  await b.bringToFront();
  await b.evaluate(() => window.pluviota.waitForPass(30, 30000));
  assert.deepStrictEqual(await b.evaluate(() => window.pluviota.errors), [], 'the game reads the merged records');
});

test('records: a replay opened from a file is watched pass for pass, and a damaged one is refused with its reason', async ({ browser, serve }) => {
  needGame();
  const linux = linuxRun('torrential_round.keys', [272], { records: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-open-'));
  try {
    const good = path.join(dir, 'round.pluvrep');
    fs.writeFileSync(good, linux.kept['best-torrential.pluvrep']);
    const damaged = path.join(dir, 'damaged.pluvrep');
    const bytes = Buffer.from(linux.kept['best-torrential.pluvrep']);
    bytes[bytes.length >> 1] ^= 0x55;
    fs.writeFileSync(damaged, bytes);

    const server = await serve(root);
    const { page } = await openPage(browser, server, '/?trace=1');
    await waitFor(page, `window.pluviota.trace.some((l) => l.includes('"titleLoading":false'))`);
    await page.click('#records-button');
    const input = await page.$('#replay-file');
    // First a damaged file, then a good one.
    // The reason the Linux build gives for the same file.
    const verify = childProcess.spawnSync(replay, ['--verify', damaged], { encoding: 'utf8' });
    assert.strictEqual(verify.status, 1, verify.stderr);
    const reason = /refused: (.*)$/.exec(verify.stderr.trim())[1];
    await input.uploadFile(damaged);
    await waitFor(page, 'window.pluviota.lastReplayAnswer !== undefined');
    assert.strictEqual(await page.evaluate(() => window.pluviota.lastReplayAnswer), reason);
    assert.strictEqual(await page.$eval('#records-note', (e) => e.textContent), `Cannot watch damaged.pluvrep: ${reason}.`);
    // The game plays on from its title.
    const after = await page.evaluate(() => window.pluviota.trace.length);
    await page.evaluate((p) => window.pluviota.waitForPass(p, 30000), (await lastTrace(page)).pass + 30);
    assert.ok((await traceLines(page, after)).every((l) => l.scene === 0), 'still on the title');
    await page.evaluate(() => { window.pluviota.lastReplayAnswer = undefined; });

    const from = await page.evaluate(() => window.pluviota.trace.length);
    await input.uploadFile(good);
    await waitFor(page, 'window.pluviota.lastReplayAnswer !== undefined');
    assert.strictEqual(await page.evaluate(() => window.pluviota.lastReplayAnswer), '');
    assert.match(await page.$eval('#records-note', (e) => e.textContent), /^Watching round\.pluvrep/);
    // The round as the Linux build played it (from pass 72), with the
    // REPLAY mark over it and nothing else changed.
    const played = linux.trace.slice(71).map((l) => JSON.parse(l));
    const start = await waitForLine(page, from, (l) => l.scene === 1 && l.state === 3);
    const startPass = (await traceLines(page, start))[0].pass;
    const shot = await page.evaluate((p) => window.pluviota.shotAt(p), startPass + 200);
    const rgba = Buffer.from(shot.rgba, 'base64');
    const want = linux.pictures[272].rgba;
    let inMark = 0;
    for (let i = 0; i < rgba.length; i += 4) {
      const x = (i / 4) % 800, y = Math.floor(i / 4 / 800);
      const differs = rgba[i] !== want[i] || rgba[i + 1] !== want[i + 1] || rgba[i + 2] !== want[i + 2];
      const mark = x >= 560 && x < 790 && y >= 10 && y < 70;
      if (differs && !mark) assert.fail(`pixel (${x}, ${y}) differs outside the REPLAY mark`);
      if (differs) ++inMark;
    }
    assert.ok(inMark > 1000, `the REPLAY mark shows (${inMark} pixels)`);
    await checkWatchedRound(page, from, played);
    // Enter ends the watching: the title again, where it was.
    const back = await page.evaluate(() => window.pluviota.trace.length);
    await page.focus('#canvas');
    await press(page, 'Enter');
    await waitForLine(page, back, (l) => l.scene === 0 && !l.titleLoading);

    // In the middle of a game it waits for the title, and says so.
    const { page: playing } = await openPage(browser, server, '/?keys=__replay__/game_start.keys&trace=1');
    await playing.evaluate(() => window.pluviota.waitForPass(45, 30000));
    await (await playing.$('#replay-file')).uploadFile(good);
    await waitFor(playing, 'window.pluviota.lastReplayAnswer !== undefined');
    assert.strictEqual(await playing.$eval('#records-note', (e) => e.textContent),
      'Cannot watch round.pluvrep: a replay opens from the title screen or the records screen.');
    assert.strictEqual((await lastTrace(playing)).scene, 1);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('records: a damaged records file in the browser is set aside and the backup taken, as the game does on disk', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/');
  await waitFor(page, 'window.pluviota.recordsLoaded');
  const levels = [{ best: 0, date: '-', played: 0 }, { best: 0, date: '-', played: 0 }, { best: 685, date: '2026-01-02', played: 3 }];
  const backup = recordsFile(levels);
  const damaged = Buffer.from(backup.toString('latin1').replace('685', '985'), 'latin1');
  await page.evaluate((files) => new Promise((resolve, reject) => {
    const open = indexedDB.open('pluviota');
    open.onsuccess = () => {
      const tx = open.result.transaction('files', 'readwrite');
      for (const [name, b64] of Object.entries(files)) tx.objectStore('files').put(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), name);
      tx.oncomplete = () => { open.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), { 'records.txt': damaged.toString('base64'), 'records.txt.bak': backup.toString('base64') });
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.pluviota.waitForPass(30, 30000));
  await page.evaluate(() => window.pluviota.recordsSaved());
  const errors = await page.evaluate(() => window.pluviota.errors);
  assert.ok(errors.some((e) => /records\.txt: damaged: its check does not match; kept aside as records\.txt\.damaged; read from its backup records\.txt\.bak$/.test(e)), errors.join('\n'));
  // The game wrote the backup's records back, byte for byte as this page writes them.
  const stored = await storedFiles(page);
  assert.ok(stored['records.txt'].equals(backup), stored['records.txt'].toString());
  assert.strictEqual(stored['records.txt.damaged'], undefined, 'what is set aside lasts for the visit only');
  const rows = await recordsPanel(page);
  assert.deepStrictEqual([rows[2].best, rows[2].date, rows[2].played], ['11.42 s', '2026-01-02', '3']);
});

test('records: a browser that keeps nothing for the page still plays, keeps the round for the visit, and says so once', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  // As a private window may: the storage refused.
  const { page } = await openPage(browser, server, '/?keys=__replay__/torrential_round.keys', null, {
    beforeLoad: () => {
      const refuse = () => { throw new DOMException('The user denied permission to access the database.', 'SecurityError'); };
      Object.defineProperty(window, 'indexedDB', { configurable: true, value: { open: refuse, databases: () => Promise.resolve([]) } });
    },
  });
  await page.evaluate(() => window.pluviota.waitForPass(790, 60000));
  assert.strictEqual(await page.evaluate(() => window.pluviota.storage), 'session');
  assert.match(await page.$eval('#records-note', (e) => e.textContent), /^This browser keeps nothing for this page .*until the page closes\.$/);
  await page.evaluate(() => window.pluviota.recordsSaved());
  assert.strictEqual((await recordsPanel(page))[2].best, '11.42 s');
  assert.deepStrictEqual(await page.evaluate(() => window.pluviota.errors), []);
});

test('game: the page asks for the game\'s files from its head, each comes once, and the offline worker waits for the game\'s start', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page, problems } = await openPage(browser, server, '/');
  const preloads = await page.$$eval('link[rel=preload]', (links) => links.map((l) => l.getAttribute('href')));
  assert.deepStrictEqual(preloads.sort(), ['pluviota.data', 'pluviota.js', 'pluviota.wasm']);
  // Before the offline worker fetches them again for its cache: it is
  // registered only once the game has shown its first second.
  await page.evaluate(() => window.pluviota.waitForPass(10, 30000));
  assert.strictEqual(await page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r === undefined)), true,
    'no worker while the game starts');
  for (const f of preloads) {
    assert.strictEqual(server.served.filter((u) => u === '/' + f).length, 1, `${f}: ${server.served.join(' ')}`);
  }
  await page.evaluate(() => window.pluviota.waitForPass(60, 30000));
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
  assert.deepStrictEqual(problems, []);
});

test('game: a hidden or unfocused page holds the game, and it plays on when shown or focused', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page, context } = await openPage(browser, server, '/');
  await page.evaluate(() => window.pluviota.waitForPass(30, 30000));
  assert.strictEqual(await page.evaluate(() => window.pluviota.audioState()), 'running');
  const other = await context.newPage();
  await other.bringToFront();
  await waitFor(page, 'window.pluviota.hidden()');
  const held = await page.evaluate(() => window.pluviota.pass);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  // At most the pass that was running when the page was hidden.
  assert.ok(await page.evaluate(() => window.pluviota.pass) <= held + 1, 'no pass runs while hidden');
  assert.strictEqual(await page.evaluate(() => window.pluviota.audioState()), 'suspended');
  await page.bringToFront();
  await page.evaluate((p) => window.pluviota.waitForPass(p, 30000), held + 30);
  await waitFor(page, `window.pluviota.audioState() === 'running'`);
  // A page that loses the focus holds as well, as an inactive window does.
  await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
  await new Promise((resolve) => setTimeout(resolve, 200));
  const unfocused = await page.evaluate(() => window.pluviota.pass);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.strictEqual(await page.evaluate(() => window.pluviota.pass), unfocused, 'no pass runs without the focus');
  await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  await page.evaluate((p) => window.pluviota.waitForPass(p, 30000), unfocused + 30);
});

// GAME START loads the round's four pictures and its music, a second of
// WebAssembly's work on a slow machine. The page has no loading thread: the
// loads must come a step at a time in the frames' spare time, never as one
// long task that holds every frame (and the page's sound) meanwhile.
test('game: GAME START loads the round\'s pictures and music in the frames\' spare time, no task long, and its music starts', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  // Every task of the page's thread longer than 50 ms, as the browser reports it.
  const { context, page } = await openPage(browser, server, '/?trace=1', null, {
    beforeLoad: () => {
      window.longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask' });
    },
  });
  await waitFor(page, `window.pluviota.trace.some((l) => l.includes('"titleLoading":false'))`);
  const from = await page.evaluate(() => performance.now());
  await press(page, 'Enter');  // GAME START
  await waitFor(page, `(JSON.parse(window.pluviota.trace[window.pluviota.trace.length - 1]).state === ${5})`);
  const trace = (await page.evaluate(() => window.pluviota.trace)).map((l) => JSON.parse(l));
  const loading = trace.filter((l) => l.scene === trace[trace.length - 1].scene && l.state === 0);
  assert.ok(loading.length >= 2, `the game scene loaded over ${loading.length} passes`);
  // One task of the whole loading took 150 ms; a step takes a few, the
  // first picture's about 30 on a quiet machine. A bound of 100 ms leaves a
  // loaded machine its room and still catches loading done at once.
  const long = await page.evaluate((t) => window.longTasks.filter((e) => e.start >= t && e.duration >= 100), from);
  assert.deepStrictEqual(long, [], 'tasks of 100 ms or more while the game scene loaded');
  // The music, decoded in steps, is there to start.
  assert.ok(trace.some((l) => l.sounds.includes('素材/ゲーム/Happy_City_Life.mp3')), 'the game\'s music started');
  // The check can fail: a task that long is seen.
  await page.evaluate(() => setTimeout(() => { const end = performance.now() + 120; while (performance.now() < end); }, 0));
  await waitFor(page, 'window.longTasks.some((e) => e.duration >= 100)');
  await context.close();
});

test('game: touches choose in the menus and steer the bucket in play', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/?trace=1', { width: 1000, height: 800, hasTouch: true, isMobile: true });
  const cdp = await page.createCDPSession();
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
  });
  const tap = async (at) => {
    await touch('touchStart', [at]);
    await new Promise((resolve) => setTimeout(resolve, 100));
    await touch('touchEnd', []);
  };
  // The title's menu, then the difficulty's: a tap on the right half chooses.
  await waitFor(page, `window.pluviota.trace.some((l) => l.includes('"titleLoading":false'))`);
  await tap([900, 300]);
  await waitFor(page, `(JSON.parse(window.pluviota.trace[window.pluviota.trace.length - 1]).state === ${5})`);
  await tap([900, 300]);
  // "PRESS ANY BUTTON": a tap on the left half is a key as good as any.
  await waitFor(page, `(JSON.parse(window.pluviota.trace[window.pluviota.trace.length - 1]).state === ${1})`, 60000);
  await tap([100, 300]);
  await waitFor(page, `(JSON.parse(window.pluviota.trace[window.pluviota.trace.length - 1]).state === ${3})`);
  const start = (await lastTrace(page)).bucket[0];
  await touch('touchStart', [[100, 700]]);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const left = (await lastTrace(page)).bucket[0];
  await touch('touchEnd', []);
  assert.ok(left < start, `the bucket moved left: ${start} -> ${left}`);
  await touch('touchStart', [[900, 700]]);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const right = (await lastTrace(page)).bucket[0];
  await touch('touchEnd', []);
  assert.ok(right > left, `the bucket moved right: ${left} -> ${right}`);
  // A tap in the upper half pauses.
  await tap([500, 100]);
  await waitFor(page, `(JSON.parse(window.pluviota.trace[window.pluviota.trace.length - 1]).state === ${2})`);
});

test('game: the game leaves the canvas\'s layout to the page', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/');
  await page.evaluate(() => window.pluviota.waitForPass(5, 30000));
  await checkLayout(page);
  assert.deepStrictEqual(await page.$eval('#canvas', (c) => [c.width, c.height]), [800, 600]);
});

test('game: a game controller moves the menu through the browser\'s gamepad support', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  // A pad of the standard layout, as the browser reports one.
  await page.evaluateOnNewDocument(() => {
    const buttons = [];
    for (let i = 0; i < 17; ++i) buttons.push({ pressed: false, touched: false, value: 0 });
    const pad = { id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: 0, axes: [0, 0, 0, 0], buttons };
    window.testPad = pad;
    navigator.getGamepads = () => [pad, null, null, null];
  });
  await page.goto(server.origin + '/?trace=1', { waitUntil: 'load' });
  await waitFor(page, `window.pluviota.trace.some((l) => l.includes('"titleLoading":false'))`);
  await page.evaluate(() => {
    const e = new Event('gamepadconnected');
    e.gamepad = window.testPad;
    window.dispatchEvent(e);
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  const press = (held) => page.evaluate((h) => {
    window.testPad.buttons[13] = { pressed: h, touched: h, value: h ? 1 : 0 };  // the d-pad's down
    window.testPad.timestamp += 1;
  }, held);
  await press(true);
  await waitFor(page, `(JSON.parse(window.pluviota.trace[window.pluviota.trace.length - 1]).menus.title[0] === 1)`);
  await press(false);
  const line = (await page.evaluate(() => window.pluviota.trace)).find((l) => JSON.parse(l).menus.title[0] === 1);
  assert.deepStrictEqual(JSON.parse(line).sounds, ['素材/ボタン/カーソル移動1.mp3']);
});

test('game: EXIT GAME ends the game and its sound, the page hides and shows quietly, and "Play again" plays anew', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  // The classic game's title menu, whose second item is EXIT GAME.
  const { page, context } = await openPage(browser, server, '/?keys=__replay__/exit_game.keys&classic=1');
  // Ended, then hidden behind another tab and shown again: the sound the
  // game has closed is neither suspended nor resumed by the page.
  const endAndHide = async () => {
    await waitFor(page, `window.pluviota.state === 'ended'`);
    assert.strictEqual(await page.evaluate(() => window.pluviota.exitCode), 0);
    assert.strictEqual(await page.evaluate(() => window.pluviota.pass), 37);
    assert.strictEqual(await page.$eval('#again', (e) => e.hidden), false);
    await waitFor(page, `window.pluviota.audioState() !== 'running'`);
    await hideBehindATabAndShow(page, context);
    await page.keyboard.press('ArrowDown');  // a gesture, which would resume a suspended context
    // Time for a rejected promise of either to be reported.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.strictEqual(await page.evaluate(() => window.pluviota.audioState()), 'closed');
    assert.deepStrictEqual(await page.evaluate(() => window.pluviota.errors), []);
  };
  await endAndHide();
  // "Play again": the page anew, the same key script from its first pass.
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#again-button')]);
  assert.strictEqual(await page.evaluate(() => performance.getEntriesByType('navigation')[0].type), 'reload');
  await endAndHide();
});

test('game: once visited, the page plays offline', async ({ browser, serve }) => {
  needGame();
  const server = await serve(root);
  const { page } = await openPage(browser, server, '/');
  await waitFor(page, 'navigator.serviceWorker.ready.then(() => !!navigator.serviceWorker.controller || true)');
  await page.evaluate(() => window.pluviota.waitForPass(10, 30000));
  // Taken over by the service worker, with every file cached.
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, '!!navigator.serviceWorker.controller');
  await server.stop();
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.pluviota.waitForPass(30, 30000));
  assert.strictEqual(await page.evaluate(() => window.pluviota.state), 'running');
  assert.deepStrictEqual(await page.evaluate(() => window.pluviota.errors), []);
});

// --- Sharing from the page, with a real records server ----------------------

// The records server (the Linux build's, beside the replay driver) on a
// free loopback port, serving a copy of the page under /play/ with the
// torrential round's key script beside it; stop() and start() again keep
// its port and its records.
const recordsServerBinary = path.resolve(option('--records-server', path.join(path.dirname(replay), 'pluviota-records')));
async function startRecordsServer() {
  if (!fs.existsSync(recordsServerBinary)) throw new Error(`no records server at ${recordsServerBinary}: make build makes it`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-sharing-'));
  const pageDir = path.join(dir, 'page');
  fs.cpSync(root, pageDir, { recursive: true });
  fs.copyFileSync(path.join(replayDir, 'torrential_round.keys'), path.join(pageDir, 'torrential_round.keys'));
  const port = await new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  let proc = null;
  const server = {
    origin: `http://127.0.0.1:${port}`,
    log: path.join(dir, 'server.log'),
    async start() {
      const log = fs.openSync(server.log, 'a');
      proc = childProcess.spawn(recordsServerBinary, ['--data', path.join(dir, 'data'), '--listen', `127.0.0.1:${port}`,
        '--workers', '1', '--page', pageDir], { stdio: ['ignore', log, log] });
      fs.closeSync(log);
      for (let i = 0; ; ++i) {
        assert.strictEqual(proc.exitCode, null, `the records server stopped: ${fs.readFileSync(server.log, 'utf8')}`);
        const up = await new Promise((resolve) => {
          const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
          c.on('error', () => resolve(false));
        });
        if (up) return;
        if (i > 400) throw new Error('the records server did not listen');
        await sleep(50);
      }
    },
    async stop() {
      if (proc && proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGTERM');
        await exited;
      }
      proc = null;
    },
    async remove() {
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  await server.start();
  return server;
}

// The records server's page as a visitor reads it: each level's table rows
// as their cells' texts.
async function recordsPageRows(browser, server, title) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    watchForUncaught(page);
    await page.goto(server.origin + '/', { waitUntil: 'load' });
    return await page.evaluate((title) => {
      const h = [...document.querySelectorAll('h2')].find((e) => e.textContent === title);
      const table = h && h.nextElementSibling;
      if (!table || table.tagName !== 'TABLE') return [];
      return [...table.querySelectorAll('tr')].slice(1).map((tr) => [...tr.cells].map((c) => c.textContent));
    }, title);
  } finally {
    await context.close();
  }
}

// The sharing cell of a level's row in the records panel.
function shareCell(page, level) {
  return page.$eval(`#records-rows tr[data-level="${level}"] td.share`, (td) => ({
    state: td.querySelector('.share-state').textContent, disabled: td.querySelector('button').disabled,
    shown: getComputedStyle(td).display !== 'none' }));
}

// Chooses a name in the panel (the server offered is kept) and starts sharing.
async function startSharing(page, name, { auto = false } = {}) {
  await page.click('#records-button');
  await page.click('#sharing-name', { clickCount: 3 });
  await page.type('#sharing-name', name);
  if (auto !== await page.$eval('#sharing-auto', (e) => e.checked)) await page.click('#sharing-auto');
  await page.click('#sharing-start');
  await waitFor(page, 'window.pluviota.sharing.settings && window.pluviota.sharing.settings.on');
}

test('sharing: merging one tab\'s sharing file into the stored one, case by case', async () => {
  needFiles();
  const level = (frames, state, round = 0, place = 0, reason = '') => ({ frames, state, round: String(round), place, reason });
  const file = (o) => sharingFile(Object.assign({
    key: 'A'.repeat(43), server: 'https://rain.example', name: 'Yuki', auto: false,
    levels: [level(0, 'none'), level(0, 'none'), level(0, 'none')] }, o));
  const KEY_B = 'B'.repeat(43);
  const cases = [
    { name: 'only the stored one changed: it stays whole',
      local: file({}), synced: file({}), stored: file({ auto: true, levels: [level(9, 'verified', 4, 2), level(0, 'none'), level(0, 'none')] }),
      want: (f) => f.auto && f.levels[0].state === 'verified' },
    { name: 'both changed, one server: this tab\'s settings, the stored key, each level\'s round further on its way',
      local: file({ key: KEY_B, auto: true, levels: [level(685, 'queued'), level(900, 'queued'), level(0, 'none')] }),
      stored: file({ levels: [level(685, 'verified', 7, 3), level(700, 'rejected', 8, 0, 'goes astray'), level(40, 'sent', 9)] }),
      synced: file({}),
      want: (f, bytes) => sharingKey(bytes) === 'A'.repeat(43) && f.auto &&
        JSON.stringify(f.levels.map((l) => [l.frames, l.state, l.round, l.place])) ===
          JSON.stringify([[685, 'verified', '7', 3], [900, 'queued', '0', 0], [40, 'sent', '9', 0]]) },
    { name: 'both changed, this tab named another server: its levels, none of the other server\'s answers',
      local: file({ server: 'https://other.example', levels: [level(685, 'queued'), level(0, 'none'), level(0, 'none')] }),
      stored: file({ levels: [level(685, 'verified', 7, 3), level(0, 'none'), level(50, 'verified', 2, 1)] }),
      synced: file({}),
      want: (f) => f.server === 'https://other.example' && f.levels[0].state === 'queued' && f.levels[2].state === 'none' },
    { name: 'a newer version\'s file in storage is left as it is',
      local: file({ auto: true }), stored: Buffer.from('PLUVIOTA SHARING 2\nwhatever\n'), synced: file({}),
      want: (f, bytes) => f === null && bytes.toString() === 'PLUVIOTA SHARING 2\nwhatever\n' },
    { name: 'a damaged file in storage gives way to this tab\'s',
      local: file({ auto: true }), stored: Buffer.from(file({}).toString().replace('Yuki', 'Yuka')), synced: file({}),
      want: (f) => f.auto && f.name === 'Yuki' },
  ];
  for (const c of cases) {
    const out = Records.merge({ 'sharing.txt': c.local }, { 'sharing.txt': c.stored }, { 'sharing.txt': c.synced });
    const bytes = Buffer.from(out['sharing.txt']);
    const parsed = Records.readSharing(bytes);
    assert.ok(c.want(parsed.ok ? parsed.file : null, bytes), `${c.name}: ${bytes.toString()}`);
  }
  // A damaged stored file is told from a sound one by its check.
  assert.match(Records.readSharing(Buffer.from(file({}).toString().replace('Yuki', 'Yuka'))).why, /check does not match/);
});

test('sharing: a round played on the page and shared from the records panel is verified by a real records server, with its place', async ({ browser }) => {
  needGame();
  const server = await startRecordsServer();
  try {
    const { page } = await openPage(browser, server, '/play/?keys=torrential_round.keys&trace=1');
    // Off until asked: the page's own records server is offered, nothing is sent.
    await waitFor(page, `window.pluviota.sharing.offered === ${JSON.stringify(server.origin)}`);
    await page.evaluate(() => window.pluviota.waitForPass(813, 120000));
    await page.evaluate(() => window.pluviota.recordsSaved());
    await page.click('#records-button');
    assert.strictEqual(await page.$eval('#sharing-server', (e) => e.value), server.origin);
    assert.match(await page.$eval('#sharing-state', (e) => e.textContent), /^Off: nothing leaves this browser/);
    assert.strictEqual((await shareCell(page, 'torrential')).shown, false);
    assert.strictEqual((await storedFiles(page))['sharing.txt'], undefined, 'nothing about sharing is kept before the player asks');
    // A name chosen: sharing is on, the round not yet sent.
    await page.click('#records-button');
    await startSharing(page, 'Drizzle');
    assert.deepStrictEqual(await shareCell(page, 'torrential'), { state: '', disabled: false, shown: true });
    assert.strictEqual((await shareCell(page, 'light')).disabled, true, 'a level with no round has nothing to share');
    await page.click('#records-rows tr[data-level="torrential"] button.share-button');
    await waitFor(page, `(window.pluviota.sharing.levels[2] || {}).place > 0`, 60000);
    assert.deepStrictEqual(await shareCell(page, 'torrential'), { state: 'Verified, #1', disabled: true, shown: true });
    // Kept with the records, in the game's own format, the key never shown.
    await page.evaluate(() => window.pluviota.recordsSaved());
    const kept = (await storedFiles(page))['sharing.txt'];
    const parsed = Records.readSharing(kept);
    assert.ok(parsed.ok, parsed.why);
    const written = Buffer.from(await page.evaluate(() => Array.from(window.Module.FS.readFile('/pluviota/sharing.txt'))));
    assert.ok(written.equals(kept), 'the browser keeps the sharing file the game wrote');
    const f = parsed.file;
    assert.deepStrictEqual([f.server, f.name, f.levels[2].frames, f.levels[2].state, f.levels[2].place],
      [server.origin, 'Drizzle', 685, 'verified', 1]);
    const key = sharingKey(kept);
    assert.match(key, /^[A-Za-z0-9_-]{43}$/);
    assert.strictEqual(f.key, undefined, 'the page is never told the key');
    assert.ok(!(await page.evaluate(() => document.documentElement.outerHTML)).includes(key), 'the key is on the page');
    // The server's word, and its page.
    const round = await page.evaluate((id) => fetch(`/api/v1/rounds/${id}`).then((r) => r.json()), f.levels[2].round);
    assert.deepStrictEqual([round.state, round.name, round.frames], ['verified', 'Drizzle', 685]);
    const rows = await recordsPageRows(browser, server, 'TORRENTIAL RAIN');
    assert.strictEqual(rows.length, 1, JSON.stringify(rows));
    assert.deepStrictEqual(rows[0].slice(0, 3), ['1', 'Drizzle', '11.42 s']);
    assert.match(rows[0][4], /✓ verified/);
    // Shared already: sharing it again is refused, by the game.
    assert.deepStrictEqual(await page.evaluate(() => window.pluviota.sharing.answers), [['configure', ''], ['share', '']]);
  } finally {
    await server.remove();
  }
});

test('sharing: with the records server down a new best waits in the browser across a reload, and goes when the page is online again', async ({ browser }) => {
  needGame();
  const server = await startRecordsServer();
  try {
    // First visit: sharing turned on, each new best by itself; the page
    // and the key script are kept by the offline worker.
    const { page } = await openPage(browser, server, '/play/');
    await waitFor(page, `window.pluviota.sharing.offered !== ''`);
    await startSharing(page, 'Sprinkle', { auto: true });
    await waitFor(page, 'navigator.serviceWorker.ready.then(() => true)');
    await page.reload({ waitUntil: 'load' });
    await waitFor(page, '!!navigator.serviceWorker.controller');
    await page.evaluate(() => fetch('torrential_round.keys').then((r) => r.text()));

    // The server goes down; the round is played from the cached page.
    await server.stop();
    await page.goto(server.origin + '/play/?keys=torrential_round.keys&trace=1', { waitUntil: 'load' });
    await page.evaluate(() => window.pluviota.waitForPass(813, 120000));
    await waitFor(page, `(window.pluviota.sharing.levels[2] || {}).state === 'queued' && window.pluviota.sharing.levels[2].detail !== ''`);
    await page.evaluate(() => window.pluviota.recordsSaved());
    let f = Records.readSharing((await storedFiles(page))['sharing.txt']).file;
    assert.deepStrictEqual([f.levels[2].frames, f.levels[2].state], [685, 'queued']);
    await page.click('#records-button');
    assert.match((await shareCell(page, 'torrential')).state, /^Queued \(not sent: .+\)$/);

    // The tab closed and opened again, still without the server: still queued.
    await page.goto(server.origin + '/play/', { waitUntil: 'load' });
    await waitFor(page, 'window.pluviota.state === "running"');
    await page.click('#records-button');
    assert.match((await shareCell(page, 'torrential')).state, /^Queued/);
    await waitFor(page, `(window.pluviota.sharing.levels[2] || {}).state === 'queued' && window.pluviota.sharing.levels[2].detail !== ''`);

    // The server is back and the browser online again: the round goes at once.
    await server.start();
    await page.setOfflineMode(true);
    await page.setOfflineMode(false);
    await waitFor(page, `window.pluviota.sharing.answers.some((a) => a[0] === 'retry')`);
    await waitFor(page, `(window.pluviota.sharing.levels[2] || {}).state === 'verified'`, 60000);
    await page.evaluate(() => window.pluviota.recordsSaved());
    f = Records.readSharing((await storedFiles(page))['sharing.txt']).file;
    assert.strictEqual(f.levels[2].state, 'verified');
    const rows = await recordsPageRows(browser, server, 'TORRENTIAL RAIN');
    assert.deepStrictEqual(rows.map((r) => r[1]), ['Sprinkle']);
    assert.match(rows[0][4], /✓ verified/);
  } finally {
    await server.remove();
  }
});

// --- Running -----------------------------------------------------------------

async function main() {
  fs.mkdirSync(work, { recursive: true });
  // Stages the page into WORK/NAME with the given game folder and,
  // with extraText, one more file (a different build).
  const stage = (name, opts = {}) => {
    const out = path.join(work, name);
    let game = opts.game;
    if (opts.extraText !== undefined) {
      game = path.join(work, name + '-game');
      fs.rmSync(game, { recursive: true, force: true });
      fs.mkdirSync(game, { recursive: true });
      if (opts.game) for (const f of fs.readdirSync(opts.game)) fs.copyFileSync(path.join(opts.game, f), path.join(game, f));
      fs.writeFileSync(path.join(game, 'extra.txt'), opts.extraText);
    }
    const args = [path.join(repo, 'tools', 'web', 'stage_page.py'), out];
    if (game) args.push('--game', game);
    // The system's Python, as the build's own commands use (with Pillow).
    const r = childProcess.spawnSync('/usr/bin/python3', args, { encoding: 'utf8' });
    if (r.status !== 0) throw new Error('staging failed: ' + r.stderr);
    return out;
  };
  if (!fs.existsSync(path.join(root, 'index.html'))) {
    console.log(`no page in ${root}: make web-page (or make web) writes it`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  const selected = tests.filter((t) => filter.test(t.name));
  // The game's own readers and merge for web/records.js, built for Node.js.
  if (fs.existsSync(filesModule)) Records.useModule(await require(filesModule)());
  const { browser, profile } = await launch();
  watchBrowser(browser);
  const servers = [];
  const serve = async (dir, options) => { const s = await startServer(dir, options); servers.push(s); return s; };
  let passed = 0, failed = 0;
  for (const t of selected) {
    const started = Date.now();
    try {
      uncaught.length = 0;
      await t.fn({ browser, serve, stage });
      // A rejection reported a moment after the test's last step counts too.
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.deepStrictEqual(uncaught.splice(0), [], 'no uncaught error or unhandled rejection in any page');
      ++passed;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      ++failed;
      console.log(`FAIL ${t.name}\n     ${String(e && e.stack || e).split("\n").slice(0, 12).join("\n     ")}`);
    } finally {
      for (const c of browser.browserContexts()) if (c !== browser.defaultBrowserContext()) await c.close().catch(() => {});
      for (const s of servers.splice(0)) await s.stop().catch(() => {});
    }
  }
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log(String(e && e.stack || e));
  console.log('0 passed, 1 failed');
  process.exit(1);
});
