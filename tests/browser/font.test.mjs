// The web font comes from the program itself: the page asks no outside host for anything at
// start, and Inter draws both Latin and Cyrillic text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { sleep, waitFor, withPage } from './rig.mjs';

test('the page loads Inter from its own origin and makes no outside request', async () => {
  await withPage({}, async (s, host) => {
    const fonts = [];
    s.page.on('response', (r) => {
      if (/\/fonts\//.test(r.url())) fonts.push({ url: r.url().slice(host.url.length), status: r.status(), type: r.headers()['content-type'] });
    });
    await s.page.reload();
    await s.page.evaluate(() => document.fonts.ready);
    await waitFor('the font files', () => fonts.some((f) => /cyrillic/.test(f.url)) && fonts.some((f) => /latin/.test(f.url)));
    // Cyrillic and Latin at the weights the page uses come from the two subsets.
    const loaded = await s.page.evaluate(async () => {
      await document.fonts.load('800 16px Inter', 'Zж');
      await document.fonts.load('400 16px Inter', 'Zж');
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.weight} ${f.unicodeRange.includes('U+400-45F') ? 'cyrillic' : 'latin'}`).sort();
    });
    for (const want of ['400 cyrillic', '400 latin', '800 cyrillic', '800 latin']) assert.ok(loaded.includes(want), `${want} in ${loaded}`);
    for (const f of fonts) {
      assert.equal(f.status, 200, f.url);
      assert.equal(f.type, f.url.endsWith('.css') ? 'text/css; charset=utf-8' : 'font/woff2', f.url);
    }
    // The text really is drawn in Inter, not a fallback.
    assert.equal(await s.page.evaluate(() => document.fonts.check('600 14px Inter', 'Сборки')), true);
    await sleep(300);
    assert.deepEqual(s.outside, []);
  });
});
