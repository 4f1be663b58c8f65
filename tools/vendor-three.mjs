#!/usr/bin/env node
// Copies the three.js files the character preview imports out of node_modules into
// <out>/vendor/, flattening the add-ons into vendor/addons/ and rewriting every import to a
// relative path, so the page can load them as modules from its own origin without an import map.
//   node tools/vendor-three.mjs <node_modules/three> <out>
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

// The vendored files, vendor path -> path inside the three package; the build reads the same
// list for its outputs. The expected version is the one package.json pins.
const toolsDir = path.dirname(fileURLToPath(import.meta.url));
const FILES = new Map(Object.entries(JSON.parse(await readFile(path.join(toolsDir, 'three-files.json'), 'utf8'))));
const VERSION = JSON.parse(await readFile(path.join(toolsDir, '..', 'package.json'), 'utf8')).dependencies.three;

// Import and re-export statements only; the usage examples inside doc comments start with
// " * " and stay as they are.
const STATEMENT = /^(\s*(?:import\b|export\b|\})[^'"]*?\bfrom\s*|\s*import\s*)(['"])([^'"]+)\2/;

function fail(text) {
  console.error(`vendor-three: ${text}`);
  process.exit(1);
}

function rewrite(vendorPath, sourcePath, text) {
  const bySource = new Map([...FILES].map(([v, s]) => [s, v]));
  const here = path.posix.dirname(vendorPath);
  const relative = (target) => {
    const r = path.posix.relative(here, target);
    return r.startsWith('.') ? r : `./${r}`;
  };
  return text
    .split('\n')
    .map((line) => {
      const m = STATEMENT.exec(line);
      if (!m) return line;
      const specifier = m[3];
      let target;
      if (specifier === 'three') {
        target = 'three.module.js';
      } else if (specifier.startsWith('.')) {
        target = bySource.get(path.posix.join(path.posix.dirname(sourcePath), specifier));
      }
      if (!target) fail(`${sourcePath} imports ${specifier}, which is not vendored`);
      return line.slice(0, m.index) + m[1] + m[2] + relative(target) + m[2] + line.slice(m.index + m[0].length);
    })
    .join('\n');
}

async function main() {
  const [threeDir, outDir] = process.argv.slice(2);
  if (!threeDir || !outDir) fail('usage: vendor-three.mjs <node_modules/three> <out>');
  let pkg;
  try {
    pkg = JSON.parse(await readFile(path.join(threeDir, 'package.json'), 'utf8'));
  } catch {
    fail(`${threeDir} is missing: run "npm ci" at the repository root first`);
  }
  if (pkg.version !== VERSION) fail(`three ${pkg.version} is installed, ${VERSION} is expected: run "npm ci"`);

  for (const [vendorPath, sourcePath] of FILES) {
    const text = await readFile(path.join(threeDir, sourcePath), 'utf8');
    const out = path.join(outDir, 'vendor', vendorPath);
    await mkdir(path.dirname(out), { recursive: true });
    await writeFile(out, rewrite(vendorPath, sourcePath, text));
  }
}

await main();
