// The character's model, shared by the editor (index.html) and its 3D preview (preview.html):
// the tables, the pure rules and the accessory atlas. No page state lives here.
import AccessoryModel from './vendor/cosmetics-model.js';

export { AccessoryModel };

// ---- Tables ----

export const REGIONS = [
  ['hair', 'Волосы'],
  ['skin', 'Кожа'],
  ['eyes', 'Глаза'],
  ['clothes', 'Одежда'],
];

// Applied in this order; a later rectangle overwrites an earlier one. x1 and y1 are excluded.
export const MASKS = [
  ['clothes', [[16, 16, 40, 32], [44, 16, 52, 20], [40, 20, 56, 28], [36, 48, 44, 52], [32, 52, 48, 60], [0, 16, 16, 32], [16, 48, 32, 64]]],
  ['skin', [[8, 8, 16, 16], [0, 8, 8, 16], [16, 8, 24, 16], [16, 0, 24, 8], [40, 28, 56, 32], [32, 60, 48, 64]]],
  ['hair', [[8, 0, 16, 8], [8, 8, 16, 10], [0, 8, 8, 13], [16, 8, 24, 13], [24, 8, 32, 16]]],
  ['eyes', [[9, 12, 11, 13], [13, 12, 15, 13]]],
];

export const DEFAULT = { hair: '#5a3b21', skin: '#e8b48c', eyes: '#2f4f9f', clothes: '#2e8b8b', legs: '#3a3a8c' };

export const PALETTE = ['#000000', '#ffffff', '#8d8d8d', '#5a3b21', '#e8b48c', '#d9342b', '#ff8d4b', '#ffd84a', '#2f9e44', '#3fa9f5', '#2f4f9f', '#9c36b5', '#ff7ac8'];

export const SLOTS = [
  { id: 'halo', label: 'Нимб', kinds: [['halo', 'Золотой'], ['halo_dark', 'Тёмный'], ['halo_frost', 'Ледяной']] },
  { id: 'cap', label: 'Кепка', kinds: [['cap', '']] },
  { id: 'glasses', label: 'Очки', kinds: [['glasses', '']] },
  { id: 'antenna', label: 'Антенна', kinds: [['antenna', '']] },
  { id: 'wings', label: 'Крылья', kinds: [['wings', 'Драконьи'], ['wings_demon', 'Демона'], ['wings_dark', 'Тёмные'], ['wings_angel', 'Ангела']] },
  { id: 'crown', label: 'Корона', kinds: [['crown', '']] },
];

// id -> { slot, label }, in slot order.
export const ACC = Object.fromEntries(
  SLOTS.flatMap((s) => s.kinds.map(([id, kind]) => [id, { slot: s.id, label: s.kinds.length > 1 ? `${s.label}: ${kind.toLowerCase()}` : s.label }]))
);
export const ACC_IDS = Object.keys(ACC);
// Each accessory's reference colour (the mean of its recolourable atlas pixels), as the preview
// measures it: the editor shows these before the preview's own measurement arrives, since only
// the preview decodes the atlas. A browser test keeps them equal to the measurement.
export const REF_HEX = {
  halo: '#fad66f',
  halo_dark: '#7435c9',
  halo_frost: '#a1e2f4',
  cap: '#c82e26',
  glasses: '#243e65',
  antenna: '#60bd4f',
  wings: '#329052',
  wings_demon: '#6e0e1c',
  wings_dark: '#3e265b',
  wings_angel: '#dddad5',
  crown: '#d5a520',
};

export const HUE_SPREAD = (id) => (id === 'wings' || id === 'wings_demon' ? 80 : 32);

// Bloom works only on what is brighter than its threshold: the glowing parts are drawn at GLOW,
// and lit surfaces, a white logo or feather included, stay under it.
export const BLOOM_THRESHOLD = 2;
export const GLOW = 3;

const SHINE = { crown: [0.55, 0.32], glasses: [0.4, 0.3], antenna: [0.5, 0.35] };
export const shineOf = (id) => SHINE[id] || [0.05, 0.6];

// ---- Pure helpers ----

const COLOR_TEXT = /^#[0-9a-f]{6}$/i;
export const colorText = (value) => (typeof value === 'string' && COLOR_TEXT.test(value) ? value.toLowerCase() : null);
const parseHex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
export const toHex = (r, g, b) => '#' + [r, g, b].map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0')).join('');
export const lum = (r, g, b) => 0.299 * r + 0.587 * g + 0.114 * b;
export const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const channel = (v) => clamp(Math.round(v), 0, 255);

// The fractional part as x - floor(x), so a negative product gives a value in 0..1 too.
export function noiseHash(x, y) {
  const v = Math.sin(x * 127.1 + y * 311.7) * 43758.5453;
  return v - Math.floor(v);
}

// Region index per pixel (into REGIONS), -1 for none.
export function regionMap() {
  const map = new Int8Array(64 * 64).fill(-1);
  for (const [region, rects] of MASKS) {
    const index = REGIONS.findIndex(([r]) => r === region);
    for (const [x0, y0, x1, y1] of rects) for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) map[y * 64 + x] = index;
  }
  return map;
}
const REGION_MAP = regionMap();

// The generated default skin as RGBA bytes.
export function defaultSkin() {
  const px = new Float64Array(64 * 64 * 4);
  const filled = new Uint8Array(64 * 64);
  const fill = ([x0, y0, x1, y1], color) => {
    const [r, g, b] = parseHex(color);
    for (let y = y0; y < y1; y++)
      for (let x = x0; x < x1; x++) {
        const o = (y * 64 + x) * 4;
        px.set([r, g, b, 255], o);
        filled[y * 64 + x] = 1;
      }
  };
  for (const [region, rects] of MASKS) for (const rect of rects) fill(rect, DEFAULT[region]);
  fill([0, 16, 16, 28], DEFAULT.legs);
  fill([16, 48, 32, 60], DEFAULT.legs);
  fill([0, 28, 16, 32], '#2b2730');
  fill([16, 60, 32, 64], '#2b2730');
  const scale = (x, y, k) => {
    const o = (y * 64 + x) * 4;
    for (let c = 0; c < 3; c++) px[o + c] = Math.min(255, px[o + c] * k);
  };
  for (let y = 0; y < 64; y++) for (let x = 0; x < 64; x++) if (filled[y * 64 + x]) scale(x, y, 0.93 + 0.12 * noiseHash(x, y));
  const row = (x0, x1, y, k) => {
    for (let x = x0; x <= x1; x++) scale(x, y, k);
  };
  for (const [x, y] of [[9, 11], [10, 11], [13, 11], [14, 11]]) scale(x, y, 0.72);
  for (const [x, y] of [[10, 12], [13, 12]]) scale(x, y, 0.55);
  for (const [x, y] of [[9, 12], [14, 12]]) scale(x, y, 1.35);
  for (const [x, y] of [[11, 13], [12, 13]]) scale(x, y, 0.88);
  row(10, 13, 14, 0.72);
  row(8, 15, 9, 0.8);
  row(22, 25, 20, 0.7);
  scale(23, 21, 0.7);
  scale(24, 21, 0.7);
  row(16, 39, 30, 0.6);
  row(16, 39, 31, 0.75);
  row(40, 55, 27, 0.75);
  row(32, 47, 59, 0.75);
  row(0, 15, 28, 1.4);
  row(16, 31, 60, 1.4);
  const out = new Uint8ClampedArray(64 * 64 * 4);
  for (let i = 0; i < out.length; i++) out[i] = channel(px[i]);
  return out;
}

// Mean red, green and blue per region over pixels with alpha at least 8; null for a region
// without any.
export function regionMeans(px) {
  const sums = REGIONS.map(() => [0, 0, 0, 0]);
  for (let i = 0; i < 64 * 64; i++) {
    const r = REGION_MAP[i];
    if (r < 0 || px[i * 4 + 3] < 8) continue;
    const s = sums[r];
    s[0] += px[i * 4];
    s[1] += px[i * 4 + 1];
    s[2] += px[i * 4 + 2];
    s[3]++;
  }
  return Object.fromEntries(REGIONS.map(([id], r) => [id, sums[r][3] ? sums[r].slice(0, 3).map((v) => v / sums[r][3]) : null]));
}

// The base with each chosen region colour applied, keeping each pixel's shading.
export function recolour(base, colors, means = regionMeans(base)) {
  const out = new Uint8ClampedArray(base);
  const targets = REGIONS.map(([id]) => (colors[id] && means[id] ? { rgb: parseHex(colors[id]), ref: Math.max(lum(...means[id]), 1) } : null));
  for (let i = 0; i < 64 * 64; i++) {
    const r = REGION_MAP[i];
    const t = r >= 0 ? targets[r] : null;
    if (!t || base[i * 4 + 3] < 8) continue;
    const k = lum(base[i * 4], base[i * 4 + 1], base[i * 4 + 2]) / t.ref;
    for (let c = 0; c < 3; c++) out[i * 4 + c] = channel(t.rgb[c] * k);
  }
  return out;
}

// HSV hue in degrees and saturation of one pixel.
function hsv(r, g, b) {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  return { h, s: max > 0 ? d / max : 0 };
}

export const hueDistance = (h, hue) => Math.abs(((h - hue + 540) % 360) - 180);

// Per accessory id: the atlas pixels of its box unwraps, its dominant hue, the recolourable
// pixels around that hue (or, when light unsaturated pixels outnumber the coloured ones, those)
// and their mean colour.
export function analyseAtlas(px, width, height, model) {
  const k = width / model.model.texture[0];
  const info = {};
  for (const id of ACC_IDS) {
    const mask = new Uint8Array(width * height);
    for (const group of model.model.groups) {
      if (group.acc !== id) continue;
      for (const b of group.boxes) {
        const [u, v] = b.uv;
        const [w, h, d] = b.size;
        const x0 = Math.max(0, Math.floor(u * k));
        const x1 = Math.min(width, Math.ceil((u + 2 * (w + d)) * k));
        const y0 = Math.max(0, Math.floor(v * k));
        const y1 = Math.min(height, Math.ceil((v + h + d) * k));
        for (let y = y0; y < y1; y++) mask.fill(1, y * width + x0, Math.max(y * width + x0, y * width + x1));
      }
    }
    const candidates = [];
    const pale = [];
    const bins = new Array(36).fill(0);
    for (let i = 0; i < mask.length; i++) {
      if (!mask[i] || px[i * 4 + 3] < 8) continue;
      const { h, s } = hsv(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
      if (s <= 0.25) {
        if (Math.max(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]) >= 128) pale.push(i);
        continue;
      }
      candidates.push([i, h]);
      bins[Math.min(35, Math.floor(h / 10))]++;
    }
    let best = 0;
    for (let b = 1; b < 36; b++) if (bins[b] > bins[best]) best = b;
    const hue = best * 10 + 5;
    const spread = HUE_SPREAD(id);
    // A mostly white accessory (the angel's feathers) takes the colour on its light pixels.
    const pixels = pale.length > candidates.length ? pale : candidates.filter(([, h]) => hueDistance(h, hue) < spread).map(([i]) => i);
    const sum = [0, 0, 0];
    for (const i of pixels) for (let c = 0; c < 3; c++) sum[c] += px[i * 4 + c];
    const ref = pixels.length ? sum.map((v) => v / pixels.length) : [0, 0, 0];
    info[id] = { mask, hue, pixels: Uint32Array.from(pixels), ref, refHex: toHex(...ref) };
  }
  return info;
}

// A copy of the atlas with one accessory's recolourable pixels in the chosen colour; jewels and
// highlights outside its hue band stay.
export function recolourAtlas(px, entry, color) {
  const out = new Uint8ClampedArray(px);
  const rgb = parseHex(color);
  const ref = Math.max(lum(...entry.ref), 1);
  for (const i of entry.pixels) {
    const k = lum(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]) / ref;
    for (let c = 0; c < 3; c++) out[i * 4 + c] = channel(rgb[c] * k);
  }
  return out;
}

// A box unwrap as triangles: positions, normals, texture coordinates (T = texture size in
// texels, drawn at `pixels` wide) and indices, faces in the order -z, +z, -x, +x, -y, +y.
export function boxGeometryData(from, size, growth, uv, T, pixels = T) {
  const [fx, fy, fz] = from;
  const [w, h, d] = size;
  const [u, v] = uv;
  const x0 = fx - growth;
  const x1 = fx + w + growth;
  const y0 = fy - growth;
  const y1 = fy + h + growth;
  const z0 = fz - growth;
  const z1 = fz + d + growth;
  const faces = [
    [[0, 0, -1], [u + d, v + d, w, h], [[x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0]]],
    [[0, 0, 1], [u + 2 * d + w, v + d, w, h], [[x1, y0, z1], [x0, y0, z1], [x0, y1, z1], [x1, y1, z1]]],
    [[-1, 0, 0], [u, v + d, d, h], [[x0, y0, z1], [x0, y0, z0], [x0, y1, z0], [x0, y1, z1]]],
    [[1, 0, 0], [u + d + w, v + d, d, h], [[x1, y0, z0], [x1, y0, z1], [x1, y1, z1], [x1, y1, z0]]],
    [[0, -1, 0], [u + d, v, w, d], [[x0, y0, z1], [x1, y0, z1], [x1, y0, z0], [x0, y0, z0]]],
    [[0, 1, 0], [u + d + w, v, w, d], [[x0, y1, z0], [x1, y1, z0], [x1, y1, z1], [x0, y1, z1]]],
  ];
  const positions = [];
  const normals = [];
  const uvs = [];
  const indices = [];
  // A quarter of a pixel inside each face: seen edge-on (an arm's top from the front), a face's
  // interpolated coordinates stray past its corners, and a smaller inset let the neighbouring
  // texels (the skin row under the sleeve's top) show as specks there.
  const e = (0.25 * T) / pixels;
  for (const [normal, [left, top, rw, rh], corners] of faces) {
    const base = positions.length / 3;
    const l = left + e;
    const r = left + rw - e;
    const t = top + e;
    const b = top + rh - e;
    const rect = [[l, t], [r, t], [r, b], [l, b]];
    for (let c = 0; c < 4; c++) {
      positions.push(...corners[c]);
      normals.push(...normal);
      uvs.push(rect[c][0] / T, 1 - rect[c][1] / T);
    }
    indices.push(base, base + 3, base + 2, base, base + 2, base + 1);
  }
  return { positions, normals, uvs, indices };
}

export const angDiff = (a, b) => Math.atan2(Math.sin(a - b), Math.cos(a - b));

export const wheelDist = (dist, delta) => clamp(dist * (1 + Math.sign(delta) * 0.08), 50, 150);

// Where the head turns: towards the pointer while it moved lately and the camera is not behind
// the head, else a slow look-around.
export function headGoal({ az, look, now, sec }) {
  const looking = now - look.time < 2500 && Math.abs(angDiff(az, 0)) < 1.8;
  const yaw = looking ? az + look.x * 0.6 : angDiff(az, 0) * 0.5 + Math.sin(sec * 0.4) * 0.18;
  return { looking, hy: clamp(angDiff(yaw, 0), -1, 1), hx: looking ? -look.y * 0.4 : Math.sin(sec * 0.31) * 0.06 };
}

// Where the pointer is for the head, -1..1 each way: (dx, dy) from a point a little above the
// stage's middle (right and up positive), in the editor window's measure (w x h).
export const pointerLook = (dx, dy, w, h) => ({ x: clamp((dx / w) * 1.4, -1, 1), y: clamp((dy / h) * 1.6, -1, 1) });

// How far a worn cap lifts the crown (and the halo over it).
const CAP_LIFT = 1.2;

// The pose of one model group at t ticks: position, rotation and scale before the appearance
// spring.
export function accessoryPose(group, t, { cap = false, crown = false } = {}) {
  const pos = [...group.pivot];
  const rot = [...group.rot];
  const scale = [1, 1, 1];
  const side = group.name.includes('_left') ? 1 : -1;
  const name = group.name;
  if (name.startsWith('halo')) {
    pos[1] += Math.sin(t * 0.08) * 0.5 - (crown ? 2.5 + (cap ? CAP_LIFT : 0) : 0);
    rot[1] += t * (name === 'halo_dark' ? -0.015 : name === 'halo_frost' ? 0.04 : 0.025);
    if (name === 'halo_dark') rot[2] += Math.sin(t * 0.05) * 0.12;
  } else if (name.startsWith('wings')) {
    if (name.endsWith('_hand')) {
      rot[1] += side * Math.sin(t * 0.12 - 0.9) * 0.22;
    } else {
      rot[1] += side * Math.sin(t * 0.12) * 0.2;
      rot[2] += side * Math.sin(t * 0.12 + 0.6) * 0.08;
    }
  } else if (name === 'crown') {
    if (cap) {
      pos[1] -= CAP_LIFT;
      scale[0] = scale[2] = 1.1;
    }
  } else if (name === 'antenna') {
    rot[2] += Math.sin(t * 0.13) * 0.1;
    rot[0] += Math.sin(t * 0.09 + 1) * 0.06;
  } else if (name === 'antenna_ball') {
    scale.fill(1 + Math.sin(t * 0.2) * 0.07);
  } else if (name === 'antenna_ring1') {
    rot[1] = t * 0.09;
  } else if (name === 'antenna_ring2') {
    rot[1] = -t * 0.07;
  }
  return { pos, rot, scale, side };
}

export const featherRoll = (box, side, t) => box.rot[2] + side * Math.sin(t * 0.12 - box.i * 0.45) * 0.07;

export const LIMBS = [
  { bone: 'head', from: [-4, -8, -4], size: [8, 8, 8], inner: [0, 0], outer: [32, 0], growth: 0.5 },
  { bone: 'body', from: [-4, 0, -2], size: [8, 12, 4], inner: [16, 16], outer: [16, 32], growth: 0.25 },
  { bone: 'rightArm', from: [-3, -2, -2], slimFrom: [-2, -2, -2], size: [4, 12, 4], slimSize: [3, 12, 4], inner: [40, 16], outer: [40, 32], growth: 0.25 },
  { bone: 'leftArm', from: [-1, -2, -2], size: [4, 12, 4], slimSize: [3, 12, 4], inner: [32, 48], outer: [48, 48], growth: 0.25 },
  { bone: 'rightLeg', from: [-2, 0, -2], size: [4, 12, 4], inner: [0, 16], outer: [0, 32], growth: 0.25 },
  { bone: 'leftLeg', from: [-2, 0, -2], size: [4, 12, 4], inner: [16, 48], outer: [0, 48], growth: 0.25 },
];
export const BONES = { head: [0, 0, 0], body: [0, 0, 0], rightArm: [-5, 2, 0], leftArm: [5, 2, 0], rightLeg: [-1.9, 12, 0], leftLeg: [1.9, 12, 0] };

// The accessory atlas decoded: the image, its pixels and their analysis.
export async function loadAtlas() {
  const img = new Image();
  await new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = () => reject(new Error('Не удалось прочитать текстуру аксессуаров'));
    img.src = AccessoryModel.atlas;
  });
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const ctx = c.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(img, 0, 0);
  const px = ctx.getImageData(0, 0, c.width, c.height).data;
  return { img, px, width: c.width, height: c.height, info: analyseAtlas(px, c.width, c.height, AccessoryModel) };
}
