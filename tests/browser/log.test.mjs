// The game log drawer under a chatty game: bursts of "log" events as the back end sends them,
// every line shown in order, the open drawer at its end, and the cap cutting the log exactly
// where a line by line append cuts it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './rig.mjs';
import { ok, opened, textOf, v, withPacks } from './fixtures.mjs';

const LOG_LIMIT = 200000;
const LOG_KEEP = 150000;
const CURATED = { packs: [{ id: 'alpha', name: 'Альфа', versions: [v('1.0')] }] };

// The line by line rule: each line ends with one break; past the limit the log keeps its tail.
function lineByLine(log, lines) {
  for (const line of lines) {
    log += line.endsWith('\n') ? line : line + '\n';
    if (log.length > LOG_LIMIT) log = log.slice(-LOG_KEEP);
  }
  return log;
}

// Lines of many lengths from a fixed seed, some with their own break.
function lines(count, seed) {
  let x = seed;
  const next = () => (x = (x * 1103515245 + 12345) % 2147483648);
  return Array.from({ length: count }, (_, i) => `[${seed}:${i}] ` + 'лог'.repeat(next() % 700) + (next() % 3 === 0 ? '\n' : ''));
}

const burst = (s, list) => s.page.evaluate((all) => all.forEach((line) => window.__zeltoEmit('log', line)), list);
const atEnd = (s) =>
  s.page.evaluate(() => {
    const d = document.getElementById('logDrawer');
    return d.scrollHeight - d.clientHeight - d.scrollTop <= 1;
  });

test('bursts of log lines: every line in order, the open drawer at its end, the cap as line by line', async () => {
  await withPacks({ curated: CURATED, installed: { alpha: '1.0' }, settings: { lastPack: 'alpha' }, standIns: { 'packs:check': () => ok({ count: 0, bytes: 0 }) } }, async (s) => {
    await opened(s, 'Альфа');
    await s.page.click('#logBtn');
    const first = Array.from({ length: 3000 }, (_, i) => `[main/INFO]: строка ${i}`);
    await burst(s, first);
    let want = lineByLine('', first);
    await waitFor('3000 lines', async () => (await textOf(s, 'log')) === want);
    await waitFor('the end of the drawer', () => atEnd(s));
    // The lines are short: 3000 of them take 3000 line heights, no blank line between blocks.
    const rows = await s.page.evaluate(() => {
      const pre = document.getElementById('log');
      const style = getComputedStyle(pre);
      return (pre.getBoundingClientRect().height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)) / parseFloat(style.lineHeight);
    });
    // (Line boxes are laid out in 1/64 px, a little short of the computed line height.)
    assert.ok(Math.abs(rows - 3000) < 3, `${rows} line heights`);

    // Bursts that cross the cap several times, and single lines between them.
    for (const [i, list] of [lines(400, 7), ['одна'], lines(900, 11), lines(5, 13), lines(1200, 17)].entries()) {
      await burst(s, list);
      want = lineByLine(want, list);
      await waitFor(`burst ${i}`, async () => (await textOf(s, 'log')) === want);
      await waitFor(`burst ${i} at the end`, () => atEnd(s));
    }

    // Lines that come while the drawer is closed are there, at the end, when it opens.
    await s.page.click('#logBtn');
    const closed = lines(300, 19);
    await burst(s, closed);
    want = lineByLine(want, closed);
    await s.page.click('#logBtn');
    assert.equal(await textOf(s, 'log'), want);
    await waitFor('the end of the drawer', () => atEnd(s));
  });
});
