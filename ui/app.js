// Main page script: page-wide names, window controls, dialogs, theme, settings, update pill and
// the start-up sequence. Every handler is attached here (the page's policy forbids inline ones),
// and outside text only ever reaches the page as text: through `el` or textContent.
'use strict';

// The bridge object the back end injects before any page script runs.
const g = window.zelto;
const $ = (id) => document.getElementById(id);

// The one element-building helper: attributes and text only, never markup and never an inline
// handler, so nothing from outside can turn into code.
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (/^on/i.test(key)) throw new Error('inline handlers are not allowed: ' + key);
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

let packs = [];
let settings = {};

function setStatus(text, kind) {
  const status = $('status');
  status.textContent = text === null || text === undefined ? '' : String(text);
  status.className = 'status ' + (kind || '');
}

function cleanErr(e) {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// ---- Dialogs ----

const openModal = (id) => $(id).classList.remove('hidden');
const closeModal = (modal) => modal.classList.add('hidden');

function wireDialogs() {
  document.addEventListener('click', (e) => {
    const button = e.target.closest('.close-modal');
    if (button) {
      const modal = button.closest('.modal');
      if (modal) closeModal(modal);
    }
  });
  // Only a press on the backdrop itself closes: a drag that starts inside the box and ends
  // outside it is not a press on the backdrop.
  for (const modal of document.querySelectorAll('.modal')) {
    modal.addEventListener('mousedown', (e) => {
      if (e.target === modal) closeModal(modal);
    });
  }
}

// ---- Window controls and outside links ----

function wireWindow() {
  $('minBtn').addEventListener('click', () => g.minimize());
  $('closeBtn').addEventListener('click', () => g.close());
  // Outside pages open in the system browser; the view itself never leaves the page.
  document.addEventListener('click', (e) => {
    const link = e.target.closest('[data-href]');
    if (!link) return;
    e.preventDefault();
    g.openExternal(link.getAttribute('data-href')).catch((err) => setStatus(cleanErr(err), 'err'));
  });
}

// ---- Theme ----

function applyTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme === 'light' ? 'light' : 'dark');
}

// ---- Settings dialog ----

const TEXT_FIELDS = ['gameDir', 'javaPath', 'width', 'height', 'jvmArgs', 'manifestUrl', 'curseforgeApiKey', 'channel'];
const CHECKS = ['fullscreen', 'closeOnLaunch', 'backupWorlds', 'minimizeToTray'];
// A change of any of these changes what the page lists, so the page starts again.
const RELOAD_KEYS = ['manifestUrl', 'curseforgeApiKey', 'channel'];

const fieldText = (value) => (value === null || value === undefined ? '' : String(value));

function drawMemory() {
  $('memVal').textContent = (Number($('memory').value) / 1024).toFixed(1) + ' ГБ';
}

function settingsError(text) {
  $('settingsError').textContent = text || '';
}

function openSettings() {
  for (const key of TEXT_FIELDS) $(key).value = fieldText(settings[key]);
  $('theme').value = settings.theme || 'dark';
  $('uiScale').value = settings.uiScale === null || settings.uiScale === undefined ? '1' : String(settings.uiScale);
  for (const key of CHECKS) $(key).checked = settings[key] === true;
  $('memory').value = fieldText(settings.memoryMb);
  drawMemory();
  settingsError('');
  openModal('settingsModal');
}

function numberField(id) {
  const text = $(id).value.trim();
  return text === '' ? 0 : Number(text);
}

function settingsPatch() {
  const text = (id) => $(id).value.trim();
  return {
    memoryMb: Number($('memory').value),
    gameDir: text('gameDir'),
    javaPath: text('javaPath'),
    width: numberField('width'),
    height: numberField('height'),
    jvmArgs: text('jvmArgs'),
    manifestUrl: text('manifestUrl'),
    curseforgeApiKey: text('curseforgeApiKey'),
    channel: text('channel'),
    theme: text('theme'),
    uiScale: numberField('uiScale'),
    fullscreen: $('fullscreen').checked,
    closeOnLaunch: $('closeOnLaunch').checked,
    backupWorlds: $('backupWorlds').checked,
    minimizeToTray: $('minimizeToTray').checked,
  };
}

function saveSettings() {
  const patch = settingsPatch();
  const reload = RELOAD_KEYS.some((key) => patch[key] !== settings[key]);
  settingsError('');
  g.setSettings(patch).then(
    (answer) => {
      settings = answer || {};
      closeModal($('settingsModal'));
      if (reload) location.reload();
    },
    (err) => settingsError(cleanErr(err))
  );
  // The palette follows the choice at once, whatever the answer.
  applyTheme($('theme').value);
}

function pickInto(id, pick) {
  pick().then(
    (path) => {
      if (path) $(id).value = String(path);
    },
    (err) => settingsError(cleanErr(err))
  );
}

function wireSettings() {
  $('settingsBtn').addEventListener('click', openSettings);
  $('memory').addEventListener('input', drawMemory);
  $('pickDir').addEventListener('click', () => pickInto('gameDir', () => g.pickFolder()));
  $('pickJava').addEventListener('click', () => pickInto('javaPath', () => g.pickFile()));
  $('saveSettings').addEventListener('click', saveSettings);
  $('checkUpdateBtn').addEventListener('click', () => {
    g.checkUpdate().catch((err) => settingsError(cleanErr(err)));
  });
}

// ---- Update pill ----

function updateLook(state) {
  const version = fieldText(state.version);
  switch (state.status) {
    case 'idle':
      return { text: '', check: true };
    case 'checking':
      return { text: 'проверяем обновления…', check: false };
    case 'latest':
      return { text: 'это последняя версия', check: true };
    case 'available':
      return { button: 'Обновить до ' + version, text: 'доступна версия ' + version, check: true };
    case 'downloading': {
      const percent = Math.floor(Number(state.percent) || 0);
      return { button: 'Скачиваем обновление… ' + percent + '%', disabled: true, text: 'скачиваем обновление…', check: false };
    }
    case 'ready':
      return { button: 'Перезапустить и обновить', ready: true, text: 'версия ' + version + ' готова к установке', check: false };
    case 'error':
      return { text: 'не удалось проверить: ' + fieldText(state.error), check: true };
    default:
      return { text: '', check: true };
  }
}

function renderUpdate(state) {
  state = state && typeof state === 'object' ? state : {};
  const look = updateLook(state);
  const button = $('updateBtn');
  button.textContent = look.button || '';
  button.classList.toggle('hidden', !look.button);
  button.classList.toggle('ready', !!look.ready);
  button.disabled = !!look.disabled;
  if (look.ready) button.title = 'Лаунчер закроется и откроется уже новой версией';
  else button.removeAttribute('title');
  $('updateText').textContent = look.text;
  $('checkUpdateBtn').disabled = !look.check;
  $('appVersion').textContent = fieldText(state.current);
}

function wireUpdate() {
  // The state may have moved on since it was drawn: ask afresh before acting.
  $('updateBtn').addEventListener('click', () => {
    g.updateState()
      .then((state) => {
        const status = state && state.status;
        if (status === 'available') return g.downloadUpdate();
        if (status === 'ready') return g.installUpdate();
        return null;
      })
      .catch((err) => setStatus(cleanErr(err), 'err'));
  });
}

// ---- Account chip ----

const HEADS = 'https://mc-heads.net';

function renderAccounts(answer) {
  const list = answer ? Promise.resolve(answer) : g.accounts();
  return list.then((state) => {
    const accounts = state && Array.isArray(state.accounts) ? state.accounts : [];
    const selected = accounts.find((a) => a && a.id === state.selected) || null;
    $('accName').textContent = selected ? fieldText(selected.name) : 'Войти';
    const avatar = $('accAvatar');
    avatar.replaceChildren();
    if (selected && selected.uuid) {
      const img = el('img', { alt: '', src: HEADS + '/avatar/' + encodeURIComponent(String(selected.uuid)) + '/52' });
      img.addEventListener('error', () => img.remove());
      avatar.append(img);
    }
    return state;
  });
}

// ---- Sidebar pack list ----

const GROUPS = [
  ['zelto', 'Сборки Zelto'],
  ['imported', 'Добавленные'],
  ['custom', 'Мои сборки'],
];
const LOADER_NAMES = { forge: 'Forge', neoforge: 'NeoForge', fabric: 'Fabric', quilt: 'Quilt', vanilla: 'Без модов' };

function packIcon(pack) {
  const icon = el('div', { class: 'pack-icon' });
  const letter = fieldText(pack.name).trim().charAt(0).toUpperCase();
  if (pack.icon) {
    const img = el('img', { alt: '', src: String(pack.icon) });
    img.addEventListener('error', () => icon.replaceChildren(letter));
    icon.append(img);
  } else {
    icon.append(letter);
  }
  return icon;
}

function packRow(pack) {
  if (pack.id === '__zelto_error') return el('div', { class: 'error pad small', text: fieldText(pack.error) });
  const sub = fieldText(pack.minecraft) + ' ' + (LOADER_NAMES[pack.loader && pack.loader.type] || '');
  return el(
    'div',
    { class: 'pack-item', 'data-id': fieldText(pack.id) },
    packIcon(pack),
    el('div', { class: 'pack-text' }, el('div', { class: 'pack-title', text: fieldText(pack.name) }), el('div', { class: 'pack-sub', text: sub.trim() }))
  );
}

function drawPackList() {
  const rows = [];
  for (const [group, title] of GROUPS) {
    const members = packs.filter((p) => p && p.group === group);
    if (!members.length) continue;
    const heading = group === 'zelto' && settings.channel === 'dev' ? title + ' · тестовый канал' : title;
    rows.push(el('div', { class: 'group-title', text: heading }), ...members.map(packRow));
  }
  $('packList').replaceChildren(...(rows.length ? rows : [el('div', { class: 'empty-note', text: 'Сборок пока нет' })]));
}

function loadPacks(selectId) {
  return g.packs().then(
    (list) => {
      packs = Array.isArray(list) ? list : [];
      drawPackList();
    },
    (err) => {
      $('packList').replaceChildren(el('div', { class: 'error pad' }, 'Не удалось загрузить список сборок:', el('br'), cleanErr(err)));
    }
  );
}

// ---- Start-up ----

wireWindow();
wireDialogs();
wireSettings();
wireUpdate();

// Each step needs the one before it; a rejected step ends the chain where it failed.
g.getSettings()
  .then((answer) => {
    settings = answer || {};
    return renderAccounts();
  })
  .then(() => loadPacks())
  .catch((err) => setStatus(cleanErr(err), 'err'));

g.onUpdate(renderUpdate);
g.updateState().then(renderUpdate, () => renderUpdate({ status: 'idle' }));
