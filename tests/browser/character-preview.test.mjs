// The character preview's life cycle and looks: ready with its pictures in a document of its
// own, that document ended at each close, and pictures of the editor in both themes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { OFFLINE, closeEditor, internals, openEditor, previewFrame } from './character-kit.mjs';
import { sleep, waitFor, withPage } from './rig.mjs';

// V8's optimising tiers keep adding compiled code over the first dozen openings, which is not
// a leak; with them off, what stays in the heap is what the page holds on to.
const NO_JIT = ['--js-flags=--no-opt --no-maglev --no-sparkplug'];

test('the preview: ready with 11 pictures in its own document, and 20 more opens and closes each end it, with no WebGL, pictures redrawn or heap left in the page', async () => {
  await withPage({ store: OFFLINE, args: NO_JIT }, async (s) => {
    await s.page.evaluate(() => {
      // Every WebGL context the editor's own page makes (none: the preview draws elsewhere),
      // and every picture message the preview sends.
      window.__contexts = 0;
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        if (/webgl/.test(kind)) window.__contexts++;
        return get.call(this, kind, ...rest);
      };
      window.__pictures = 0;
      new BroadcastChannel('zelto-preview').onmessage = (e) => {
        if (e.data && e.data.type === 'thumbs') window.__pictures += Object.keys(e.data.pics).length;
      };
    });
    await openEditor(s);
    const thumbs = await s.page.evaluate(() => [...document.querySelectorAll('.acc-pic')].map((i) => i.getAttribute('src') || ''));
    assert.equal(thumbs.length, 6);
    assert.ok(thumbs.every((t) => t.startsWith('data:image/png;base64,')));
    const all = await internals(s, '(m) => Object.values(m._internals.thumbs).filter((t) => t.url.startsWith("data:image/png;base64,")).length');
    assert.equal(all, 11);
    // The pictures are real: not all transparent.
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
    assert.ok(drawn > 500, `crown picture has ${drawn} drawn pixels`);
    // The view lies on the stage.
    const placed = s.ui.filter((e) => e.ui === 'ShowPreview').at(-1).rect;
    const stage = await s.page.evaluate(() => document.getElementById('charStage').getBoundingClientRect().toJSON());
    for (const k of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(placed[k] - stage[k]) < 1, `${k}: ${placed[k]} against ${stage[k]}`);
    const cdp = await s.context.newCDPSession(s.page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    const pictures = await s.page.evaluate(() => window.__pictures);
    assert.equal(pictures, 11);
    await closeEditor(s);
    await waitFor('the view ended', async () => !previewFrame(s));
    await sleep(100);
    const first = await heap();
    for (let i = 0; i < 20; i++) {
      await openEditor(s);
      await closeEditor(s);
      await waitFor('the view ended', async () => !previewFrame(s));
    }
    await sleep(300);
    const left = await s.page.evaluate(() => ({
      canvases: document.querySelectorAll('#charStage canvas').length,
      contexts: window.__contexts,
      pictures: window.__pictures,
      ready: document.getElementById('charStage').classList.contains('ready'),
    }));
    // Later openings reuse the pictures; the page itself never draws WebGL.
    assert.deepEqual(left, { canvases: 0, contexts: 0, pictures: 11, ready: false });
    // Each close ended the view, and the last word to the window is to end it.
    assert.equal(s.ui.filter((e) => e.ui === 'HidePreview').length, 21);
    assert.equal(s.ui.filter((e) => /Preview$/.test(e.ui)).at(-1).ui, 'HidePreview');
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
      await previewFrame(s).click('#charBack');
      await sleep(2500);
      shots.push(await s.screenshot(`character-${theme}-back.png`));
      // Nothing of the dialog spills out of the window.
      const box = await s.page.evaluate(() => document.querySelector('.char-box').getBoundingClientRect().toJSON());
      assert.ok(box.bottom <= 700 && box.right <= 1100 && box.top >= 0, JSON.stringify(box));
      for (const file of shots) assert.ok(readFileSync(file).length > 20000, file);
    });
  });
}
