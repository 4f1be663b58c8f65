// Character editor (a script module). Uses the page-wide g, $, el and cleanErr of app.js.
// Outside text (account names, stored values) only ever reaches the page as text, and a stored
// base is only drawn when it is a PNG data address, so no outside image can taint the skin
// canvas. The 3D preview is a document of its own (preview.js), shown over the stage.
import { ACC, ACC_IDS, AccessoryModel, DEFAULT, PALETTE, REF_HEX, REGIONS, SLOTS, colorText, defaultSkin, pointerLook, recolour, regionMeans, toHex } from './character_model.js';

// The model's rules, for the browser tests that import this module.
export * from './character_model.js';

// ---- Editor state ----

const st = { acct: null, base: defaultSkin(), baseUrl: null, variant: 'classic', colors: {}, acc: {}, pick: {}, active: 'hair' };
// Each accessory's own colour in the atlas, as the preview measured it: the colour inputs' value
// while none is chosen (REF_HEX until it arrives). The page never decodes the atlas itself.
let refHex = null;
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

// The editor's state changed: the controls, the preview and the stored state follow.
function change() {
  refresh();
  preview.send();
  persist();
}

// ---- Dialog ----

function buildDialog() {
  const box = $('charModal').querySelector('.modal-box');
  box.replaceChildren();
  const variants = el(
    'div',
    { id: 'charVariant', class: 'seg', title: 'Модель рук' },
    ...[['classic', 'Обычные руки'], ['slim', 'Тонкие']].map(([value, text], i) => el('button', { type: 'button', 'data-v': value, class: i === 0 ? 'active' : null, text }))
  );
  const stage = el('div', { id: 'charStage', class: 'char-stage' });
  const right = el(
    'div',
    { class: 'char-right' },
    el(
      'div',
      { class: 'row' },
      el('button', { id: 'charOpen', class: 'btn', type: 'button', text: 'Загрузить PNG' }),
      el('button', { id: 'charFetch', class: 'btn', type: 'button', text: 'Скин аккаунта' }),
      variants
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
    card.querySelector('.acc-color').value = chosen || (refHex && refHex[id]) || REF_HEX[id];
    const pic = card.querySelector('.acc-pic');
    if (thumbs[id]) pic.src = thumbs[id].url;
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
  if (seq !== openSeq || $('charModal').classList.contains('hidden')) return;
  buildControls();
  refresh();
  showPreview();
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
  // The preview's view would lie over the question: the class change lets it go undrawn, with
  // its state kept, until the answer.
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

// ---- 3D preview ----
// preview.html draws in a view of its own over the stage, made at each opening and ended at
// each close: WebKit keeps what a page's WebGL used (the driver's state, compiled shaders, the
// engine's caches) for the life of the process that drew it, so the preview gets a process that
// ends with it. The stage here only holds its place.

const channel = new BroadcastChannel('zelto-preview');
const thumbs = {}; // id -> { colour, url }: the accessory pictures, kept for the next opening
const preview = {
  on: false, // asked for: the editor shows its stage and no question covers it
  placed: null, // the rectangle last given to the window
  send() {
    if (this.on) channel.postMessage(previewState());
  },
};

function previewState() {
  const have = {};
  for (const [id, t] of Object.entries(thumbs)) have[id] = t.colour;
  return {
    type: 'state',
    variant: st.variant,
    skin: finalSkin(),
    acc: st.acc,
    have,
    theme: document.documentElement.getAttribute('data-theme'),
    view: { w: window.innerWidth, h: window.innerHeight },
    frame: preview.placed && preview.placed.visible.width > 0 ? frameOf(preview.placed) : null,
  };
}

// Another layer lies over the editor: the editor's own question, or a dialog stacked above it
// (a higher z-index, or the same one later in the page).
function covered() {
  if (!$('charConfirm').classList.contains('hidden')) return true;
  const me = $('charModal');
  const z = (n) => Number.parseInt(getComputedStyle(n).zIndex, 10) || 0;
  const mine = z(me);
  for (const m of document.querySelectorAll('.modal')) {
    if (m === me || m.classList.contains('hidden') || m.getClientRects().length === 0) continue;
    const theirs = z(m);
    if (theirs > mine || (theirs === mine && me.compareDocumentPosition(m) & Node.DOCUMENT_POSITION_FOLLOWING)) return true;
  }
  return false;
}

// The part of the stage the player sees: inside the window and every box that clips it (the
// dialog scrolls); nothing while another layer covers the editor.
function seenPart(r) {
  let left = Math.max(r.left, 0);
  let top = Math.max(r.top, 0);
  let right = Math.min(r.right, window.innerWidth);
  let bottom = Math.min(r.bottom, window.innerHeight);
  for (let n = $('charStage').parentElement; n && n !== document.body; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
    const b = n.getBoundingClientRect();
    const x = b.left + n.clientLeft;
    const y = b.top + n.clientTop;
    left = Math.max(left, x);
    top = Math.max(top, y);
    right = Math.min(right, x + n.clientWidth);
    bottom = Math.min(bottom, y + n.clientHeight);
  }
  if (covered() || right - left < 1 || bottom - top < 1) return { x: r.left, y: r.top, width: 0, height: 0 };
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// Gives the window the stage's rectangle and its seen part whenever they differ from the last
// ones given. The view keeps the stage's whole size; the window draws only the seen part.
function placePreview() {
  if (!preview.on) return;
  const r = $('charStage').getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return;
  const rect = { x: r.left, y: r.top, width: r.width, height: r.height, visible: seenPart(r) };
  const last = preview.placed;
  const same = (a, b) => ['x', 'y', 'width', 'height'].every((k) => Math.abs(a[k] - b[k]) < 0.5);
  if (last && same(last, rect) && same(last.visible, rect.visible)) return;
  preview.placed = rect;
  g.showPreview(rect);
  if (rect.visible.width > 0) channel.postMessage({ type: 'frame', ...frameOf(rect) });
}

// Where the whole stage lies in the preview's view, which covers only its seen part.
const frameOf = (rect) => ({ x: rect.x - rect.visible.x, y: rect.y - rect.visible.y, w: rect.width, h: rect.height });

// A layer opening or closing anywhere (a dialog over the editor, its own question) decides
// whether the view is drawn: watched only while it is shown, not on every change of the page.
const layerWatch = [new MutationObserver(() => placePreview()), new MutationObserver(() => placePreview())];
function watchLayers(on) {
  layerWatch.forEach((o) => o.disconnect());
  if (!on) return;
  layerWatch[0].observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class', 'hidden'] });
  layerWatch[1].observe(document.body, { childList: true });
}

function showPreview() {
  if (preview.on) return;
  preview.on = true;
  preview.placed = null;
  $('charStage').classList.remove('ready');
  watchLayers(true);
  placePreview();
}

function hidePreview() {
  if (!preview.on) return;
  preview.on = false;
  preview.placed = null;
  $('charStage').classList.remove('ready');
  watchLayers(false);
  g.hidePreview();
}

channel.onmessage = (e) => {
  const m = e.data;
  if (!preview.on || !m || typeof m !== 'object') return;
  if (m.type === 'hello') {
    channel.postMessage(previewState());
  } else if (m.type === 'atlas' && m.ref && typeof m.ref === 'object') {
    refHex = Object.fromEntries(ACC_IDS.map((id) => [id, colorText(m.ref[id])]));
    refresh();
  } else if (m.type === 'ready') {
    $('charStage').classList.add('ready');
  } else if (m.type === 'thumbs' && m.pics && typeof m.pics === 'object') {
    for (const id of ACC_IDS) {
      const p = m.pics[id];
      // Only a PNG data address the preview drew becomes a card picture.
      if (p && typeof p.url === 'string' && p.url.startsWith('data:image/png')) thumbs[id] = { colour: colorText(p.colour), url: p.url };
    }
    refresh();
  } else if (m.type === 'error') {
    msg('3D-просмотр недоступен: ' + String(m.text), 'err');
  }
};

function wireStage() {
  const stage = $('charStage');
  const box = $('charModal').querySelector('.char-box');
  // The stage moves with the dialog: its size, the window's, a scroll of the dialog.
  const moved = () => placePreview();
  new ResizeObserver(moved).observe(box);
  window.addEventListener('resize', moved);
  box.addEventListener('scroll', moved, { passive: true });
  // The head follows the pointer over the rest of the editor too.
  let lookAt = 0;
  $('charModal').addEventListener('pointermove', (e) => {
    if (!preview.on || e.timeStamp - lookAt < 30) return;
    lookAt = e.timeStamp;
    const r = stage.getBoundingClientRect();
    const at = pointerLook(e.clientX - (r.left + r.width / 2), r.top + 0.3 * r.height - e.clientY, window.innerWidth, window.innerHeight);
    channel.postMessage({ type: 'look', ...at });
  });
  // The preview goes the moment the dialog is hidden.
  new MutationObserver(() => {
    if (!$('charModal').classList.contains('hidden')) return;
    hidePreview();
    settleAsk(false);
  }).observe($('charModal'), { attributes: true, attributeFilter: ['class'] });
}

buildDialog();
wireDialog();

// For the benchmark and the browser tests: the editor's state, read-only use.
export const _internals = { st, thumbs, preview, refHex: () => refHex, model: AccessoryModel };
