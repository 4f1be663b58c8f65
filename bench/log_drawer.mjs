#!/usr/bin/env node
// The game log under a chatty start in headless chromium at 1100 x 700: 20,000 lines pushed as
// game "log" events with the log drawer closed and, in the same run, open.
// - The cost: each line its own script `window.__zeltoEmit("log", …)`, as the back end posts
//   them; the page's main-thread time (the sum of its tasks, from the browser's own counters)
//   until the last line is on the page and the frame after it is drawn.
// - The frames: the browser's own script channel holds frames back while it floods the page, so
//   the frames are timed with the page giving itself the same lines, one task per line, as fast
//   as it takes them; the longest gap between two frames, and the time to the last line.
// Prints the figures and the open/closed ratios and writes <build>/artifacts/log-drawer.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { artifactsDir } from '../tests/browser/rig.mjs';
import { ok, opened, v, withPacks } from '../tests/browser/fixtures.mjs';

const at = process.argv.indexOf('--lines');
const lines = at > 0 ? Number(process.argv[at + 1]) : 20000;
const curated = { packs: [{ id: 'alpha', name: 'Альфа', versions: [v('1.0')] }] };
const line = (i) => `[12:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}] [Render thread/INFO] [net.minecraft.client.Minecraft/]: Loaded mod ${i} (example-mod-${i}-1.21.1.jar)`;

await withPacks({ curated, installed: { alpha: '1.0' }, settings: { lastPack: 'alpha' }, standIns: { 'packs:check': () => ok({ count: 0, bytes: 0 }) } }, async (s) => {
  await opened(s, 'Альфа');
  // The log button is live once the pack's state has answered.
  await s.page.waitForFunction(() => !document.getElementById('logBtn').disabled);
  const cdp = await s.context.newCDPSession(s.page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

  const clear = () =>
    s.page.evaluate(async () => {
      document.getElementById('log').textContent = '';
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
  const lastDrawn = (end) =>
    s.page.evaluate(async (end) => {
      while (!document.getElementById('log').textContent.endsWith(end)) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(r));
      const drawer = document.getElementById('logDrawer');
      return drawer.classList.contains('hidden') || drawer.scrollHeight - drawer.clientHeight - drawer.scrollTop <= 1;
    }, end);

  async function cost() {
    await clear();
    const busy0 = await taskSeconds();
    const sent = [];
    for (let i = 0; i < lines; i++) sent.push(cdp.send('Runtime.evaluate', { expression: `window.__zeltoEmit("log", ${JSON.stringify(line(i))})` }));
    await Promise.all(sent);
    const atEnd = await lastDrawn(line(lines - 1) + '\n');
    return { busyMs: ((await taskSeconds()) - busy0) * 1000, atEnd };
  }

  async function frames() {
    await clear();
    return s.page.evaluate(async (all) => {
      const channel = new MessageChannel();
      const nextTask = () =>
        new Promise((r) => {
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      let longest = 0;
      let last = performance.now();
      let on = true;
      const frame = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        if (on) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const t0 = performance.now();
      for (const text of all) {
        window.__zeltoEmit('log', text);
        await nextTask();
      }
      const end = all[all.length - 1] + '\n';
      while (!document.getElementById('log').textContent.endsWith(end)) await new Promise((r) => requestAnimationFrame(r));
      const wallMs = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(r));
      on = false;
      return { longestFrameMs: longest, wallMs };
    }, Array.from({ length: lines }, (_, i) => line(i)));
  }

  async function run() {
    return { ...(await cost()), ...(await frames()) };
  }

  // A first pass warms the page's code up, so neither measured pass pays for that.
  await run();
  const closed = await run();
  await s.page.click('#logBtn');
  const open = await run();
  if (!open.atEnd) throw new Error('the open drawer did not end at the last line');
  const round = (x) => Number(x.toFixed(1));
  const figures = (r) => ({ busyMs: round(r.busyMs), longestFrameMs: round(r.longestFrameMs), wallMs: round(r.wallMs) });
  const result = {
    lines,
    closed: figures(closed),
    open: figures(open),
    busyRatio: Number((open.busyMs / closed.busyMs).toFixed(2)),
    wallRatio: Number((open.wallMs / closed.wallMs).toFixed(2)),
  };
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(path.join(artifactsDir, 'log-drawer.json'), JSON.stringify(result, null, 2) + '\n');
  console.log(
    `log drawer, ${lines} lines as game events: page main thread ${result.closed.busyMs} ms closed, ${result.open.busyMs} ms open (${result.busyRatio}x)\n` +
      `  pushed by the page, a task per line: ${result.closed.wallMs} ms closed, ${result.open.wallMs} ms open (${result.wallRatio}x); ` +
      `longest frame ${result.closed.longestFrameMs} ms closed, ${result.open.longestFrameMs} ms open`
  );
});
