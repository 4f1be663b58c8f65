// The character preview's life cycle and looks: ready with its thumbnails, nothing left behind
// after closing, and pictures of the editor in both themes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { OFFLINE, closeEditor, internals, openEditor } from './character-kit.mjs';
import { sleep, waitFor, withPage } from './rig.mjs';

// V8's optimising tiers keep adding compiled code over the first dozen openings, which is not
// a leak; with them off, what stays in the heap is what the page holds on to.
const NO_JIT = ['--js-flags=--no-opt --no-maglev --no-sparkplug'];

test('the preview: ready with 11 thumbnails, and 20 more opens and closes keep one context and leave no canvas, frame or heap behind', async () => {
  await withPage({ store: OFFLINE, args: NO_JIT }, async (s) => {
    await s.page.evaluate(() => {
      // Every WebGL context the page makes, and every animation frame it asks for.
      window.__contexts = [];
      window.__frames = 0;
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        const ctx = get.call(this, kind, ...rest);
        if (ctx && /webgl/.test(kind) && !window.__contexts.includes(ctx)) window.__contexts.push(ctx);
        return ctx;
      };
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => (window.__frames++, raf.call(window, f));
    });
    await openEditor(s);
    const thumbs = await s.page.evaluate(() => [...document.querySelectorAll('.acc-pic')].map((i) => i.getAttribute('src') || ''));
    assert.equal(thumbs.length, 6);
    assert.ok(thumbs.every((t) => t.startsWith('data:image/png;base64,')));
    const all = await internals(s, '(m) => Object.values(m._internals.preview.thumbs).filter((t) => t.startsWith("data:image/png;base64,")).length');
    assert.equal(all, 11);
    // The thumbnails are real pictures: not all transparent.
    const drawn = await s.page.evaluate(async () => {
      const img = document.querySelector('.acc-card[data-slot="crown"] .acc-pic');
      await img.decode();
      const c = document.createElement('canvas');
      c.width = c.height = 128;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, 128, 128).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
    assert.ok(drawn > 500, `crown thumbnail has ${drawn} drawn pixels`);
    const cdp = await s.context.newCDPSession(s.page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    await closeEditor(s);
    await sleep(100);
    const first = await heap();
    for (let i = 0; i < 20; i++) {
      await openEditor(s);
      await closeEditor(s);
    }
    await sleep(200);
    const frames = await s.page.evaluate(() => window.__frames);
    await sleep(500);
    const left = await s.page.evaluate(() => ({
      canvases: document.querySelectorAll('#charStage canvas').length,
      live: window.__contexts.filter((c) => !c.isContextLost()).length,
      contexts: window.__contexts.length,
      frames: window.__frames,
      ready: document.getElementById('charStage').classList.contains('ready'),
    }));
    // One WebGL context for the page's life, its drawing buffer shrunk to a pixel while closed.
    assert.deepEqual(left, { canvases: 0, live: 1, contexts: 1, frames, ready: false });
    assert.deepEqual(await s.page.evaluate(() => [window.__contexts[0].drawingBufferWidth, window.__contexts[0].drawingBufferHeight]), [1, 1]);
    const after = await heap();
    assert.ok(after <= first * 1.1, `heap grew from ${first} to ${after}`);
  });
});

for (const theme of ['dark', 'light']) {
  test(`screenshots of the editor, ${theme}`, async () => {
    await withPage({ store: { ...OFFLINE, settings: { theme } } }, async (s) => {
      await waitFor('the theme', async () => (await s.page.getAttribute('html', 'data-theme')) === theme);
      await openEditor(s);
      await s.page.evaluate(() => document.fonts.ready);
      await sleep(800);
      const shots = [await s.screenshot(`character-${theme}-plain.png`)];
      await s.page.click('.acc-card[data-slot="wings"] .acc-name');
      await s.page.click('.acc-card[data-slot="halo"] .acc-name');
      await sleep(1500);
      shots.push(await s.screenshot(`character-${theme}-wings-halo.png`));
      await s.page.click('#charBack');
      await sleep(2500);
      shots.push(await s.screenshot(`character-${theme}-back.png`));
      // Nothing of the dialog spills out of the window.
      const box = await s.page.evaluate(() => document.querySelector('.char-box').getBoundingClientRect().toJSON());
      assert.ok(box.bottom <= 700 && box.right <= 1100 && box.top >= 0, JSON.stringify(box));
      for (const file of shots) assert.ok(readFileSync(file).length > 20000, file);
    });
  });
}
