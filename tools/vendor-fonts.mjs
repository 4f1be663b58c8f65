#!/usr/bin/env node
// Copies the Inter web font out of node_modules into <out>/fonts/: the woff2 files of the
// Latin and Cyrillic subsets of weights 400 to 800, and inter.css with their @font-face rules
// taken from the package as they are (unicode ranges included), pointing at the woff2 files
// only. The page then draws its text the same offline and asks no outside host for a font.
//   node tools/vendor-fonts.mjs <node_modules/@fontsource/inter> <out>
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import process from 'node:process';

const WEIGHTS = [400, 500, 600, 700, 800];
const SUBSETS = ['latin', 'cyrillic'];

function fail(text) {
  console.error(`vendor-fonts: ${text}`);
  process.exit(1);
}

const [pkgDir, outDir] = process.argv.slice(2);
if (!pkgDir || !outDir) fail('usage: vendor-fonts.mjs <node_modules/@fontsource/inter> <out>');

const pinned = JSON.parse(await readFile(new URL('../package.json', import.meta.url), 'utf8')).dependencies['@fontsource/inter'];
const installed = JSON.parse(await readFile(path.join(pkgDir, 'package.json'), 'utf8')).version;
if (installed !== pinned) fail(`node_modules holds @fontsource/inter ${installed}, package.json pins ${pinned}: run npm ci`);

await mkdir(path.join(outDir, 'fonts'), { recursive: true });
const rules = [];
for (const weight of WEIGHTS) {
  const css = await readFile(path.join(pkgDir, `${weight}.css`), 'utf8');
  for (const subset of SUBSETS) {
    const name = `inter-${subset}-${weight}-normal`;
    const m = new RegExp(`/\\* ${name} \\*/\\s*(@font-face\\s*\\{[^}]*\\})`).exec(css);
    if (!m) fail(`${weight}.css has no rule for ${name}`);
    const rule = m[1].replace(/src:[^;]*;/, `src: url(${name}.woff2) format('woff2');`);
    if (!/unicode-range:/.test(rule)) fail(`${name} has no unicode range`);
    rules.push(`/* ${name} */\n${rule}`);
    await copyFile(path.join(pkgDir, 'files', `${name}.woff2`), path.join(outDir, 'fonts', `${name}.woff2`));
  }
}
await writeFile(path.join(outDir, 'fonts', 'inter.css'), `/* @fontsource/inter ${installed} */\n${rules.join('\n\n')}\n`);
