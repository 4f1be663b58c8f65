// Character editor and its 3D preview (a script module). Uses the page-wide g, $, el and
// cleanErr of app.js. Outside text (account names, stored values) only ever reaches the page as
// text, and a stored base is only drawn when it is a PNG data address, so no outside image can
// taint the skin canvas.
import * as THREE from './vendor/three.module.js';
import { EffectComposer } from './vendor/addons/EffectComposer.js';
import { RenderPass } from './vendor/addons/RenderPass.js';
import { UnrealBloomPass } from './vendor/addons/UnrealBloomPass.js';
import { OutputPass } from './vendor/addons/OutputPass.js';
import { RoomEnvironment } from './vendor/addons/RoomEnvironment.js';
import AccessoryModel from './vendor/cosmetics-model.js';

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
const ACC_IDS = Object.keys(ACC);

export const HUE_SPREAD = (id) => (id === 'wings' || id === 'wings_demon' ? 80 : 32);

// Bloom works only on what is brighter than its threshold: the glowing parts are drawn at GLOW,
// and lit surfaces, a white logo or feather included, stay under it.
const BLOOM_THRESHOLD = 2;
const GLOW = 3;

const SHINE = { crown: [0.55, 0.32], glasses: [0.4, 0.3], antenna: [0.5, 0.35] };
const shineOf = (id) => SHINE[id] || [0.05, 0.6];

// ---- Pure helpers ----

const COLOR_TEXT = /^#[0-9a-f]{6}$/i;
const colorText = (value) => (typeof value === 'string' && COLOR_TEXT.test(value) ? value.toLowerCase() : null);
const parseHex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
const toHex = (r, g, b) => '#' + [r, g, b].map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0')).join('');
export const lum = (r, g, b) => 0.299 * r + 0.587 * g + 0.114 * b;
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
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

// ---- Editor state ----

const st = { acct: null, base: defaultSkin(), baseUrl: null, variant: 'classic', colors: {}, acc: {}, pick: {}, active: 'hair' };
let atlasInfo = null; // { px, width, height, info } once per page
let openSeq = 0;
let persistTimer = 0;

const slotOf = (id) => SLOTS.find((s) => s.id === (ACC[id] && ACC[id].slot));
const worn = (id) => Boolean(st.acc[id] && st.acc[id].on);
export function currentKind(slot) {
  const s = SLOTS.find((x) => x.id === slot);
  const on = s.kinds.find(([id]) => worn(id));
  if (on) return on[0];
  if (st.pick[slot] && s.kinds.some(([id]) => id === st.pick[slot])) return st.pick[slot];
  return s.kinds[0][0];
}

function msg(text, kind) {
  const m = $('charMsg');
  m.textContent = text || '';
  m.className = 'status ' + (kind || '');
}

const finalSkin = () => recolour(st.base, st.colors);
function skinUrl(px = finalSkin()) {
  const c = document.createElement('canvas');
  c.width = c.height = 64;
  c.getContext('2d').putImageData(new ImageData(px, 64, 64), 0, 0);
  return c.toDataURL('image/png');
}

// Loads a base skin: none gives the default skin. Only a PNG data address is drawn.
export function setBase(address) {
  if (!address) {
    st.base = defaultSkin();
    st.baseUrl = null;
    return Promise.resolve();
  }
  return new Promise((resolve, reject) => {
    if (typeof address !== 'string' || !address.startsWith('data:image/png')) {
      reject(new Error('Не удалось прочитать PNG'));
      return;
    }
    const img = new Image();
    img.onload = () => {
      if (img.naturalWidth !== 64 || img.naturalHeight !== 64) {
        reject(new Error('Нужен PNG размером 64×64'));
        return;
      }
      const c = document.createElement('canvas');
      c.width = c.height = 64;
      const ctx = c.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(img, 0, 0);
      st.base = new Uint8ClampedArray(ctx.getImageData(0, 0, 64, 64).data);
      st.baseUrl = address;
      resolve();
    };
    img.onerror = () => reject(new Error('Не удалось прочитать PNG'));
    img.src = address;
  });
}

// Stored values are outside data: only known regions, ids and well-formed colours survive.
function readColors(value) {
  const out = {};
  if (value && typeof value === 'object' && !Array.isArray(value))
    for (const [id] of REGIONS) if (colorText(value[id])) out[id] = colorText(value[id]);
  return out;
}
function readAcc(value) {
  const out = {};
  if (value && typeof value === 'object' && !Array.isArray(value))
    for (const id of ACC_IDS) {
      const e = value[id];
      if (!e || typeof e !== 'object') continue;
      out[id] = { on: e.on === true };
      if (colorText(e.color)) out[id].color = colorText(e.color);
    }
  return out;
}

function persist() {
  clearTimeout(persistTimer);
  persistTimer = setTimeout(() => {
    g.charSet({ variant: st.variant, base: st.baseUrl, colors: st.colors, acc: st.acc }).catch(() => {});
  }, 250);
}

function change() {
  refresh();
  persist();
}

// ---- Dialog ----

function buildDialog() {
  const box = $('charModal').querySelector('.modal-box');
  box.replaceChildren();
  const seg = (id, attr, items, extra) =>
    el('div', { id, class: 'seg' + (extra ? ' ' + extra : ''), ...(attr === 'data-v' ? { title: 'Модель рук' } : {}) }, ...items.map(([value, text], i) => el('button', { type: 'button', [attr]: value, class: i === 0 ? 'active' : null, text })));
  const stage = el(
    'div',
    { id: 'charStage', class: 'char-stage' },
    el('div', { class: 'char-hint', text: 'Тяните — повернуть · колесо — приблизить' }),
    el(
      'div',
      { class: 'char-hud' },
      el('div', { class: 'seg mini' }, el('button', { id: 'charFront', type: 'button', class: 'active', text: 'Спереди' }), el('button', { id: 'charBack', type: 'button', text: 'Сзади' })),
      seg('charPose', 'data-p', [['idle', 'Покой'], ['walk', 'Ходьба']], 'mini')
    )
  );
  const right = el(
    'div',
    { class: 'char-right' },
    el(
      'div',
      { class: 'row' },
      el('button', { id: 'charOpen', class: 'btn', type: 'button', text: 'Загрузить PNG' }),
      el('button', { id: 'charFetch', class: 'btn', type: 'button', text: 'Скин аккаунта' }),
      seg('charVariant', 'data-v', [['classic', 'Обычные руки'], ['slim', 'Тонкие']])
    ),
    el('div', { class: 'char-label', text: 'Цвета скина' }),
    el('div', { id: 'charColors', class: 'char-chips' }),
    el('div', { class: 'char-label' }, 'Аксессуары ', el('span', { class: 'muted', text: '— для сборки Quorvane, на скин не рисуются' })),
    el('div', { id: 'charAcc', class: 'acc-grid' }),
    el('div', { class: 'char-label' }, 'Палитра → ', el('b', { id: 'charPalTarget' })),
    el('div', { id: 'charPalette', class: 'char-palette' })
  );
  const confirm = el(
    'div',
    { id: 'charConfirm', class: 'char-confirm hidden' },
    el(
      'div',
      { class: 'modal-box' },
      el('h2', { id: 'charConfirmTitle' }),
      el('img', { id: 'charConfirmImg', alt: 'Будущий скин' }),
      el('p', { id: 'charConfirmText' }),
      el('div', { class: 'row end' }, el('button', { id: 'charConfirmNo', class: 'btn ghost', type: 'button', text: 'Отмена' }), el('button', { id: 'charConfirmOk', class: 'btn primary', type: 'button' }))
    )
  );
  const signIn = el(
    'div',
    { id: 'charSignIn', class: 'char-signin' },
    el('p', { text: 'Скин и аксессуары настраиваются для аккаунта. Войдите через Microsoft или добавьте офлайн-ник, затем откройте редактор снова.' }),
    el('button', { id: 'charSignInBtn', class: 'btn primary', type: 'button', text: 'Войти в аккаунт' })
  );
  box.dataset.view = 'edit';
  box.append(
    el('h2', { text: 'Персонаж' }),
    el('div', { class: 'char-grid' }, stage, right),
    signIn,
    el('div', { id: 'charMsg', class: 'status' }),
    el(
      'div',
      { class: 'row end' },
      el('button', { id: 'charApply', class: 'btn primary char-act', type: 'button', text: 'Применить к аккаунту' }),
      el('button', { id: 'charSave', class: 'btn char-act', type: 'button', text: 'Сохранить PNG' }),
      el('button', { id: 'charReset', class: 'btn char-act', type: 'button', text: 'Сбросить' }),
      el('button', { class: 'btn ghost close-modal', type: 'button', text: 'Закрыть' })
    ),
    confirm
  );
}

function buildControls() {
  $('charColors').replaceChildren(
    ...REGIONS.map(([id, label]) => el('div', { class: 'char-chip', 'data-t': id }, el('input', { type: 'color', 'aria-label': label }), el('span', { text: label })))
  );
  $('charAcc').replaceChildren(
    ...SLOTS.map((s) =>
      el(
        'div',
        { class: 'acc-card', 'data-slot': s.id, 'data-t': s.kinds[0][0], tabindex: '0', role: 'button', 'aria-pressed': 'false' },
        el('img', { class: 'acc-pic', alt: '' }),
        el('span', { class: 'acc-name', text: s.label }),
        el('span', { class: 'acc-on', 'aria-hidden': 'true' }),
        s.kinds.length > 1
          ? el(
              'div',
              { class: 'acc-kind' },
              el('button', { type: 'button', 'data-step': '-1', 'aria-label': 'Предыдущий вид', text: '‹' }),
              el('span', { class: 'acc-kind-name' }),
              el('button', { type: 'button', 'data-step': '1', 'aria-label': 'Следующий вид', text: '›' })
            )
          : null,
        el('input', { class: 'acc-color', type: 'color', title: 'Цвет: ' + s.label, 'aria-label': 'Цвет: ' + s.label })
      )
    )
  );
  $('charPalette').replaceChildren(...PALETTE.map((c) => el('button', { type: 'button', 'data-c': c, title: c, 'aria-label': c, style: 'background:' + c })));
}

function refresh() {
  if (preview.running) preview.refresh();
  for (const b of $('charVariant').querySelectorAll('button')) b.classList.toggle('active', b.dataset.v === st.variant);
  const means = regionMeans(st.base);
  for (const chip of $('charColors').querySelectorAll('.char-chip')) {
    const id = chip.dataset.t;
    chip.querySelector('input').value = st.colors[id] || (means[id] ? toHex(...means[id]) : DEFAULT[id]);
  }
  for (const card of $('charAcc').querySelectorAll('.acc-card')) {
    const s = SLOTS.find((x) => x.id === card.dataset.slot);
    const id = currentKind(s.id);
    card.dataset.t = id;
    card.classList.toggle('on', worn(id));
    card.setAttribute('aria-pressed', String(worn(id)));
    const chosen = st.acc[id] && st.acc[id].color;
    card.querySelector('.acc-color').value = chosen || (atlasInfo ? atlasInfo.info[id].refHex : '#000000');
    const pic = card.querySelector('.acc-pic');
    if (preview.thumbs[id]) pic.src = preview.thumbs[id];
    else pic.removeAttribute('src');
    const kind = card.querySelector('.acc-kind-name');
    if (kind) kind.textContent = s.kinds.find(([k]) => k === id)[1];
  }
  for (const node of $('charModal').querySelectorAll('[data-t]')) node.classList.toggle('active', node.dataset.t === st.active);
  const region = REGIONS.find(([r]) => r === st.active);
  $('charPalTarget').textContent = region ? region[1] : ACC[st.active] ? ACC[st.active].label : '';
}

function toggle(slot) {
  const id = currentKind(slot);
  const on = !worn(id);
  if (on) for (const [other] of slotOf(id).kinds) if (other !== id && st.acc[other]) st.acc[other] = { ...st.acc[other], on: false };
  st.acc[id] = { ...st.acc[id], on };
  st.pick[slot] = id;
  st.active = id;
  change();
}

function step(slot, dir) {
  const s = SLOTS.find((x) => x.id === slot);
  const cur = currentKind(slot);
  const wasOn = worn(cur);
  const i = s.kinds.findIndex(([id]) => id === cur);
  const next = s.kinds[(i + dir + s.kinds.length) % s.kinds.length][0];
  if (wasOn) {
    st.acc[cur] = { ...st.acc[cur], on: false };
    st.acc[next] = { ...st.acc[next], on: true };
  }
  st.pick[slot] = next;
  st.active = next;
  change();
}

function setAccColor(id, color) {
  st.acc[id] = { ...st.acc[id], on: worn(id), color };
}

function applyPalette(color) {
  if (ACC[st.active]) setAccColor(st.active, color);
  else st.colors[st.active] = color;
  change();
}

function wireDialog() {
  $('charBtn').addEventListener('click', openEditor);
  $('charVariant').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-v]');
    if (!b) return;
    st.variant = b.dataset.v === 'slim' ? 'slim' : 'classic';
    change();
  });
  $('charColors').addEventListener('click', (e) => {
    const chip = e.target.closest('.char-chip');
    if (!chip) return;
    st.active = chip.dataset.t;
    refresh();
  });
  $('charColors').addEventListener('input', (e) => {
    const chip = e.target.closest('.char-chip');
    const color = colorText(e.target.value);
    if (!chip || !color) return;
    st.colors[chip.dataset.t] = color;
    st.active = chip.dataset.t;
    change();
  });
  const acc = $('charAcc');
  acc.addEventListener('click', (e) => {
    const card = e.target.closest('.acc-card');
    if (!card) return;
    const stepper = e.target.closest('button[data-step]');
    if (stepper) {
      step(card.dataset.slot, Number(stepper.dataset.step));
      return;
    }
    if (e.target.closest('.acc-color')) {
      st.active = currentKind(card.dataset.slot);
      refresh();
      return;
    }
    if (e.target.closest('.acc-kind')) return;
    toggle(card.dataset.slot);
  });
  acc.addEventListener('keydown', (e) => {
    const card = e.target;
    if (!card.classList || !card.classList.contains('acc-card') || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    toggle(card.dataset.slot);
  });
  acc.addEventListener('input', (e) => {
    const card = e.target.closest('.acc-card');
    const color = colorText(e.target.value);
    if (!card || !e.target.classList.contains('acc-color') || !color) return;
    const id = currentKind(card.dataset.slot);
    setAccColor(id, color);
    st.active = id;
    change();
  });
  $('charPalette').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-c]');
    if (b) applyPalette(b.dataset.c);
  });
  $('charOpen').addEventListener('click', openFile);
  $('charFetch').addEventListener('click', () => fetchAccountSkin(false));
  $('charReset').addEventListener('click', () => {
    st.colors = {};
    st.acc = {};
    st.pick = {};
    buildControls();
    change();
    msg('Цвета и аксессуары сброшены.', 'ok');
  });
  $('charSave').addEventListener('click', savePng);
  $('charApply').addEventListener('click', applyToAccount);
  $('charConfirmNo').addEventListener('click', () => settleAsk(false));
  $('charConfirmOk').addEventListener('click', () => settleAsk(true));
  $('charSignInBtn').addEventListener('click', () => {
    $('charModal').classList.add('hidden');
    openAccounts();
  });
  wireStage();
}

// What the dialog shows: the editor, what signing in needs, or only its message.
function setView(view) {
  $('charModal').querySelector('.char-box').dataset.view = view;
}

async function openEditor() {
  const seq = ++openSeq;
  $('charModal').classList.remove('hidden');
  msg('');
  let answer;
  try {
    answer = await g.charGet();
  } catch (e) {
    if (seq !== openSeq) return;
    setView('none');
    msg(cleanErr(e), 'err');
    return;
  }
  if (seq !== openSeq) return;
  const account = answer && typeof answer === 'object' ? answer.account : null;
  if (!account || typeof account !== 'object') {
    st.acct = null;
    setView('signin');
    return;
  }
  setView('edit');
  st.acct = { id: String(account.id ?? ''), name: String(account.name ?? ''), type: String(account.type ?? '') };
  const cfg = answer.cfg && typeof answer.cfg === 'object' ? answer.cfg : {};
  st.variant = cfg.variant === 'slim' ? 'slim' : 'classic';
  st.colors = readColors(cfg.colors);
  st.acc = readAcc(cfg.acc);
  const stored = typeof cfg.base === 'string' && cfg.base.startsWith('data:image/png') ? cfg.base : null;
  try {
    await setBase(stored);
  } catch {
    await setBase(null);
  }
  if (seq !== openSeq) return;
  try {
    await ensureAtlas();
  } catch (e) {
    msg(cleanErr(e), 'err');
  }
  if (seq !== openSeq || $('charModal').classList.contains('hidden')) return;
  buildControls();
  refresh();
  preview.front();
  if (!preview.running) {
    try {
      preview.start();
    } catch (e) {
      preview.discard();
      msg('3D-просмотр недоступен: ' + cleanErr(e), 'err');
    }
  }
  refresh();
  if (!stored && st.acct.type === 'microsoft') fetchAccountSkin(true);
}

async function fetchAccountSkin(quiet) {
  msg('Загружаем скин из профиля…');
  try {
    const answer = await g.charAccountSkin();
    await setBase(answer && answer.dataUrl);
    st.variant = answer.variant === 'slim' ? 'slim' : 'classic';
    st.colors = {};
    buildControls();
    change();
    msg('Показан текущий скин аккаунта.', 'ok');
  } catch (e) {
    msg((quiet ? 'Скин из профиля не загрузился: ' : '') + cleanErr(e), 'err');
  }
}

async function openFile() {
  try {
    const address = await g.charOpen();
    if (address === null || address === undefined) return;
    await setBase(address);
    st.colors = {};
    buildControls();
    change();
    msg('PNG загружен.', 'ok');
  } catch (e) {
    msg(cleanErr(e), 'err');
  }
}

async function savePng() {
  try {
    if ((await g.charSave(skinUrl())) === true) msg('Скин сохранён.', 'ok');
  } catch (e) {
    msg(cleanErr(e), 'err');
  }
}

// The dialog's own question over the editor (the stock one of the web view would carry the
// page's address in its title). Answers true for the primary button; a newer question or the
// dialog closing answers the open one with false.
let answerOpen = null;
function ask({ title, text, image = null, ok }) {
  settleAsk(false);
  $('charConfirmTitle').textContent = title;
  $('charConfirmText').textContent = text;
  const img = $('charConfirmImg');
  if (image) img.src = image;
  else img.removeAttribute('src');
  img.classList.toggle('hidden', !image);
  $('charConfirmOk').textContent = ok;
  $('charConfirm').classList.remove('hidden');
  $('charConfirmOk').focus();
  return new Promise((resolve) => (answerOpen = resolve));
}
function settleAsk(yes) {
  $('charConfirm').classList.add('hidden');
  const resolve = answerOpen;
  answerOpen = null;
  if (resolve) resolve(yes);
}

const offerPng = async (text) => {
  if (await ask({ title: 'Сохранить PNG?', text, ok: 'Сохранить PNG' })) await savePng();
};

async function applyToAccount() {
  if (!st.acct) return;
  if (st.acct.type !== 'microsoft') {
    msg('Загрузка на аккаунт доступна только при входе через Microsoft.', 'err');
    await offerPng('Вы вошли офлайн, загрузить скин на аккаунт нельзя. Сохранить PNG на диск?');
    return;
  }
  const url = skinUrl();
  const text = `Аккаунт: ${st.acct.name}. Руки: ${st.variant === 'slim' ? 'тонкие' : 'обычные'}. ` + 'Аксессуары на скин не попадают — они для сборки Quorvane. Текущий скин аккаунта будет заменён.';
  if (!(await ask({ title: 'Загрузить скин?', text, image: url, ok: 'Загрузить' }))) return;
  const button = $('charApply');
  button.disabled = true;
  msg('Загружаем скин…');
  try {
    await g.charApply(url, st.variant);
    msg('Скин загружен. В игре и на сайтах он обновится через пару минут.', 'ok');
  } catch (e) {
    msg(cleanErr(e), 'err');
    await offerPng('Не удалось загрузить скин на аккаунт. Сохранить PNG на диск?');
  } finally {
    button.disabled = false;
  }
}

// The atlas is decoded once per page; its analysis and pixels stay for every later opening.
async function ensureAtlas() {
  if (atlasInfo) return atlasInfo;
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
  atlasInfo = { img, px, width: c.width, height: c.height, info: analyseAtlas(px, c.width, c.height, AccessoryModel) };
  return atlasInfo;
}

// ---- 3D preview ----

const LIMBS = [
  { bone: 'head', from: [-4, -8, -4], size: [8, 8, 8], inner: [0, 0], outer: [32, 0], growth: 0.5 },
  { bone: 'body', from: [-4, 0, -2], size: [8, 12, 4], inner: [16, 16], outer: [16, 32], growth: 0.25 },
  { bone: 'rightArm', from: [-3, -2, -2], slimFrom: [-2, -2, -2], size: [4, 12, 4], slimSize: [3, 12, 4], inner: [40, 16], outer: [40, 32], growth: 0.25 },
  { bone: 'leftArm', from: [-1, -2, -2], size: [4, 12, 4], slimSize: [3, 12, 4], inner: [32, 48], outer: [48, 48], growth: 0.25 },
  { bone: 'rightLeg', from: [-2, 0, -2], size: [4, 12, 4], inner: [0, 16], outer: [0, 32], growth: 0.25 },
  { bone: 'leftLeg', from: [-2, 0, -2], size: [4, 12, 4], inner: [16, 48], outer: [0, 48], growth: 0.25 },
];
const BONES = { head: [0, 0, 0], body: [0, 0, 0], rightArm: [-5, 2, 0], leftArm: [5, 2, 0], rightLeg: [-1.9, 12, 0], leftLeg: [1.9, 12, 0] };

function canvasOf(w, h, draw) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  draw(c.getContext('2d'), w, h);
  return c;
}

function radialCanvas(size, stops) {
  return canvasOf(size, size, (ctx) => {
    const grad = ctx.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2);
    for (const [at, color] of stops) grad.addColorStop(at, color);
    ctx.fillStyle = grad;
    ctx.fillRect(0, 0, size, size);
  });
}

const preview = {
  running: false,
  kept: null, // the scene, made at the first opening
  thumbs: {}, // id -> PNG data address; kept for the next opening
  az: 0,
  home: 0,
  dist: 92,
  last: 0,
  drag: null,
  walk: 0,
  walkOn: false,
  look: { x: 0, y: 0, time: -Infinity },
  head: { x: 0, y: 0 },
  composerOn: true, // the benchmark compares frames with and without post-processing

  front() {
    this.home = 0;
    this.az = 0;
    this.dist = 92;
    this.last = performance.now();
    markView(0);
  },

  // Opens the preview on the stage. The scene, its renderer and WebGL context are made at the
  // first opening and kept for the page's life: WebKit keeps the memory of a dropped context,
  // its textures and compiled shaders until it collects garbage, which an idle page never
  // prompts, so building them anew at each opening piled up there.
  start() {
    const stage = $('charStage');
    const w = Math.max(1, stage.clientWidth);
    const h = Math.max(1, stage.clientHeight);
    if (!this.kept) this.build(stage, w, h);
    const s = (this.s = this.kept);
    s.renderer.setSize(w, h);
    s.composer.setSize(w, h);
    s.camera.aspect = w / h;
    s.camera.updateProjectionMatrix();
    stage.querySelectorAll('canvas').forEach((c) => c.remove());
    stage.prepend(s.renderer.domElement);
    s.resize.observe(stage);

    this.running = true;
    s.t0 = performance.now();
    s.prev = s.t0;
    s.frames = 0;
    this.refresh();
    for (const id of ACC_IDS) s.spring[id] = { v: worn(id) ? 1 : 0, vel: 0 };
    this.poseAccessories(0, 0);
    // Pictures from an earlier opening stay unless their colour changed since.
    this.drawThumbs(ACC_IDS.filter((id) => !this.thumbs[id] || s.marked.has(id)));
    s.marked.clear();
    this.raf = requestAnimationFrame((now) => this.frame(now));
  },

  build(stage, w, h) {
    const s = (this.s = { disposables: [], spring: {}, own: {}, marked: new Set(), lastThumbs: 0, variant: null, frames: 0 });
    const keep = (x) => (s.disposables.push(x), x);

    const renderer = (s.renderer = new THREE.WebGLRenderer({ antialias: false, alpha: true, powerPreference: 'high-performance' }));
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.setSize(w, h);
    renderer.toneMapping = THREE.NeutralToneMapping;
    renderer.toneMappingExposure = 1.05;
    renderer.shadowMap.enabled = true;
    renderer.shadowMap.type = THREE.PCFShadowMap;

    const scene = (s.scene = new THREE.Scene());
    const bg = keep(
      new THREE.CanvasTexture(
        canvasOf(512, 512, (ctx, cw, ch) => {
          const lin = ctx.createLinearGradient(0, 0, 0, ch);
          lin.addColorStop(0, '#2b231d');
          lin.addColorStop(0.6, '#15110e');
          lin.addColorStop(1, '#0b0908');
          ctx.fillStyle = lin;
          ctx.fillRect(0, 0, cw, ch);
          const rad = ctx.createRadialGradient(cw / 2, ch * 0.4, 0, cw / 2, ch * 0.4, cw * 0.55);
          rad.addColorStop(0, 'rgba(255,122,47,.26)');
          rad.addColorStop(1, 'rgba(255,122,47,0)');
          ctx.fillStyle = rad;
          ctx.fillRect(0, 0, cw, ch);
        })
      )
    );
    bg.colorSpace = THREE.SRGBColorSpace;
    scene.background = s.background = bg;
    const pmrem = new THREE.PMREMGenerator(renderer);
    const room = new RoomEnvironment();
    scene.environment = keep(pmrem.fromScene(room, 0.04).texture);
    scene.environmentIntensity = 0.45;
    room.dispose();
    pmrem.dispose();

    const camera = (s.camera = new THREE.PerspectiveCamera(30, w / h, 1, 600));

    scene.add(new THREE.HemisphereLight(0xfff1e0, 0x2a1a10, 0.6));
    const key = new THREE.DirectionalLight(0xffe4c8, 2.6);
    key.position.set(22, 56, 38);
    key.target.position.set(0, 14, 0);
    key.castShadow = true;
    Object.assign(key.shadow.camera, { left: -28, right: 28, top: 30, bottom: -30, near: 20, far: 140 });
    key.shadow.camera.updateProjectionMatrix();
    key.shadow.mapSize.set(1024, 1024);
    key.shadow.bias = -0.0004;
    key.shadow.normalBias = 0.04;
    key.shadow.radius = 5;
    scene.add(key, key.target);
    s.lights = [key];
    for (const [color, intensity, pos] of [
      [0xff8a3d, 3.2, [-40, 34, -30]],
      [0x86b4ff, 2.2, [40, 26, -34]],
      [0xc8d8ff, 0.45, [-30, 10, 40]],
    ]) {
      const light = new THREE.DirectionalLight(color, intensity);
      light.position.set(...pos);
      scene.add(light);
    }

    // The stage set.
    const set = (s.set = []);
    const add = (obj) => (scene.add(obj), set.push(obj), obj);
    const pedestal = add(new THREE.Mesh(keep(new THREE.CylinderGeometry(15, 16.5, 2.4, 72)), keep(new THREE.MeshStandardMaterial({ color: 0x221d19, roughness: 0.75, metalness: 0.1 }))));
    pedestal.position.y = -1.2;
    pedestal.receiveShadow = true;
    const ringMat = (s.ringMat = keep(new THREE.MeshBasicMaterial({ color: new THREE.Color(0xff7a2f).multiplyScalar(2.2), toneMapped: true })));
    const ring = add(new THREE.Mesh(keep(new THREE.TorusGeometry(15.05, 0.16, 8, 128)), ringMat));
    ring.rotation.x = -Math.PI / 2;
    ring.position.y = 0.02;
    const disc = (radius, segments, material, y) => {
      const m = add(new THREE.Mesh(keep(new THREE.CircleGeometry(radius, segments)), keep(material)));
      m.rotation.x = -Math.PI / 2;
      m.position.y = y;
      return m;
    };
    const texture = (canvas) => {
      const t = keep(new THREE.CanvasTexture(canvas));
      t.colorSpace = THREE.SRGBColorSpace;
      return t;
    };
    const floorFade = keep(new THREE.CanvasTexture(radialCanvas(256, [[0, '#fff'], [0.35, '#999'], [1, '#000']])));
    disc(70, 64, new THREE.MeshStandardMaterial({ color: 0x16120f, roughness: 0.9, alphaMap: floorFade, transparent: true, depthWrite: false }), -2.4).receiveShadow = true;
    disc(34, 64, new THREE.MeshBasicMaterial({ map: texture(radialCanvas(256, [[0, 'rgba(255,122,47,.32)'], [0.5, 'rgba(255,122,47,.1)'], [1, 'rgba(255,122,47,0)']])), transparent: true, blending: THREE.AdditiveBlending, depthWrite: false }), -2.38);
    disc(10, 48, new THREE.MeshBasicMaterial({ map: texture(radialCanvas(128, [[0, 'rgba(0,0,0,.5)'], [0.55, 'rgba(0,0,0,.22)'], [1, 'rgba(0,0,0,0)']])), transparent: true, depthWrite: false }), 0.03);

    // Sparks rising around the pedestal.
    const count = 42;
    const positions = new Float32Array(count * 3);
    s.sparkSpeed = new Float32Array(count);
    for (let i = 0; i < count; i++) {
      const a = Math.random() * Math.PI * 2;
      const r = 8 + Math.random() * 16;
      positions.set([Math.cos(a) * r, Math.random() * 44, Math.sin(a) * r], i * 3);
      s.sparkSpeed[i] = 1.2 + Math.random() * 2;
    }
    const sparkGeo = keep(new THREE.BufferGeometry());
    sparkGeo.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    const dot = texture(radialCanvas(64, [[0, 'rgba(255,255,255,1)'], [0.4, 'rgba(255,255,255,.5)'], [1, 'rgba(255,255,255,0)']]));
    s.sparks = add(
      new THREE.Points(sparkGeo, keep(new THREE.PointsMaterial({ size: 0.9, map: dot, color: new THREE.Color(0xffa060).multiplyScalar(1.6), transparent: true, opacity: 0.75, blending: THREE.AdditiveBlending, depthWrite: false })))
    );

    // The body, built in Minecraft model space under a root turned upside down.
    s.skinCanvas = canvasOf(64, 64, () => {});
    const skinTex = (s.skinTex = keep(new THREE.CanvasTexture(s.skinCanvas)));
    Object.assign(skinTex, { magFilter: THREE.NearestFilter, minFilter: THREE.NearestFilter, generateMipmaps: false, colorSpace: THREE.SRGBColorSpace });
    s.innerMat = keep(new THREE.MeshStandardMaterial({ map: skinTex, alphaTest: 0.5, roughness: 0.78 }));
    s.outerMat = keep(new THREE.MeshStandardMaterial({ map: skinTex, alphaTest: 0.5, roughness: 0.78, side: THREE.DoubleSide }));
    const root = (s.root = new THREE.Group());
    root.rotation.x = Math.PI;
    root.position.y = 24;
    scene.add(root);
    s.bones = {};
    for (const [name, pos] of Object.entries(BONES)) {
      const bone = new THREE.Group();
      bone.position.set(...pos);
      root.add(bone);
      s.bones[name] = bone;
    }
    s.limbs = [];
    this.buildLimbs();

    this.buildAccessories();

    // Post-processing: half-float multisampled target, bloom on what is brighter than 1.
    const pr = renderer.getPixelRatio();
    const target = new THREE.WebGLRenderTarget(w * pr, h * pr, { type: THREE.HalfFloatType, samples: 4 });
    const composer = (s.composer = new EffectComposer(renderer, target));
    s.passes = [new RenderPass(scene, camera), new UnrealBloomPass(new THREE.Vector2(w, h), 0.35, 0.2, BLOOM_THRESHOLD), new OutputPass()];
    for (const pass of s.passes) composer.addPass(pass);

    s.resize = new ResizeObserver(() => {
      const cw = stage.clientWidth;
      const ch = stage.clientHeight;
      if (!cw || !ch || !this.running) return;
      renderer.setSize(cw, ch);
      composer.setSize(cw, ch);
      camera.aspect = cw / ch;
      camera.updateProjectionMatrix();
    });
    this.kept = s;
  },

  buildLimbs() {
    const s = this.s;
    for (const mesh of s.limbs) {
      mesh.parent.remove(mesh);
      mesh.geometry.dispose();
    }
    s.limbs = [];
    const slim = st.variant === 'slim';
    s.bones.rightArm.position.y = s.bones.leftArm.position.y = slim ? 2.5 : 2;
    for (const limb of LIMBS) {
      const from = slim && limb.slimFrom ? limb.slimFrom : limb.from;
      const size = slim && limb.slimSize ? limb.slimSize : limb.size;
      for (const [uv, growth, material] of [
        [limb.inner, 0, s.innerMat],
        [limb.outer, limb.growth, s.outerMat],
      ]) {
        const mesh = new THREE.Mesh(boxGeometry(from, size, growth, uv, 64), material);
        mesh.castShadow = mesh.receiveShadow = true;
        s.bones[limb.bone].add(mesh);
        s.limbs.push(mesh);
      }
    }
    s.variant = st.variant;
  },

  buildAccessories() {
    const s = this.s;
    const atlas = (s.atlasTex = this.atlasTexture(atlasInfo.img));
    s.mats = {};
    for (const id of ACC_IDS) {
      const [metalness, roughness] = shineOf(id);
      const glasses = id === 'glasses';
      s.mats[id] = {
        lit: new THREE.MeshStandardMaterial({ map: atlas, side: THREE.DoubleSide, metalness, roughness, alphaTest: glasses ? 0.02 : 0.5, transparent: glasses }),
        glow: new THREE.MeshBasicMaterial({ map: atlas, alphaTest: 0.5, side: THREE.DoubleSide, color: new THREE.Color().setScalar(GLOW) }),
        // The haze stays under the bloom threshold: it shines on its own, and a bloomed haze
        // would spread over half the stage.
        pulse: new THREE.MeshBasicMaterial({ map: atlas, transparent: true, blending: THREE.AdditiveBlending, side: THREE.DoubleSide, depthWrite: false, color: new THREE.Color().setScalar(0.7) }),
      };
      for (const m of Object.values(s.mats[id])) s.disposables.push(m);
    }
    const starTex = new THREE.CanvasTexture(
      canvasOf(64, 64, (ctx) => {
        const grad = ctx.createRadialGradient(32, 32, 0, 32, 32, 32);
        grad.addColorStop(0, 'rgba(255,255,255,1)');
        grad.addColorStop(0.25, 'rgba(255,255,255,.45)');
        grad.addColorStop(1, 'rgba(255,255,255,0)');
        ctx.fillStyle = grad;
        ctx.fillRect(0, 0, 64, 64);
        ctx.fillStyle = 'rgba(255,255,255,.9)';
        ctx.fillRect(31, 4, 2, 56);
        ctx.fillRect(4, 31, 56, 2);
      })
    );
    starTex.colorSpace = THREE.SRGBColorSpace;
    s.disposables.push(starTex);
    const starMat = new THREE.SpriteMaterial({ map: starTex, color: new THREE.Color(0xfff2c8).multiplyScalar(3), blending: THREE.AdditiveBlending, transparent: true, depthWrite: false });
    s.disposables.push(starMat);
    s.groups = [];
    s.stars = [];
    const byName = {};
    for (const def of AccessoryModel.model.groups) {
      const obj = new THREE.Group();
      obj.rotation.order = 'ZYX';
      const parent = def.parent ? byName[def.parent].obj : s.bones[def.bone];
      parent.add(obj);
      const boxes = [];
      for (const b of def.boxes) {
        const mats = s.mats[def.acc];
        const mesh = new THREE.Mesh(boxGeometry(b.from, b.size, 0, b.uv, AccessoryModel.model.texture[0], atlasInfo.width), b.anim === 'pulse' ? mats.pulse : b.glow ? mats.glow : mats.lit);
        mesh.position.set(...b.pivot);
        mesh.rotation.order = 'ZYX';
        mesh.rotation.set(...b.rot);
        mesh.castShadow = !b.glow && b.anim !== 'pulse';
        obj.add(mesh);
        boxes.push({ mesh, def: b });
        if (def.acc === 'crown' && b.glow) {
          const star = new THREE.Sprite(starMat);
          star.position.set(b.from[0] + b.size[0] / 2, b.from[1] + b.size[1] / 2, b.from[2] + b.size[2] / 2);
          star.scale.set(0, 0, 1);
          star.visible = false;
          mesh.add(star);
          s.stars.push({ star, phase: Math.random() * 20, speed: 0.7 + Math.random() * 0.8 });
        }
      }
      const entry = { def, obj, boxes, top: !def.parent };
      byName[def.name] = entry;
      s.groups.push(entry);
    }
  },

  atlasTexture(image) {
    const t = new THREE.Texture(image);
    Object.assign(t, { magFilter: THREE.NearestFilter, minFilter: THREE.NearestFilter, generateMipmaps: false, colorSpace: THREE.SRGBColorSpace });
    t.needsUpdate = true;
    return t;
  },

  refresh() {
    const s = this.s;
    if (s.variant !== st.variant) this.buildLimbs();
    s.skinCanvas.getContext('2d').putImageData(new ImageData(finalSkin(), 64, 64), 0, 0);
    s.skinTex.needsUpdate = true;
    this.applyColors();
  },

  // Each accessory's own recoloured atlas, rebuilt only when its colour changes.
  applyColors() {
    const s = this.s;
    for (const id of ACC_IDS) {
      const chosen = st.acc[id] && st.acc[id].color;
      const entry = atlasInfo.info[id];
      const own = s.own[id];
      if (!chosen || chosen.toLowerCase() === entry.refHex.toLowerCase()) {
        if (own) {
          own.texture.dispose();
          delete s.own[id];
          this.setMap(id, s.atlasTex);
          s.marked.add(id);
        }
        continue;
      }
      if (own && own.color === chosen) continue;
      const px = recolourAtlas(atlasInfo.px, entry, chosen);
      const c = document.createElement('canvas');
      c.width = atlasInfo.width;
      c.height = atlasInfo.height;
      c.getContext('2d').putImageData(new ImageData(px, c.width, c.height), 0, 0);
      const texture = this.atlasTexture(c);
      if (own) own.texture.dispose();
      s.own[id] = { color: chosen, texture };
      this.setMap(id, texture);
      s.marked.add(id);
    }
  },

  setMap(id, texture) {
    for (const m of Object.values(this.s.mats[id])) {
      m.map = texture;
      m.needsUpdate = true;
    }
  },

  poseAccessories(t, dt) {
    const s = this.s;
    const flags = { cap: worn('cap'), crown: worn('crown') };
    const h = Math.min(dt, 1 / 30);
    for (const id of ACC_IDS) {
      const sp = s.spring[id];
      const goal = worn(id) ? 1 : 0;
      sp.vel += ((goal - sp.v) * 220 - sp.vel * 17) * h;
      sp.v += sp.vel * h;
      if (goal === 0 && sp.v < 0.02) sp.v = sp.vel = 0;
    }
    for (const { def, obj, boxes, top } of s.groups) {
      const pose = accessoryPose(def, t, flags);
      obj.position.set(...pose.pos);
      obj.rotation.set(...pose.rot);
      obj.scale.set(...pose.scale);
      if (top) {
        const v = s.spring[def.acc].v;
        obj.visible = v > 0.01;
        obj.scale.multiplyScalar(Math.max(v, 0.001));
      }
      for (const { mesh, def: b } of boxes) if (b.anim === 'feather') mesh.rotation.z = featherRoll(b, pose.side, t);
    }
    const pulse = 0.45 + 0.08 * Math.sin(t * 0.15);
    const glow = GLOW + 0.05 * Math.sin(t * 0.15);
    for (const id of ACC_IDS) {
      s.mats[id].pulse.opacity = pulse;
      if (id.startsWith('halo')) s.mats[id].glow.color.setScalar(glow);
    }
    for (const star of s.stars) {
      const k = 2.4 * Math.max(0, Math.sin(t * 0.05 * star.speed + star.phase)) ** 14;
      star.star.scale.set(k, k, 1);
      star.star.visible = k > 0.001;
    }
  },

  frame(now) {
    if (!this.running) return;
    const s = this.s;
    this.raf = requestAnimationFrame((n) => this.frame(n));
    const sec = (now - s.t0) / 1000;
    const dt = Math.min(0.1, Math.max(0, (now - s.prev) / 1000));
    s.prev = now;
    const ms = performance.now();

    if (!this.drag) {
      const since = ms - this.last;
      const idle = since > 2500;
      const goal = this.home + (idle ? Math.sin(((since - 2500) / 1000) * 0.35) * 0.55 : 0);
      this.az += angDiff(goal, this.az) * Math.min(1, dt * (idle ? 1.5 : 7));
    }
    s.camera.position.set(Math.sin(this.az) * this.dist, 20.5 + this.dist * 0.12, Math.cos(this.az) * this.dist);
    s.camera.lookAt(0, 20.5, 0);

    const br = Math.sin(sec * 1.9);
    this.walk += ((this.walkOn ? 1 : 0) - this.walk) * Math.min(1, dt * 4);
    const wk = this.walk;
    const still = 1 - wk;
    const sw = Math.cos(sec * 6);
    const b = s.bones;
    s.root.position.y = 24 + br * 0.12 * still + Math.abs(Math.sin(sec * 6)) * 0.5 * wk;
    s.root.rotation.z = Math.sin(sec * 0.6) * 0.015 * still;
    b.rightLeg.rotation.x = sw * 0.75 * wk;
    b.leftLeg.rotation.x = -sw * 0.75 * wk;
    const arm = -sw * 0.6 * wk + Math.sin(sec * 0.9) * 0.05 * still;
    b.rightArm.rotation.x = arm;
    b.leftArm.rotation.x = -arm;
    b.rightArm.rotation.z = 0.06 + br * 0.03 * still;
    b.leftArm.rotation.z = -(0.06 + br * 0.03 * still);

    const goal = headGoal({ az: this.az, look: this.look, now: ms, sec });
    const k = Math.min(1, dt * 5);
    this.head.y += (-goal.hy - this.head.y) * k;
    this.head.x += (goal.hx - this.head.x) * k;
    b.head.rotation.set(this.head.x + br * 0.02 * still, this.head.y, 0);

    this.poseAccessories(sec * 20, dt);

    s.ringMat.color.setRGB(1, 0.195, 0.028).multiplyScalar(2 + 0.5 * Math.sin(sec * 1.5));
    const pos = s.sparks.geometry.attributes.position;
    for (let i = 0; i < s.sparkSpeed.length; i++) pos.array[i * 3 + 1] = (pos.array[i * 3 + 1] + s.sparkSpeed[i] * dt) % 44;
    pos.needsUpdate = true;

    if (s.marked.size && ms - s.lastThumbs > 200) {
      this.drawThumbs([...s.marked]);
      s.marked.clear();
    }

    if (this.composerOn) s.composer.render(dt);
    else s.renderer.render(s.scene, s.camera);
    s.frames++;
    if (s.frames === 1) $('charStage').classList.add('ready');
  },

  drawThumbs(ids) {
    const s = this.s;
    const cam = s.camera.clone();
    const hidden = [...s.limbs, ...s.set];
    const wasVisible = hidden.map((o) => o.visible);
    for (const o of hidden) o.visible = false;
    const saved = s.groups.map(({ obj }) => [obj.visible, obj.scale.clone()]);
    s.scene.background = null;
    const clear = s.renderer.getClearAlpha();
    s.renderer.setClearColor(0x000000, 0);
    // The body is hidden, so the shadow map would only cost time; it is not redrawn here.
    s.renderer.shadowMap.autoUpdate = false;
    const canvas = s.renderer.domElement;
    const side = Math.min(canvas.width, canvas.height);
    const out = canvasOf(128, 128, () => {});
    const ctx = out.getContext('2d');
    for (const id of ids) {
      const tops = s.groups.filter((e) => e.top);
      for (const e of tops) {
        e.obj.visible = e.def.acc === id;
        if (e.def.acc === id) e.obj.scale.set(1, 1, 1);
      }
      s.root.updateMatrixWorld(true);
      const bounds = new THREE.Box3();
      for (const e of tops) if (e.def.acc === id) bounds.expandByObject(e.obj);
      const sphere = bounds.getBoundingSphere(new THREE.Sphere());
      const fov = THREE.MathUtils.degToRad(cam.fov);
      const half = Math.min(Math.atan(Math.tan(fov / 2) * cam.aspect), fov / 2);
      const distance = (sphere.radius * 1.08) / Math.sin(half);
      const a = id === 'wings' ? Math.PI + 0.5 : 0.55;
      cam.position.set(sphere.center.x + Math.sin(a) * distance, sphere.center.y + distance * 0.3, sphere.center.z + Math.cos(a) * distance);
      cam.lookAt(sphere.center);
      s.renderer.render(s.scene, cam);
      ctx.clearRect(0, 0, 128, 128);
      ctx.drawImage(canvas, (canvas.width - side) / 2, (canvas.height - side) / 2, side, side, 0, 0, 128, 128);
      this.thumbs[id] = out.toDataURL('image/png');
      const card = $('charAcc').querySelector(`.acc-card[data-t="${id}"] .acc-pic`);
      if (card) card.src = this.thumbs[id];
    }
    s.groups.forEach(({ obj }, i) => {
      obj.visible = saved[i][0];
      obj.scale.copy(saved[i][1]);
    });
    hidden.forEach((o, i) => (o.visible = wasVisible[i]));
    s.scene.background = s.background;
    s.renderer.setClearColor(0x000000, clear);
    s.renderer.shadowMap.autoUpdate = true;
    s.lastThumbs = performance.now();
  },

  stop() {
    const s = this.s;
    this.running = false;
    cancelAnimationFrame(this.raf);
    this.raf = 0;
    this.drag = null;
    $('charStage').classList.remove('ready');
    this.s = null;
    if (!s || s !== this.kept) return;
    s.resize.disconnect();
    // Closed, the kept preview holds only its scene: the drawing buffer, the post-processing
    // targets and the shadow map shrink to nothing (the shadow map is made again when drawn).
    s.renderer.setRenderTarget(null);
    s.renderer.setSize(1, 1);
    s.composer.setSize(1, 1);
    for (const light of s.lights) light.shadow.dispose();
    s.renderer.domElement.remove();
  },

  // A preview that failed to start: everything it made so far goes.
  discard() {
    const s = this.kept || this.s;
    this.stop();
    this.kept = null;
    if (!s) return;
    if (s.scene)
      s.scene.traverse((o) => {
        if (o.geometry) o.geometry.dispose();
      });
    for (const own of Object.values(s.own || {})) own.texture.dispose();
    if (s.atlasTex) s.atlasTex.dispose();
    for (const x of s.disposables) x.dispose();
    for (const pass of s.passes || []) pass.dispose();
    if (s.composer) s.composer.dispose();
    if (s.renderer) {
      s.renderer.dispose();
      s.renderer.forceContextLoss();
      s.renderer.domElement.remove();
    }
  },
};

function boxGeometry(from, size, growth, uv, T, pixels) {
  const data = boxGeometryData(from, size, growth, uv, T, pixels);
  const geo = new THREE.BufferGeometry();
  geo.setAttribute('position', new THREE.Float32BufferAttribute(data.positions, 3));
  geo.setAttribute('normal', new THREE.Float32BufferAttribute(data.normals, 3));
  geo.setAttribute('uv', new THREE.Float32BufferAttribute(data.uvs, 2));
  geo.setIndex(data.indices);
  return geo;
}

function markView(home) {
  $('charFront').classList.toggle('active', home === 0);
  $('charBack').classList.toggle('active', home !== 0);
}

function wireStage() {
  const stage = $('charStage');
  $('charFront').addEventListener('click', () => {
    preview.home = 0;
    preview.last = performance.now();
    markView(0);
  });
  $('charBack').addEventListener('click', () => {
    preview.home = Math.PI;
    preview.last = performance.now();
    markView(Math.PI);
  });
  $('charPose').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-p]');
    if (!b) return;
    preview.walkOn = b.dataset.p === 'walk';
    for (const x of $('charPose').querySelectorAll('button')) x.classList.toggle('active', x === b);
  });
  stage.addEventListener('pointerdown', (e) => {
    if (e.target.closest('.char-hud')) return;
    preview.drag = { x: e.clientX, az: preview.az };
    stage.setPointerCapture(e.pointerId);
    stage.classList.add('used');
  });
  stage.addEventListener('pointermove', (e) => {
    if (!preview.drag) return;
    preview.az = preview.home = preview.drag.az - (e.clientX - preview.drag.x) * 0.012;
    preview.last = performance.now();
  });
  const release = () => {
    if (!preview.drag) return;
    preview.drag = null;
    preview.last = performance.now();
  };
  stage.addEventListener('pointerup', release);
  stage.addEventListener('pointercancel', release);
  stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      preview.dist = wheelDist(preview.dist, e.deltaY);
      preview.last = performance.now();
      stage.classList.add('used');
    },
    { passive: false }
  );
  $('charModal').addEventListener('pointermove', (e) => {
    const r = stage.getBoundingClientRect();
    preview.look.x = clamp((e.clientX - (r.left + r.width / 2)) / window.innerWidth * 1.4, -1, 1);
    preview.look.y = clamp((r.top + 0.3 * r.height - e.clientY) / window.innerHeight * 1.6, -1, 1);
    preview.look.time = performance.now();
  });
  // The hint goes 5 s after each opening; the preview goes the moment the dialog is hidden.
  let hintTimer = 0;
  new MutationObserver(() => {
    const hidden = $('charModal').classList.contains('hidden');
    clearTimeout(hintTimer);
    if (hidden) {
      if (preview.running || preview.s) preview.stop();
      settleAsk(false);
    } else {
      stage.classList.remove('used', 'hint-gone');
      hintTimer = setTimeout(() => stage.classList.add('hint-gone'), 5000);
    }
  }).observe($('charModal'), { attributes: true, attributeFilter: ['class'] });
}

buildDialog();
wireDialog();

// For the benchmark and the browser tests: the preview's state, read-only use.
export const _internals = { st, preview, atlasInfo: () => atlasInfo, model: AccessoryModel };
