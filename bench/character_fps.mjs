#!/usr/bin/env node
// Frames per second of the character preview in headless chromium at 1100 x 700 with the frame
// cap off, with the post-processing chain and, as the reference in the same run, the same scene
// drawn straight to the canvas. Prints both and their ratio and writes
// <build>/artifacts/character-fps.json.
//   node bench/character_fps.mjs [--seconds 4]
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { artifactsDir, openPage, sleep, startHost, waitFor } from '../tests/browser/rig.mjs';

const at = process.argv.indexOf('--seconds');
const seconds = at > 0 ? Number(process.argv[at + 1]) : 4;
const store = { accounts: [{ id: 'off:steve', type: 'offline', name: 'Steve', uuid: '8667ba71b85a4004af54457a9734eed7' }], selectedAccount: 'off:steve' };

const host = await startHost({ store });
let s;
try {
  s = await openPage(host, { width: 1100, height: 700, args: ['--disable-frame-rate-limit', '--disable-gpu-vsync'] });
  await s.page.click('#charBtn');
  await waitFor('the preview', () => s.page.evaluate(() => document.getElementById('charStage').classList.contains('ready')), 30000);
  // Wings, halo and crown on: the glowing parts are what the bloom works on.
  for (const slot of ['halo', 'wings', 'crown']) await s.page.click(`.acc-card[data-slot="${slot}"] .acc-name`);
  await sleep(1000);
  const measure = (composerOn) =>
    s.page.frames().find((f) => f.url().endsWith('/preview.html')).evaluate(
      async ({ composerOn, ms }) => {
        const preview = window.__preview.preview;
        preview.composerOn = composerOn;
        await new Promise((r) => setTimeout(r, 300));
        const start = preview.s.frames;
        const t0 = performance.now();
        await new Promise((r) => setTimeout(r, ms));
        return ((preview.s.frames - start) * 1000) / (performance.now() - t0);
      },
      { composerOn, ms: seconds * 1000 }
    );
  const composer = await measure(true);
  const plain = await measure(false);
  const result = { width: 1100, height: 700, seconds, fpsComposer: Number(composer.toFixed(1)), fpsPlain: Number(plain.toFixed(1)), ratio: Number((plain / composer).toFixed(2)) };
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(path.join(artifactsDir, 'character-fps.json'), JSON.stringify(result, null, 2) + '\n');
  console.log(`character preview at 1100x700: ${result.fpsComposer} fps with bloom and output passes, ${result.fpsPlain} fps drawn straight (${result.ratio}x)`);
} finally {
  if (s) await s.close({ allowProblems: true });
  await host.stop();
}
