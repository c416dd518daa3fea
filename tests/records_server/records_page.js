#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// records_page.js -- the records page in headless Chromium, after rounds
// posted as a player posts them: the real server on a free loopback port
// with a fresh data folder, rounds played by the replay driver, uploaded
// by curl as docs/records-api.md shows, then the page read, its replay link
// followed to a download, and every request, console error and CSP
// violation of the page watched.
//
//   node tests/records_server/records_page.js [--build DIR] [--chromium PATH]
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const repo = path.resolve(__dirname, '..', '..');
const puppeteer = require(path.join(repo, 'tools', 'web', 'node_modules', 'puppeteer-core'));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const build = path.resolve(option('--build', path.join(repo, 'build')));
const chromium = option('--chromium', '/usr/bin/chromium');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitListening(port, proc) {
  for (let i = 0; i < 400; ++i) {
    assert.strictEqual(proc.exitCode, null, 'the server stopped');
    const up = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (up) return;
    await sleep(50);
  }
  throw new Error('the server did not listen');
}

// A round as a player's game keeps it: the replay driver with records in a folder.
function playRound(work, name, keysText) {
  const keys = path.join(work, `${name}.keys`);
  fs.writeFileSync(keys, keysText);
  const game = path.join(work, name);
  childProcess.execFileSync(path.join(build, 'pluviota-replay'), ['--records', game, '--keys', keys],
    { stdio: 'ignore', cwd: work });
  return path.join(game, 'best-torrential.pluvrep');
}

// curl, as docs/records-api.md has players post and read: [HTTP status, body].
function curl(args) {
  const out = childProcess.execFileSync('curl', ['-sS', '-w', '\n%{http_code}', ...args], { encoding: 'utf8' });
  const cut = out.lastIndexOf('\n');
  return [Number(out.slice(cut + 1)), out.slice(0, cut)];
}

function post(origin, file, name, secret) {
  return curl(['-X', 'POST', '--data-binary', `@${file}`, '-H', `Authorization: Bearer ${secret}`,
    `${origin}/api/v1/rounds?name=${encodeURIComponent(name)}`]);
}

async function settle(origin, id) {
  for (let i = 0; i < 240; ++i) {
    const [status, body] = curl([`${origin}/api/v1/rounds/${id}`]);
    assert.strictEqual(status, 200, body);
    const info = JSON.parse(body);
    if (info.state !== 'queued') return info;
    await sleep(250);
  }
  throw new Error(`round ${id} still queued`);
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pluviota-records-page-'));
  let server = null;
  let browser = null;
  try {
    const keys = fs.readFileSync(path.join(repo, 'tests', 'replay', 'torrential_round.keys'), 'utf8');
    const players = [
      { name: 'Rainwalker', secret: 'rainwalker-secret-0123456789', file: playRound(work, 'first', keys) },
      // Another player, another session: a round of its own length played
      // and left through the pause menu first, so that this round meets
      // rain of its own (the rain moves only in play; the same rain with the
      // bucket at rest would be the first player's round again).
      { name: '雨宮 しずく', secret: 'amamiya-secret-0123456789ab',
        file: playRound(work, 'second', keys.replace(/^4 -$/m,
          '4 -\n1 E\n30 -\n2 -\n1 U\n1 -\n1 E\n30 -\n1 -\n1 D\n20 -\n' +  // a torrential round begun
          '1 E\n1 -\n1 D\n1 -\n1 E\n30 -\n1 -\n4 -')) },            // left: RETURN TO TITLE
    ];

    // The game's page beside the records, with a font of its own: the page
    // then asks for it, from its own origin.
    const page = path.join(work, 'page');
    fs.mkdirSync(page);
    fs.writeFileSync(path.join(page, 'index.html'), '<!DOCTYPE html><title>game</title>');
    const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
    const hasFont = fs.existsSync(font);
    if (hasFont) fs.copyFileSync(font, path.join(page, 'game-font.ttf'));

    const port = await freePort();
    const origin = `http://127.0.0.1:${port}`;
    const log = fs.openSync(path.join(work, 'server.log'), 'w');
    server = childProcess.spawn(path.join(build, 'pluviota-records'),
      ['--data', path.join(work, 'data'), '--listen', `127.0.0.1:${port}`, '--workers', '1', '--page', page],
      { stdio: ['ignore', log, log] });
    await waitListening(port, server);

    for (const p of players) {
      const [status, body] = post(origin, p.file, p.name, p.secret);
      assert.strictEqual(status, 202, body);
      p.id = JSON.parse(body).id;
    }
    // Names the page could be made to run or show as markup are refused at once.
    const hostile = ['<img src=x onerror=alert(1)>', '"><svg onload=alert(1)>', 'a&amp;b', '<b>'];
    for (const [i, name] of hostile.entries()) {
      const [status, body] = post(origin, players[0].file, name, `hostile-secret-${i}-0123456789`);
      assert.strictEqual(status, 400, `${name}: ${body}`);
    }
    for (const p of players) {
      p.info = await settle(origin, p.id);
      assert.strictEqual(p.info.state, 'verified', JSON.stringify(p.info));
    }

    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'profile')}`],
    });
    const downloads = path.join(work, 'downloads');
    fs.mkdirSync(downloads);
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const tab = await browser.defaultBrowserContext().newPage();
    const requests = [];
    const problems = [];
    tab.on('request', (r) => requests.push(r.url()));
    tab.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.text()} ${JSON.stringify(m.location())}`);
    });
    tab.on('pageerror', (e) => problems.push(String(e)));
    await tab.evaluateOnNewDocument(() => {
      window.cspViolations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const response = await tab.goto(`${origin}/`, { waitUntil: 'networkidle0' });
    assert.strictEqual(response.status(), 200);
    assert.match(response.headers()['content-security-policy'], /default-src 'none'/);

    const tables = await tab.evaluate(() => [...document.querySelectorAll('h2')].map((h) => {
      const table = h.nextElementSibling;
      return {
        title: h.textContent,
        rows: table && table.tagName === 'TABLE'
          ? [...table.querySelectorAll('tr')].slice(1).map((tr) => {
            const link = tr.querySelector('a');
            return { cells: [...tr.cells].map((c) => c.textContent),
              href: link && link.getAttribute('href'), download: link && link.getAttribute('download') };
          })
          : null,
        text: table ? table.textContent : '',
      };
    }));
    assert.deepStrictEqual(tables.map((t) => t.title), ['LIGHT RAIN', 'HEAVY RAIN', 'TORRENTIAL RAIN']);
    assert.strictEqual(tables[0].rows, null);
    assert.strictEqual(tables[0].text, 'No verified round yet.');
    const rows = tables[2].rows;
    assert.strictEqual(rows.length, players.length, JSON.stringify(rows));
    for (const p of players) {
      const row = rows.find((r) => r.cells[1] === p.name);
      assert.ok(row, `${p.name} is not in the torrential table: ${JSON.stringify(rows)}`);
      assert.strictEqual(row.cells[2], `${(p.info.frames / 60).toFixed(2)} s`);
      assert.strictEqual(row.cells[3], new Date().toISOString().slice(0, 10));
      assert.match(row.cells[4], /✓ verified/);
      assert.strictEqual(row.href, `/api/v1/rounds/${p.id}/replay`);
      p.row = row;
    }
    // Best first, places in order.
    const frames = players.slice().sort((a, b) => b.info.frames - a.info.frames);
    assert.deepStrictEqual(rows.map((r) => r.cells[0]), rows.map((_, i) => String(i + 1)));
    assert.strictEqual(rows[0].cells[1], frames[0].name);
    // Nothing a hostile name could have brought in.
    assert.deepStrictEqual(await tab.evaluate(() => [document.images.length, document.scripts.length,
      document.querySelectorAll('svg, b, iframe, object').length]), [0, 0, 0]);

    // The replay link downloads the very file that was posted.
    for (const p of players) {
      await tab.click(`a[href="${p.row.href}"]`);
      const target = path.join(downloads, p.row.download);
      let bytes = null;
      for (let i = 0; i < 300 && !bytes; ++i) {
        if (fs.existsSync(target)) bytes = fs.readFileSync(target);
        else await sleep(50);
      }
      assert.ok(bytes, `the replay link of ${p.name} downloaded nothing`);
      assert.ok(bytes.equals(fs.readFileSync(p.file)), `the replay of ${p.name} is not the file posted`);
    }

    await sleep(200);
    assert.deepStrictEqual(await tab.evaluate(() => window.cspViolations), []);
    assert.deepStrictEqual(problems, []);
    const elsewhere = requests.filter((u) => !u.startsWith(`${origin}/`));
    assert.deepStrictEqual(elsewhere, []);
    if (hasFont) assert.ok(requests.includes(`${origin}/play/game-font.ttf`), JSON.stringify(requests));
    console.log(`ok   the records page in Chromium: ${players.length} verified rounds, ${hostile.length} hostile ` +
      `names refused, ${requests.length} requests, all to ${origin}`);
    console.log('1 passed, 0 failed');
  } finally {
    if (browser) await browser.close();
    if (server && server.exitCode === null) {
      server.kill('SIGTERM');
      await new Promise((r) => server.once('exit', r));
    }
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.log(`FAIL the records page in Chromium\n     ${String(e && e.stack || e)}`);
  console.log('0 passed, 1 failed');
  process.exit(1);
});
