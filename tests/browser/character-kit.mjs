// Shared pieces of the character editor's browser tests.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { HOSTILE, waitFor } from './rig.mjs';

export const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const OFFLINE = { accounts: [{ id: 'off:steve', type: 'offline', name: 'Steve', uuid: '8667ba71b85a4004af54457a9734eed7' }], selectedAccount: 'off:steve' };
export const microsoft = (extra = {}) => ({
  accounts: [{ id: 'ms:0f1e', type: 'microsoft', name: HOSTILE, uuid: '0f1e2d3c4b5a69788796a5b4c3d2e1f0' }],
  selectedAccount: 'ms:0f1e',
  ...extra,
});

export const stageReady = (s) => waitFor('the preview', () => s.page.evaluate(() => document.getElementById('charStage').classList.contains('ready')), 30000);
export async function openEditor(s) {
  await s.page.click('#charBtn');
  await stageReady(s);
}
export const closeEditor = (s) => s.page.click('#charModal .close-modal');
export const msg = (s) => s.page.evaluate(() => ({ text: document.getElementById('charMsg').textContent, err: document.getElementById('charMsg').classList.contains('err') }));
export const cards = (s) =>
  s.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.acc-card')].map((c) => [c.dataset.slot, { t: c.dataset.t, on: c.classList.contains('on'), pressed: c.getAttribute('aria-pressed'), kind: c.querySelector('.acc-kind-name')?.textContent ?? null }])));
export const internals = (s, body) => s.page.evaluate(`import('./character.js').then((m) => (${body})(m))`);
// The preview's own document: the frame that stands in for its view in the program.
export const previewFrame = (s) => s.page.frames().find((f) => f.url().endsWith('/preview.html'));
// Runs body(p) in the preview's document, p = { preview, st } of preview.js.
export const inPreview = (s, body) => previewFrame(s).evaluate(`(${body})(window.__preview)`);

// PNG data addresses drawn in the page: a w x h picture filled by `fill` (x, y) -> [r, g, b, a].
export const pngOf = (s, w, h, fill) =>
  s.page.evaluate(
    ({ w, h, fill }) => {
      const f = new Function('x', 'y', 'return ' + fill);
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const data = new ImageData(w, h);
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.data.set(f(x, y), (y * w + x) * 4);
      c.getContext('2d').putImageData(data, 0, 0);
      return c.toDataURL('image/png');
    },
    { w, h, fill }
  );
