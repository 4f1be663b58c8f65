#!/usr/bin/env node
// Generates <out>/vendor/cosmetics-model.js, the accessory model the character preview draws:
// every group and box of the Quorvane accessories and their texture, painted here texel by texel
// and stored as a 1024 x 1024 PNG (four atlas pixels per texel). The output depends on nothing
// but this script (a seeded random source, fixed deflate settings), so every build embeds the
// same bytes.
//   node tools/gen-cosmetics-model.mjs <out>
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import process from 'node:process';
import zlib from 'node:zlib';

const TEX = 256; // texture size in texels: the UV space of the boxes
const SCALE = 4; // atlas pixels per texel
const TAU = Math.PI * 2;

// ---- A seeded random source, so the painted texture is the same on every run ----

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---- Swatches: the painted texture areas that boxes map onto ----

// name -> { paint(x, y, w, h, rnd) -> [r, g, b, a], w, h, x, y }; sizes grow to the largest
// unwrap that uses the swatch.
const swatches = new Map();

function swatch(name, paint) {
  if (!swatches.has(name)) swatches.set(name, { name, paint, w: 1, h: 1, x: 0, y: 0 });
  return name;
}

const clamp255 = (v) => Math.max(0, Math.min(255, Math.round(v)));
const shade = (rgb, k, a = 255) => [clamp255(rgb[0] * k), clamp255(rgb[1] * k), clamp255(rgb[2] * k), a];
const hex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));

// Plain material with a little grain.
const solid = (color, grain = 0.08, alpha = 255) => (x, y, w, h, rnd) => shade(hex(color), 1 - grain / 2 + rnd() * grain, alpha);
// Polished metal: a bright band across the upper third, darker towards the bottom.
const metal = (color) => (x, y, w, h, rnd) => {
  const t = h > 1 ? y / (h - 1) : 0.5;
  const band = Math.exp(-(((t - 0.3) / 0.18) ** 2)) * 0.35;
  return shade(hex(color), 0.82 + band - t * 0.12 + rnd() * 0.05);
};
// A feather: a pale shaft down the middle column, darker vanes, a lighter tip.
const feather = (color, shaft) => (x, y, w, h, rnd) => {
  const t = h > 1 ? y / (h - 1) : 0;
  if (w > 2 && x % 4 === 1) return shade(hex(shaft), 0.95 + rnd() * 0.05);
  return shade(hex(color), 0.78 + t * 0.3 + rnd() * 0.08);
};
// Wing membrane: veined, a little translucent-looking darker towards the edge.
const membrane = (color) => (x, y, w, h, rnd) => {
  const vein = (x + y) % 7 === 0 ? 0.82 : 1;
  return shade(hex(color), (0.85 + rnd() * 0.1) * vein);
};

// ---- Groups and boxes ----

const groups = [];

function group(name, acc, bone, parent, pivot, rot = [0, 0, 0]) {
  const g = { name, acc, bone, parent, pivot, rot, boxes: [] };
  groups.push(g);
  return g;
}

function box(g, { pivot = [0, 0, 0], from, size, rot = [0, 0, 0], sw, glow = false, anim = '', i = 0 }) {
  g.boxes.push({ pivot, from, size, rot, uv: sw, glow, anim, i });
}

// A ring of n boxes of section (h, d) around the y axis at radius r, each turned to face out.
function ring(g, { n, r, h, d, y = 0, sw, glow = false, anim = '', stretch = 1.06, phase = 0 }) {
  const len = ((TAU * r) / n) * stretch;
  for (let k = 0; k < n; k++) {
    const a = phase + (k / n) * TAU;
    box(g, { from: [-len / 2, y - h / 2, r - d / 2], size: [len, h, d], rot: [0, a, 0], sw, glow, anim });
  }
}

const round = (v) => Math.round(v * 1000) / 1000;
const r3 = (list) => list.map(round);

// The right wing is the left one mirrored in x: positions and corners flip, and so do the
// turns about y and z; a turn about x stays.
function mirrorBox(b) {
  return {
    ...b,
    pivot: [-b.pivot[0], b.pivot[1], b.pivot[2]],
    from: [-(b.from[0] + b.size[0]), b.from[1], b.from[2]],
    rot: [b.rot[0], -b.rot[1], -b.rot[2]],
  };
}

function mirrored(left, name, parent) {
  const g = group(name, left.acc, left.bone, parent, [-left.pivot[0], left.pivot[1], left.pivot[2]], [left.rot[0], -left.rot[1], -left.rot[2]]);
  g.boxes = left.boxes.map(mirrorBox);
  return g;
}

// ---- The accessories ----

function halo() {
  const gold = swatch('halo.gold', metal('#ffcf4a'));
  const core = swatch('halo.core', solid('#fff0a0', 0.06));
  const haze = swatch('halo.haze', solid('#ffd66b', 0.04, 150));
  const g = group('halo', 'halo', 'head', '', [0, -12.5, 0]);
  ring(g, { n: 20, r: 5.4, h: 0.7, d: 0.7, sw: core, glow: true });
  ring(g, { n: 20, r: 6.1, h: 0.5, d: 0.5, y: 0.1, sw: gold });
  ring(g, { n: 12, r: 5.6, h: 1.5, d: 1.7, sw: haze, anim: 'pulse' });
}

function haloDark() {
  const iron = swatch('halo_dark.iron', metal('#4a2a6e'));
  const core = swatch('halo_dark.core', solid('#b050ff', 0.08));
  const thorn = swatch('halo_dark.thorn', metal('#2c1a44'));
  const haze = swatch('halo_dark.haze', solid('#8a3cff', 0.04, 140));
  const g = group('halo_dark', 'halo_dark', 'head', '', [0, -12.5, 0]);
  ring(g, { n: 16, r: 5.6, h: 0.8, d: 0.8, sw: iron });
  ring(g, { n: 16, r: 4.9, h: 0.45, d: 0.45, sw: core, glow: true });
  // Thorns standing out of the ring, leaning outwards and up.
  for (let k = 0; k < 12; k++) {
    const a = (k / 12) * TAU + 0.13;
    const tall = k % 2 ? 1.4 : 2.2;
    box(g, { pivot: [Math.sin(a) * 5.6, 0, Math.cos(a) * 5.6], from: [-0.25, -tall, -0.25], size: [0.5, tall, 0.5], rot: [-0.45, a, 0], sw: thorn });
  }
  ring(g, { n: 12, r: 5.4, h: 1.6, d: 1.8, sw: haze, anim: 'pulse' });
}

function haloFrost() {
  const ice = swatch('halo_frost.ice', solid('#9fe6ff', 0.1));
  const shard = swatch('halo_frost.shard', metal('#6cc8f0'));
  const haze = swatch('halo_frost.haze', solid('#b8f0ff', 0.04, 140));
  const g = group('halo_frost', 'halo_frost', 'head', '', [0, -12.5, 0]);
  ring(g, { n: 12, r: 5.3, h: 0.7, d: 0.7, sw: ice, glow: true });
  // Ice crystals of three heights, tipped a little off the vertical.
  const rnd = mulberry32(17);
  for (let k = 0; k < 16; k++) {
    const a = (k / 16) * TAU;
    const tall = [1.6, 2.6, 1.1][k % 3];
    box(g, { pivot: [Math.sin(a) * 5.3, 0, Math.cos(a) * 5.3], from: [-0.35, -tall, -0.35], size: [0.7, tall, 0.7], rot: [(rnd() - 0.5) * 0.5, a + 0.785, (rnd() - 0.5) * 0.5], sw: shard });
  }
  ring(g, { n: 12, r: 5.3, h: 1.5, d: 1.7, sw: haze, anim: 'pulse' });
}

function cap() {
  const cloth = swatch('cap.cloth', solid('#d9342b', 0.1));
  const dark = swatch('cap.seam', solid('#9e2019', 0.06));
  const white = swatch('cap.logo', solid('#f4f1ea', 0.05));
  const g = group('cap', 'cap', 'head', '', [0, 0, 0]);
  box(g, { from: [-4.7, -9.2, -4.7], size: [9.4, 2.2, 9.4], sw: cloth });
  box(g, { from: [-4.2, -10.1, -4.2], size: [8.4, 0.9, 8.4], sw: cloth });
  box(g, { from: [-3.2, -10.7, -3.2], size: [6.4, 0.6, 6.4], sw: cloth });
  box(g, { from: [-0.6, -11.2, -0.6], size: [1.2, 0.5, 1.2], sw: dark });
  box(g, { from: [-4.5, -7.5, -9.6], size: [9, 0.6, 5], rot: [-0.08, 0, 0], sw: cloth });
  box(g, { from: [-3.8, -7.5, -10.3], size: [7.6, 0.6, 0.8], rot: [-0.08, 0, 0], sw: dark });
  box(g, { from: [-1.6, -9, -4.95], size: [3.2, 1.6, 0.3], sw: white });
  box(g, { from: [-1.6, -7.9, 4.65], size: [3.2, 0.6, 0.3], sw: dark });
  box(g, { from: [-4.9, -9.9, -0.6], size: [0.25, 0.6, 1.2], sw: dark });
  box(g, { from: [4.65, -9.9, -0.6], size: [0.25, 0.6, 1.2], sw: dark });
  box(g, { from: [-0.12, -10.2, -4.3], size: [0.24, 1, 8.6], sw: dark });
  box(g, { from: [-4.3, -10.2, -0.12], size: [8.6, 1, 0.24], sw: dark });
  box(g, { from: [-3.3, -10.75, -0.1], size: [6.6, 0.1, 0.2], sw: dark });
}

function glasses() {
  const frame = swatch('glasses.frame', metal('#1f2f5a'));
  const lens = swatch('glasses.lens', solid('#5fd0ff', 0.06, 110));
  const g = group('glasses', 'glasses', 'head', '', [0, 0, 0]);
  for (const cx of [-2, 2]) {
    box(g, { from: [cx - 1.7, -5.4, -4.95], size: [3.4, 0.5, 0.4], sw: frame });
    box(g, { from: [cx - 1.7, -3.2, -4.95], size: [3.4, 0.5, 0.4], sw: frame });
    box(g, { from: [cx - 1.7, -4.9, -4.95], size: [0.5, 1.7, 0.4], sw: frame });
    box(g, { from: [cx + 1.2, -4.9, -4.95], size: [0.5, 1.7, 0.4], sw: frame });
    box(g, { from: [cx - 1.2, -4.9, -4.85], size: [2.4, 1.7, 0.15], sw: lens });
  }
  box(g, { from: [-0.3, -4.6, -4.95], size: [0.6, 0.4, 0.4], sw: frame });
  box(g, { from: [-0.3, -5.4, -4.95], size: [0.6, 0.3, 0.4], sw: frame });
  for (const side of [-1, 1]) {
    const x = side > 0 ? 4.55 : -4.95;
    box(g, { from: [x, -5.2, -4.95], size: [0.4, 0.8, 0.6], sw: frame });
    box(g, { from: [x, -5, -4.4], size: [0.4, 0.4, 5.6], sw: frame });
    box(g, { from: [side * 0.75 - 0.2, -3.9, -4.75], size: [0.4, 0.6, 0.3], sw: frame });
  }
}

function antenna() {
  const steel = swatch('antenna.steel', metal('#8f9aa8'));
  const base = swatch('antenna.base', metal('#434b57'));
  const bulb = swatch('antenna.bulb', solid('#7dff6a', 0.06));
  const haze = swatch('antenna.haze', solid('#4f9a40', 0.04, 120));
  const ringSw = swatch('antenna.ring', metal('#39d98a'));
  const stalk = group('antenna', 'antenna', 'head', '', [1.5, -8.3, 0.5]);
  box(stalk, { from: [-1.1, -0.4, -1.1], size: [2.2, 0.4, 2.2], sw: base });
  box(stalk, { from: [-0.7, -1.1, -0.7], size: [1.4, 0.7, 1.4], sw: base });
  box(stalk, { from: [-0.25, -3.9, -0.25], size: [0.5, 2.8, 0.5], sw: steel });
  box(stalk, { from: [-0.4, -4.3, -0.4], size: [0.8, 0.4, 0.8], sw: base });
  box(stalk, { from: [-0.2, -7.2, -0.2], size: [0.4, 2.9, 0.4], sw: steel });
  box(stalk, { from: [-0.15, -8.4, -0.15], size: [0.3, 1.2, 0.3], sw: steel });
  const ball = group('antenna_ball', 'antenna', 'head', 'antenna', [0, -9.6, 0]);
  box(ball, { from: [-1.1, -1.1, -1.1], size: [2.2, 2.2, 2.2], sw: bulb, glow: true });
  box(ball, { from: [-1.45, -0.75, -0.75], size: [2.9, 1.5, 1.5], sw: bulb, glow: true });
  box(ball, { from: [-0.75, -0.75, -1.45], size: [1.5, 1.5, 2.9], sw: bulb, glow: true });
  box(ball, { from: [-1.5, -1.5, -1.5], size: [3, 3, 3], sw: haze, anim: 'pulse' });
  const tilt1 = group('antenna_tilt1', 'antenna', 'head', 'antenna_ball', [0, 0, 0], [0.5, 0, 0.3]);
  const ring1 = group('antenna_ring1', 'antenna', 'head', 'antenna_tilt1', [0, 0, 0]);
  ring(ring1, { n: 12, r: 2.6, h: 0.25, d: 0.35, sw: ringSw });
  const tilt2 = group('antenna_tilt2', 'antenna', 'head', 'antenna_ball', [0, 0, 0], [-0.6, 0, -0.45]);
  const ring2 = group('antenna_ring2', 'antenna', 'head', 'antenna_tilt2', [0, 0, 0]);
  ring(ring2, { n: 14, r: 3.2, h: 0.22, d: 0.3, sw: ringSw });
  void tilt1;
  void tilt2;
}

// Membrane wings (dragon, demon): an arm with a membrane hanging from it, and a hand whose
// three fingers fan out with the membrane stretched between them in ribs.
function membraneWing(acc, { bone, skin, claw, spikes }) {
  const boneSw = swatch(`${acc}.bone`, metal(bone));
  const skinSw = swatch(`${acc}.membrane`, membrane(skin));
  const clawSw = swatch(`${acc}.claw`, metal(claw));
  const arm = group(`${acc}_left`, acc, 'body', '', [1.5, 2, 2.6], [0, -0.45, -0.35]);
  box(arm, { from: [0, -0.6, -0.5], size: [4, 1.2, 1], sw: boneSw });
  box(arm, { from: [3.8, -0.5, -0.45], size: [3.5, 1, 0.9], rot: [0, 0, 0], sw: boneSw });
  box(arm, { from: [7.1, -0.45, -0.4], size: [2.4, 0.9, 0.8], sw: boneSw });
  // Membrane panels below the arm, shorter towards the body.
  for (let k = 0; k < 10; k++) {
    const len = 3 + k * 0.7;
    box(arm, { from: [k * 0.95, 0.3, -0.1], size: [1.05, len, 0.2], sw: skinSw });
  }
  for (let k = 0; k < 3; k++) {
    const tall = spikes ? 1.6 - k * 0.3 : 0.9 - k * 0.2;
    box(arm, { pivot: [2 + k * 3, -0.5, 0], from: [-0.25, -tall, -0.25], size: [0.5, tall, 0.5], rot: [0, 0, spikes ? 0.35 : 0.2], sw: clawSw });
  }
  const hand = group(`${acc}_left_hand`, acc, 'body', `${acc}_left`, [9.3, 0, 0], [0, -0.25, 0]);
  const fingers = [1.2, 0.55, -0.15]; // raised towards the top, outwards, and down
  const lengths = [9, 11, 9.5];
  for (let f = 0; f < 3; f++) {
    box(hand, { from: [0, -0.35, -0.35], size: [lengths[f], 0.7, 0.7], rot: [0, 0, -fingers[f]], sw: boneSw });
  }
  // Ribs of membrane fanned between the fingers and behind the last one; between two fingers
  // the edge dips, so it scallops like a bat's.
  const last = -0.7;
  for (let k = 0; k < 15; k++) {
    const a = fingers[0] + ((last - fingers[0]) * (k + 0.5)) / 15;
    let len;
    if (a >= fingers[2]) {
      const f = a >= fingers[1] ? 0 : 1;
      const s = (fingers[f] - a) / (fingers[f] - fingers[f + 1]);
      len = (lengths[f] + (lengths[f + 1] - lengths[f]) * s) * (1 - 0.22 * Math.sin(Math.PI * s));
    } else {
      const s = (fingers[2] - a) / (fingers[2] - last);
      len = lengths[2] * (1 - 0.45 * s);
    }
    box(hand, { from: [0, -1.1, -0.1], size: [len - 0.3, 2.2, 0.2], rot: [0, 0, -a], sw: skinSw });
  }
  for (let f = 0; f < 3; f++) {
    const a = fingers[f];
    box(hand, { pivot: [Math.cos(a) * lengths[f], -Math.sin(a) * lengths[f], 0], from: [0, -0.3, -0.3], size: [spikes ? 1.8 : 1.2, 0.6, 0.6], rot: [0, 0, -a + 0.5], sw: clawSw });
  }
  const right = mirrored(arm, `${acc}_right`, '');
  mirrored(hand, `${acc}_right_hand`, right.name);
}

// Feathered wings (dark, angel): rows of feathers hang from the arm and the hand, long flight
// feathers under short coverts; each feather carries its place along the wing for the ripple.
function featherWing(acc, { vane, shaft, bone, long }) {
  const boneSw = swatch(`${acc}.bone`, metal(bone));
  const featherSw = swatch(`${acc}.feather`, feather(vane, shaft));
  const covertSw = swatch(`${acc}.covert`, feather(vane, shaft));
  // Swept back more than the membrane wings, so their longer feathers stay inside the stage
  // seen from the front.
  const arm = group(`${acc}_left`, acc, 'body', '', [1.5, 2, 2.6], [0, -0.85, -0.75]);
  box(arm, { from: [0, -0.7, -0.6], size: [4, 1.4, 1.2], sw: boneSw });
  box(arm, { from: [3.8, -0.6, -0.55], size: [3.6, 1.2, 1.1], sw: boneSw });
  box(arm, { from: [7.2, -0.55, -0.5], size: [2.8, 1.1, 1], sw: boneSw });
  const quill = (g, x, len, z, i, tilt, sw) =>
    box(g, { pivot: [x, 0, z], from: [-0.6, 0, -0.15], size: [1.2, len, 0.3], rot: [0, 0, tilt], sw, anim: 'feather', i });
  for (let k = 0; k < 13; k++) quill(arm, 0.4 + k * 0.75, 6 + k * 0.35 * long, 0.25, k, -0.05 - k * 0.01, featherSw);
  for (let k = 0; k < 12; k++) quill(arm, 0.6 + k * 0.8, 3.6 + k * 0.12, -0.05, k, -0.08, covertSw);
  for (let k = 0; k < 12; k++) quill(arm, 0.5 + k * 0.8, 1.8 + (k % 2) * 0.4, -0.3, k, -0.1, covertSw);
  const hand = group(`${acc}_left_hand`, acc, 'body', `${acc}_left`, [9.8, 0, 0], [0, -0.3, 0.5]);
  box(hand, { from: [0, -0.5, -0.45], size: [3.5, 1, 0.9], sw: boneSw });
  box(hand, { from: [3.4, -0.45, -0.4], size: [3, 0.9, 0.8], sw: boneSw });
  box(hand, { from: [6.3, -0.4, -0.35], size: [2.2, 0.8, 0.7], sw: boneSw });
  // Flight feathers fan from hanging down at the wrist to pointing out at the tip.
  for (let k = 0; k < 17; k++) {
    const t = k / 16;
    quill(hand, 0.3 + k * 0.5, (9 + t * 4) * (0.8 + 0.2 * long), 0.3, 13 + k, -0.1 - t * 1.05, featherSw);
  }
  for (let k = 0; k < 15; k++) quill(hand, 0.3 + k * 0.55, 4.2 + (k / 14) * 1.5, -0.05, 13 + k, -0.12 - (k / 14) * 0.9, covertSw);
  for (let k = 0; k < 15; k++) quill(hand, 0.3 + k * 0.55, 2 + (k % 2) * 0.5, -0.3, 13 + k, -0.15 - (k / 14) * 0.6, covertSw);
  const right = mirrored(arm, `${acc}_right`, '');
  mirrored(hand, `${acc}_right_hand`, right.name);
}

function crown() {
  const gold = swatch('crown.gold', metal('#f2b81f'));
  const rim = swatch('crown.rim', metal('#ffd75a'));
  const ruby = swatch('crown.ruby', solid('#ff2d55', 0.08));
  const sapphire = swatch('crown.sapphire', solid('#3d7bff', 0.08));
  const g = group('crown', 'crown', 'head', '', [0, -7.6, 0]);
  const R = 4.85;
  // The band: four sides of four plates each around the head, and a rim over it.
  const sides = [
    [0, -1], [1, 0], [0, 1], [-1, 0],
  ];
  for (const [sx, sz] of sides) {
    for (let k = 0; k < 4; k++) {
      const along = -R + (k + 0.5) * ((2 * R) / 4);
      const cx = sx ? sx * R : along;
      const cz = sz ? sz * R : along;
      const w = sx ? 0.5 : (2 * R) / 4 + 0.02;
      const d = sx ? (2 * R) / 4 + 0.02 : 0.5;
      box(g, { from: [cx - w / 2, -1.8, cz - d / 2], size: [w, 1.8, d], sw: gold });
      box(g, { from: [cx - w / 2 - (sx ? 0.12 : 0), -2.3, cz - d / 2 - (sz ? 0.12 : 0)], size: [w + (sx ? 0.24 : 0), 0.5, d + (sz ? 0.24 : 0)], sw: rim });
    }
  }
  // Two points on each side, stepping narrower towards a jewel at the tip, and a jewel on the
  // band below each.
  for (const [sx, sz] of sides) {
    for (const along of [-R / 2, R / 2]) {
      const cx = sx ? sx * R : along;
      const cz = sz ? sz * R : along;
      const step = (w, y0, h) => box(g, { from: [cx - (sx ? 0.25 : w / 2), y0 - h, cz - (sz ? 0.25 : w / 2)], size: [sx ? 0.5 : w, h, sz ? 0.5 : w], sw: gold });
      step(1.7, -2.3, 1);
      step(1.1, -3.3, 1);
      step(0.55, -4.3, 0.8);
      const out = 0.35;
      box(g, { from: [cx + sx * out - 0.3, -5.7, cz + sz * out - 0.3], size: [0.6, 0.6, 0.6], sw: sx + sz > 0 ? sapphire : ruby, glow: true });
      box(g, { from: [cx + sx * 0.3 - (sx ? 0.15 : 0.45), -1.35, cz + sz * 0.3 - (sz ? 0.15 : 0.45)], size: [sx ? 0.3 : 0.9, 0.9, sz ? 0.3 : 0.9], sw: sx + sz > 0 ? ruby : sapphire, glow: true });
    }
  }
  // Gold balls on the four corners, two arches over the top and an orb with a cross where
  // they meet.
  for (const [cx, cz] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) box(g, { from: [cx * R - 0.55, -2.9, cz * R - 0.55], size: [1.1, 1.1, 1.1], sw: rim });
  box(g, { from: [-0.3, -4.6, -R], size: [0.6, 0.6, 2 * R], sw: gold });
  box(g, { from: [-R, -4.6, -0.3], size: [2 * R, 0.6, 0.6], sw: gold });
  box(g, { from: [-0.7, -5.9, -0.7], size: [1.4, 1.4, 1.4], sw: gold });
  box(g, { from: [-0.2, -7.3, -0.2], size: [0.4, 1.5, 0.4], sw: rim });
}

halo();
haloDark();
haloFrost();
cap();
glasses();
antenna();
membraneWing('wings', { bone: '#2f7a4a', skin: '#3fbf6a', claw: '#e9e2c6', spikes: false });
membraneWing('wings_demon', { bone: '#3a0d12', skin: '#b3122a', claw: '#1b1214', spikes: true });
featherWing('wings_dark', { vane: '#3b1f5c', shaft: '#7a58a8', bone: '#241436', long: 1 });
// White feathers a little under full white, so lit from the side they stay under the bloom; gold
// bones.
featherWing('wings_angel', { vane: '#dcd9d3', shaft: '#f2f0ec', bone: '#c9a65a', long: 0.8 });
crown();

// The wing groups are listed left, left_hand, right, right_hand, as the game mod lists them.
function wingOrder(list) {
  const rank = (g) => {
    const m = /^(wings(?:_demon|_dark|_angel)?)_(left|right)(_hand)?$/.exec(g.name);
    return m ? { kind: m[1], pos: (m[2] === 'right' ? 2 : 0) + (m[3] ? 1 : 0) } : null;
  };
  const out = [];
  let i = 0;
  while (i < list.length) {
    const r = rank(list[i]);
    if (!r) {
      out.push(list[i++]);
      continue;
    }
    const run = [];
    while (i < list.length && rank(list[i]) && rank(list[i]).kind === r.kind) run.push(list[i++]);
    run.sort((a, b) => rank(a).pos - rank(b).pos);
    out.push(...run);
  }
  return out;
}
const ordered = wingOrder(groups);

// ---- Texture layout: swatches packed on shelves, sized to the largest unwrap using them ----

const unwrap = (b) => [Math.ceil(2 * (b.size[0] + b.size[2])), Math.ceil(b.size[1] + b.size[2])];
for (const g of ordered) {
  for (const b of g.boxes) {
    const s = swatches.get(b.uv);
    const [w, h] = unwrap(b);
    s.w = Math.max(s.w, w);
    s.h = Math.max(s.h, h);
  }
}
{
  // Tall swatches first; one texel of gap keeps atlas sampling inside each swatch.
  const list = [...swatches.values()].sort((a, b) => b.h - a.h || b.w - a.w || (a.name < b.name ? -1 : 1));
  let x = 0;
  let y = 0;
  let shelf = 0;
  for (const s of list) {
    if (x + s.w > TEX) {
      x = 0;
      y += shelf + 1;
      shelf = 0;
    }
    if (y + s.h > TEX) throw new Error('the swatches do not fit into the texture');
    s.x = x;
    s.y = y;
    x += s.w + 1;
    shelf = Math.max(shelf, s.h);
  }
}

// ---- Painting and PNG encoding ----

function paintAtlas() {
  const size = TEX * SCALE;
  const px = Buffer.alloc(size * size * 4);
  const rnd = mulberry32(20240611);
  for (const s of [...swatches.values()].sort((a, b) => (a.name < b.name ? -1 : 1))) {
    for (let ty = 0; ty < s.h; ty++) {
      for (let tx = 0; tx < s.w; tx++) {
        const c = s.paint(tx, ty, s.w, s.h, rnd);
        for (let dy = 0; dy < SCALE; dy++) {
          for (let dx = 0; dx < SCALE; dx++) {
            const o = (((s.y + ty) * SCALE + dy) * size + (s.x + tx) * SCALE + dx) * 4;
            px[o] = c[0];
            px[o + 1] = c[1];
            px[o + 2] = c[2];
            px[o + 3] = c[3];
          }
        }
      }
    }
  }
  return { size, px };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png({ size, px }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0; // no filter
    px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  const idat = zlib.deflateSync(raw, { level: 9, memLevel: 9, strategy: zlib.constants.Z_DEFAULT_STRATEGY });
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

// ---- Output ----

const model = {
  model: {
    texture: [TEX, TEX],
    groups: ordered.map((g) => ({
      name: g.name,
      acc: g.acc,
      bone: g.bone,
      parent: g.parent,
      pivot: r3(g.pivot),
      rot: r3(g.rot),
      boxes: g.boxes.map((b) => {
        const s = swatches.get(b.uv);
        return { pivot: r3(b.pivot), from: r3(b.from), size: r3(b.size), rot: r3(b.rot), uv: [s.x, s.y], glow: b.glow, anim: b.anim, i: b.i };
      }),
    })),
  },
  atlas: 'data:image/png;base64,' + png(paintAtlas()).toString('base64'),
};

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: gen-cosmetics-model.mjs <out>');
  process.exit(1);
}
const text = '// Generated from the Quorvane accessory model and texture by tools/gen-cosmetics-model.mjs; do not edit.\n' + 'export default ' + JSON.stringify(model) + ';\n';
const out = path.join(outDir, 'vendor', 'cosmetics-model.js');
await mkdir(path.dirname(out), { recursive: true });
await writeFile(out, text);
