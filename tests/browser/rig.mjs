// Browser test rig: the real page from build/zelto-bridge-host in Debian's chromium, with the
// bridge carried over loopback to the real back end.
//
// The page's window.ipc.postMessage hands each message to the rig, which records it and posts
// it to the host's /ipc in order (or, for a case the back end cannot reach yet, answers it with
// a scripted result). The rig long-polls the host's /scripts and runs every script in the page,
// as the program's event loop does. The bridge script comes from the host's /bridge.js and is
// injected at document start, as the program injects it.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.ZELTO_BUILD_DIR || path.join(repoDir, 'build');
export const artifactsDir = path.join(buildDir, 'artifacts');

// Every answer, the back end's and the rig's own, is a script "window.__zeltoResolve(<id>, …)".
const RESOLVE = /^window\.__zeltoResolve\((\d+),/;

export const HOSTILE = '<img src=x onerror=window.__pwned=1>';

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir) continue;
    const file = path.join(dir, name);
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch {}
  }
  throw new Error(`${name} is not on PATH (tools/install-deps.sh installs it)`);
}

// A small picture whose colours follow the address, so rows look told apart in screenshots.
function pictureFor(url) {
  let h = 0;
  for (const c of url) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  const a = h % 360;
  const b = (a + 140) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="hsl(${a},45%,38%)"/><rect x="14" y="14" width="36" height="36" rx="6" fill="hsl(${b},55%,58%)"/></svg>`;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// A loopback site answering `routes` (path -> JSON value) and 404 for anything else; the
// query is ignored. Returns { url, hits, close }.
export async function startSite(routes) {
  const hits = [];
  const server = http.createServer((req, res) => {
    const where = req.url.split('?')[0];
    hits.push(where);
    if (!(where in routes)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(routes[where]));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, hits, close: () => new Promise((r) => server.close(r)) };
}

// The test host with a private HOME and data folder; `store` (optional) is written as
// launcher.json before the host starts.
// `endpoints` (address prefix -> replacement) are added to the closed-port default.
export async function startHost({ store, endpoints: routes = {} } = {}) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'zelto-browser-'));
  const dataHome = path.join(home, 'data');
  const dataDir = path.join(dataHome, 'Zelto Launcher');
  await mkdir(dataDir, { recursive: true, mode: 0o700 });
  const storeFile = path.join(dataDir, 'launcher.json');
  if (store) await writeFile(storeFile, JSON.stringify(store, null, 2), { mode: 0o600 });

  // Every real service is sent to a closed local port: no test reaches a real host.
  const endpoints = path.join(home, 'endpoints.json');
  await writeFile(endpoints, JSON.stringify({ 'https://': 'http://127.0.0.1:9/offline/', ...routes }));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), ZELTO_TRACE: '1', ZELTO_ENDPOINTS: endpoints };
  // No session bus: the store's secret falls back to its key file inside the temp folder.
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn(path.join(buildDir, 'zelto-bridge-host'), ['--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const trace = [];
  let stderrTail = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderrTail += chunk;
    let nl;
    while ((nl = stderrTail.indexOf('\n')) >= 0) {
      const line = stderrTail.slice(0, nl);
      stderrTail = stderrTail.slice(nl + 1);
      if (line.startsWith('ipc> ')) trace.push(line.slice(5));
    }
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`zelto-bridge-host ended with ${code} before listening`)));
    child.on('error', reject);
  });
  return {
    url,
    home,
    storeFile,
    trace, // every message text the host received, as it printed them
    readStore: async () => JSON.parse(await readFile(storeFile, 'utf8')),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        // A host whose shutdown stalls must not hold the whole test run until its time limit.
        const late = setTimeout(() => child.kill('SIGKILL'), 5000);
        await ended;
        clearTimeout(late);
      }
      await rm(home, { recursive: true, force: true });
    },
  };
}

// Opens the host's page in a fresh chromium profile. Returns the session object the tests
// drive; `close()` fails the test on any console error, uncaught error or policy violation.
// `standIns` (command -> answer function) are in place before the page loads; `args` are added
// to chromium's command line.
// With `pictures`, an outside picture address (…/x.png and the like) is answered with a small
// coloured picture instead of failing offline.
export async function openPage(host, { width = 1100, height = 700, standIns = {}, pictures = false, args: extraArgs = [] } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'zelto-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findOnPath('chromium'),
    headless: true,
    args,
    viewport: { width, height },
    deviceScaleFactor: 1,
    locale: 'ru-RU',
  });
  const problems = [];
  const sent = []; // parsed messages in the order the page posted them
  const ui = []; // window commands (and other non-script UI messages) from /scripts
  const stand_ins = new Map(Object.entries(standIns)); // command -> (args) => ({ ok, value })
  let posting = Promise.resolve();
  let page;
  // Answers held back by hold(): each claims the first later request it matches, and its answer
  // (the back end's or a stand-in's) is kept until the test releases it.
  const holds = [];
  const heldFor = (id) => holds.find((h) => h.msg && h.msg.id === id);
  const answered = new Set(); // ids of the requests whose answers have run in the page

  // Nothing leaves the machine: outside hosts (player heads, pictures) fail as offline, and
  // every such address is kept for the tests that want none.
  const outside = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(host.url + '/')) return route.continue();
    outside.push(url);
    if (pictures && /\.(png|jpe?g|webp|gif)(\?|$)/i.test(url)) return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: pictureFor(url) });
    return route.abort('internetdisconnected');
  });

  await context.exposeBinding('__rigPost', (_source, text) => {
    let msg = null;
    try {
      msg = JSON.parse(text);
    } catch {}
    if (msg) sent.push(msg);
    const hold = msg && typeof msg.id === 'number' && holds.find((h) => !h.msg && h.ch === msg.ch && h.match(msg.args));
    if (hold) hold.claim(msg);
    const standIn = msg && typeof msg.id === 'number' && stand_ins.get(msg.ch);
    posting = posting.then(async () => {
      // A stand-in answers, or returns nothing to let the back end answer after all.
      const answer = standIn ? await standIn(msg.args) : undefined;
      if (answer && hold) {
        hold.keep(`window.__zeltoResolve(${msg.id}, ${answer.ok ? 'true' : 'false'}, ${JSON.stringify(answer.value)})`);
      } else if (answer && answer.delayMs) {
        // A late answer: later messages go on meanwhile, so answers can arrive out of order.
        const late = setTimeout(() => evaluate(`window.__zeltoResolve(${msg.id}, ${answer.ok ? 'true' : 'false'}, ${JSON.stringify(answer.value)})`), answer.delayMs);
        late.unref();
      } else if (answer) {
        await evaluate(`window.__zeltoResolve(${msg.id}, ${answer.ok ? 'true' : 'false'}, ${JSON.stringify(answer.value)})`);
      } else {
        await fetch(host.url + '/ipc', { method: 'POST', body: String(text) });
      }
    });
    return posting;
  });
  await context.exposeBinding('__rigProblem', (_source, text) => problems.push(String(text)));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__rigProblem(`policy violation: ${e.violatedDirective} ${e.blockedURI}`)
    );
    if (!window.ipc) window.ipc = { postMessage: (text) => window.__rigPost(String(text)) };
  });
  const bridge = await (await fetch(host.url + '/bridge.js')).text();
  await context.addInitScript({ content: bridge });

  page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // An outside resource failing offline is expected; anything else is a fault.
    const where = m.location() && m.location().url;
    if (/^Failed to load resource/.test(m.text()) && where && !where.startsWith(host.url + '/')) return;
    problems.push(`console: ${m.text()} (${where || ''})`);
  });

  // Where the window would place the preview's view: a frame at the same rectangle, above all.
  const previewFrameScript = (entry) =>
    entry.ui === 'HidePreview'
      ? `document.getElementById('__rigPreview')?.remove()`
      : `(() => {
          const r = ${JSON.stringify(entry.rect)};
          let f = document.getElementById('__rigPreview');
          if (!f) {
            f = document.createElement('iframe');
            f.id = '__rigPreview';
            f.src = '/preview.html';
            f.style.cssText = 'position:fixed;border:0;margin:0;padding:0;z-index:2147483647;background:transparent';
            document.documentElement.append(f);
          }
          // Laid on the part of the stage the page says is seen, as the window lays its view.
          const v = r.visible || r;
          Object.assign(f.style, { left: v.x + 'px', top: v.y + 'px', width: v.width + 'px', height: v.height + 'px', visibility: v.width > 0 && v.height > 0 ? 'visible' : 'hidden' });
        })()`;

  async function evaluate(script) {
    try {
      await page.evaluate(script);
      const resolved = RESOLVE.exec(script);
      if (resolved) answered.add(Number(resolved[1]));
    } catch (e) {
      // A script for a document that has just been replaced (reload) is lost, as in the program.
      if (!/context was destroyed|navigation|Target closed|has been closed/i.test(e.message)) problems.push(`script failed: ${e.message}`);
    }
  }

  // The program's event loop: run every script of the back end in the page, in order.
  const pump = new AbortController();
  const pumping = (async () => {
    let after = 0;
    while (!pump.signal.aborted) {
      let entries;
      try {
        const res = await fetch(`${host.url}/scripts?after=${after}`, { signal: pump.signal });
        entries = await res.json();
      } catch {
        if (pump.signal.aborted) return;
        await sleep(50);
        continue;
      }
      for (const entry of entries) {
        after = Math.max(after, entry.seq);
        if (typeof entry.script === 'string') {
          const resolved = RESOLVE.exec(entry.script);
          const hold = resolved && heldFor(Number(resolved[1]));
          if (hold) {
            hold.keep(entry.script);
            continue;
          }
          posting = posting.then(() => evaluate(entry.script));
          await posting;
        } else {
          ui.push(entry);
          // The program lays the preview's own view over the page; here a frame stands in.
          if (entry.ui === 'ShowPreview' || entry.ui === 'HidePreview') {
            posting = posting.then(() => evaluate(previewFrameScript(entry)));
            await posting;
          }
        }
      }
    }
  })();

  await page.goto(host.url + '/index.html');

  const session = {
    page,
    context,
    sent,
    ui,
    problems,
    outside,
    // Answers every later request for `ch` with (args) => ({ ok, value }) instead of the back end.
    standIn(ch, answer) {
      stand_ins.set(ch, answer);
    },
    sentOf: (ch) => sent.filter((m) => m.ch === ch),
    // Holds back the answer to the next request for `ch` whose arguments pass `match`. Returns
    // { asked, release }: `asked` resolves with the message once the page has sent it;
    // release() lets the answer run in the page, and resolves once it has run.
    hold(ch, match = () => true) {
      let asked;
      let kept;
      const sentNow = new Promise((r) => (asked = r));
      const arrived = new Promise((r) => (kept = r));
      const hold = {
        ch,
        match,
        msg: null,
        claim(msg) {
          hold.msg = msg;
          asked(msg);
        },
        keep: kept,
      };
      holds.push(hold);
      return {
        asked: sentNow,
        release: async () => {
          const script = await arrived;
          holds.splice(holds.indexOf(hold), 1);
          posting = posting.then(() => evaluate(script));
          await posting;
        },
      };
    },
    // Resolves once every request the page has sent, other than held ones, has had its answer
    // run, and the page has then had a turn of its own (in which it may ask again).
    settled: () =>
      waitFor('the page to settle', async () => {
        await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
        await posting;
        return sent.every((m) => typeof m.id !== 'number' || answered.has(m.id) || holds.some((h) => h.msg === m));
      }),
    // Runs an event the back end would emit, through the page's own bridge.
    emit: (ch, data) => evaluate(`window.__zeltoEmit(${JSON.stringify(ch)}, ${JSON.stringify(data)})`),
    async screenshot(name) {
      mkdirSync(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, name);
      await page.screenshot({ path: file });
      return file;
    },
    async close({ allowProblems = false } = {}) {
      pump.abort();
      // A back end that stopped answering must fail the test by name, not hold the whole run.
      await Promise.race([Promise.all([pumping, posting.catch(() => {})]), sleep(5000)]);
      await context.close();
      await rm(profile, { recursive: true, force: true });
      if (!allowProblems && problems.length) throw new Error('page problems:\n' + problems.join('\n'));
    },
  };
  return session;
}

// One host and one page for a test, both ended (and checked) afterwards.
export async function withPage(options, body) {
  const host = await startHost(options);
  let session;
  try {
    session = await openPage(host, options);
    await body(session, host);
  } finally {
    try {
      if (session) await session.close();
    } finally {
      await host.stop();
    }
  }
}
