#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// web_page.js -- the browser build's figures, measured in headless Chromium
// against the page in dist/web (make web), served over the loopback with
// brotli, as a static host would send it:
//
//   first visit   bytes sent before the title's first frame, and how long
//                 after navigation that frame came
//   pacing        how long 600 passes take (10.0 s is 60 a second)
//   pass cost     the mean time a pass takes to compute and show in the
//                 page, over a torrential round (its passes that load
//                 nothing), against the Linux game in its window under Xvfb
//                 over the same passes, timed the same way (bench/
//                 pluviota-timed --keys: the pass's work and putting its
//                 picture on the display, no wait for the frame counted);
//                 beside it the Linux build's replay driver over those
//                 passes, which shows nothing and runs them back to back;
//                 and on the title, against the Linux game in its window
//                 (processor time a pass)
//   GAME START    the game scene's loads (its pictures and music) from the
//                 title: the longest task of the page's thread meanwhile,
//                 the longest time between two animation frames, and how
//                 many frames came late (more than 1.5 frames after the last)
//
//   node bench/web_page.js [--root DIR] [--replay PATH] [--runs N]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const repo = path.resolve(__dirname, '..');
const puppeteer = require(path.join(repo, 'tools', 'web', 'node_modules', 'puppeteer-core'));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const root = path.resolve(option('--root', path.join(repo, 'dist', 'web')));
const replay = path.resolve(option('--replay', path.join(repo, 'build', 'pluviota-replay')));
const timed = path.resolve(option('--timed', path.join(repo, 'build', 'bench', 'pluviota-timed')));
const runs = Number(option('--runs', 3));
const script = path.join(repo, 'tests', 'replay', 'torrential_round.keys');
// What the page must reach on this machine: the title on screen this soon
// after navigation, a pass at most this many times the Linux one.
const TITLE_FLOOR_MS = 1500;
const PASS_RATIO_FLOOR = 3;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.png': 'image/png', '.webmanifest': 'application/manifest+json', '.keys': 'text/plain',
};

// Serves the page compressed with brotli (as a host would, once per file),
// counting the bytes it sends. Files are compressed before the runs.
function serve() {
  const packed = new Map();
  const state = { sent: 0 };
  const pack = (file) => {
    if (!packed.has(file)) {
      packed.set(file, zlib.brotliCompressSync(fs.readFileSync(file), {
        params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 },
      }));
    }
    return packed.get(file);
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = url.pathname === '/__keys__' ? script : path.join(root, path.posix.normalize(url.pathname));
    if (file.endsWith('/')) file = path.join(file, 'index.html');
    if (!file.startsWith(root) && file !== script) file = '';
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const body = pack(file);
    // A validator, as static hosts send one: the service worker's check of a
    // file the page has just loaded costs no second copy.
    const tag = '"' + require('crypto').createHash('sha256').update(body).digest('hex').slice(0, 16) + '"';
    if (req.headers['if-none-match'] === tag) {
      res.writeHead(304, { ETag: tag });
      res.end();
      return;
    }
    state.sent += body.length;
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Encoding': 'br', 'Content-Length': body.length, 'Cache-Control': 'no-cache', ETag: tag,
    });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, pack })));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The passes of the round both builds are timed over: after the title's and
// the game's loads (GAME START's are done by pass 40) and before the title
// loads again (pass 809). The Linux driver waits in the pass for its loading
// thread, the page loads in the frames' spare time; these passes load
// nothing on either.
const ROUND_FROM = 40, ROUND_TO = 808;

// Milliseconds a pass of the round takes the Linux build's replay driver:
// the script run to ROUND_TO less the same run to ROUND_FROM.
function nativeRound() {
  const time = (args) => {
    const start = process.hrtime.bigint();
    const r = childProcess.spawnSync(replay, args, { cwd: repo, stdio: ['ignore', 'ignore', 'inherit'] });
    if (r.status !== 0) throw new Error(`${replay} failed`);
    return Number(process.hrtime.bigint() - start) / 1e9;
  };
  const run = (to) => median([1, 2, 3, 4, 5].map(() => time(['--keys', script, '--frames', String(to)])));
  return { perPassMs: (run(ROUND_TO) - run(ROUND_FROM)) * 1000 / (ROUND_TO - ROUND_FROM) };
}

// The round's passes in the Linux game's window under Xvfb, timed as the
// page times its own: { work, show } in ms a pass; null when that cannot
// run here.
function nativeWindowRound() {
  if (!fs.existsSync(timed)) return null;
  const runs = [1, 2, 3].map(() => {
    const r = childProcess.spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1024x768x24', timed, '--keys', script,
      String(ROUND_FROM + 1), String(ROUND_TO)], { cwd: repo, encoding: 'utf8' });
    const m = /([0-9.]+) ms of work and ([0-9.]+) ms showing a pass/.exec(r.stderr || '');
    return m ? { work: Number(m[1]), show: Number(m[2]) } : null;
  });
  if (runs.some((r) => r === null)) return null;
  const all = runs.map((r) => r.work + r.show);
  return runs[all.indexOf(median(all))];
}

// Processor time a pass of the title costs the Linux game in its window
// (under Xvfb), in ms; null when that cannot run here.
function nativeWindowTitle(passes) {
  if (!fs.existsSync(timed)) return null;
  const r = childProcess.spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1024x768x24', timed, String(passes)],
    { cwd: repo, encoding: 'utf8' });
  const m = /(\d+) passes in ([0-9.]+) s, ([0-9.]+)% of one core/.exec(r.stderr || '');
  if (!m) return null;
  return Number(m[2]) * Number(m[3]) / 100 * 1000 / Number(m[1]);
}

async function main() {
  const { server, state, pack } = await serve();
  for (const name of fs.readdirSync(root)) if (fs.statSync(path.join(root, name)).isFile()) pack(path.join(root, name));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-bench-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  });
  const firstVisit = [], runtimeReady = [], firstPass = [], bytes = [], sixHundred = [], busy = [], show = [], titleBusy = [];
  const startTask = [], startGap = [], startLate = [], startLoad = [];
  for (let run = 0; run < runs; ++run) {
    // A fresh context each time: nothing cached, no service worker.
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    // The page's long tasks, and the animation frames' times.
    await page.evaluateOnNewDocument(() => {
      window.benchTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.benchTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask' });
      window.benchFrames = [];
      const tick = (t) => { window.benchFrames.push(t); requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    state.sent = 0;
    await page.goto(origin + '/?trace=1', { waitUntil: 'load' });
    // The title is drawn on the first pass whose trace says it has loaded.
    await page.waitForFunction(`window.pluviota.trace.some((l) => l.includes('"titleLoading":false'))`,
      { timeout: 60000, polling: 'raf' });
    const title = await page.evaluate(() => {
      const line = window.pluviota.trace.find((l) => l.includes('"titleLoading":false'));
      return JSON.parse(line).pass;
    });
    bytes.push(state.sent);
    // The trace line is written during the pass; the pass shows at the next
    // animation frame.
    await page.waitForFunction((p) => window.pluviota.times.passes[p] !== undefined, { timeout: 60000, polling: 'raf' },
      title);
    const t = await page.evaluate((p) => {
      const times = window.pluviota.times;
      return { title: times.passes[p], runtime: times.runtime, first: times.passes[1] };
    }, title);
    firstVisit.push(t.title);
    runtimeReady.push(t.runtime);
    firstPass.push(t.first);
    const times = await page.evaluate(async () => {
      const p = window.pluviota;
      const from = p.pass + 10;
      await p.waitForPass(from, 30000);
      const t0 = performance.now();
      const b0 = { count: p.busy.count, total: p.busy.total };
      await p.waitForPass(from + 600, 60000);
      return { seconds: (performance.now() - t0) / 1000, busy: (p.busy.total - b0.total) / (p.busy.count - b0.count) };
    });
    sixHundred.push(times.seconds);
    titleBusy.push(times.busy);
    // GAME START, up to the difficulty's menu, which comes once the loads are done.
    const from = await page.evaluate(() => performance.now());
    const traced = await page.evaluate(() => window.pluviota.trace.length);
    await page.keyboard.down('Enter');
    await new Promise((resolve) => setTimeout(resolve, 150));
    await page.keyboard.up('Enter');
    await page.waitForFunction(
      (n) => window.pluviota.trace.slice(n).some((l) => { const t = JSON.parse(l); return t.scene === 1 && t.state === 5; }),
      { timeout: 60000, polling: 50 }, traced);
    const start = await page.evaluate((t0, n) => {
      const lines = window.pluviota.trace.slice(n).map((l) => JSON.parse(l));
      const frames = window.benchFrames.filter((t) => t >= t0);
      let gap = 0, late = 0;
      for (let i = 1; i < frames.length; ++i) {
        gap = Math.max(gap, frames[i] - frames[i - 1]);
        if (frames[i] - frames[i - 1] > 1.5 * 1000 / 60) ++late;
      }
      const task = window.benchTasks.filter((e) => e.start >= t0).reduce((m, e) => Math.max(m, e.duration), 0);
      return { gap, late, task, loading: lines.filter((l) => l.scene === 1 && l.state === 0).length };
    }, from, traced);
    startTask.push(start.task);
    startGap.push(start.gap);
    startLate.push(start.late);
    startLoad.push(start.loading);
    await context.close();

    // The pass cost, over the whole round.
    const roundContext = await browser.createBrowserContext();
    const roundPage = await roundContext.newPage();
    await roundPage.goto(origin + '/?keys=/__keys__', { waitUntil: 'load' });
    const b = await roundPage.evaluate(async (from, to) => {
      const p = window.pluviota;
      await p.waitForPass(from, 120000);
      const b0 = { count: p.busy.count, total: p.busy.total, show: p.busy.show };
      await p.waitForPass(to, 120000);
      return { count: p.busy.count - b0.count, total: p.busy.total - b0.total, show: p.busy.show - b0.show };
    }, ROUND_FROM, ROUND_TO);
    busy.push(b.total / b.count);
    show.push(b.show / b.count);
    await roundContext.close();
  }
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  const native = nativeRound();
  const windowRound = nativeWindowRound();
  const window = nativeWindowTitle(600);
  const kb = (n) => (n / 1e6).toFixed(2) + ' MB';
  console.log(`first visit: ${kb(median(bytes))} sent (brotli) before the title's first frame`);
  console.log(`title's first frame: ${median(firstVisit).toFixed(0)} ms after navigation, floor ${TITLE_FLOOR_MS} ms ` +
              `(runs: ${firstVisit.map((t) => t.toFixed(0)).join(', ')}); ` +
              `runtime ready at ${median(runtimeReady).toFixed(0)} ms, pass 1 shown at ${median(firstPass).toFixed(0)} ms`);
  console.log(`600 passes: ${median(sixHundred).toFixed(3)} s (runs: ${sixHundred.map((t) => t.toFixed(3)).join(', ')})`);
  const windowPass = windowRound === null ? null : windowRound.work + windowRound.show;
  console.log(`pass in the page: ${median(busy).toFixed(3)} ms, of which ${median(show).toFixed(3)} ms on the canvas ` +
              `(runs: ${busy.map((t) => t.toFixed(3)).join(', ')}); Linux game in its window: ` +
              (windowPass === null ? 'not measured (no Xvfb or no build/bench/pluviota-timed)'
                : `${windowPass.toFixed(3)} ms, of which ${windowRound.show.toFixed(3)} ms showing it; ` +
                  `ratio ${(median(busy) / windowPass).toFixed(2)}, floor ${PASS_RATIO_FLOOR.toFixed(2)}`));
  console.log(`the same passes in the Linux replay driver, back to back, shown nowhere: ${native.perPassMs.toFixed(3)} ms; ` +
              `ratio ${(median(busy) / native.perPassMs).toFixed(2)}`);
  console.log(`title pass in the page: ${median(titleBusy).toFixed(3)} ms; Linux game in its window: ` +
              (window === null ? 'not measured (no Xvfb or no build/bench/pluviota-timed)'
                : `${window.toFixed(3)} ms of processor time; ratio ${(median(titleBusy) / window).toFixed(2)}`));
  console.log(`GAME START: longest task ${median(startTask).toFixed(0)} ms (0: none of 50 ms or more), longest time between ` +
              `two frames ${median(startGap).toFixed(1)} ms, ${median(startLate)} frames late, loading over ` +
              `${median(startLoad)} passes (runs: ${startTask.map((t, i) => `${t.toFixed(0)}/${startGap[i].toFixed(1)}/` +
              `${startLate[i]}/${startLoad[i]}`).join(', ')})`);
}

main().catch((e) => {
  console.error(String(e && e.stack || e));
  process.exit(1);
});
