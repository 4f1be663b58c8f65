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

// A rejected command whose text belongs in the status line.
const showError = (err) => setStatus(cleanErr(err), 'err');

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
    g.openExternal(link.getAttribute('data-href')).catch(showError);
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
      .catch(showError);
  });
}

// ---- Accounts ----

const HEADS = 'https://mc-heads.net';
const headAddress = (uuid, kind, size) => HEADS + '/' + kind + '/' + encodeURIComponent(fieldText(uuid)) + '/' + size;

// A head that cannot load (offline) leaves its square empty instead of a broken picture.
function headImage(uuid) {
  const src = pictureAddress(headAddress(uuid, 'avatar', 52));
  if (!uuid || !src) return null;
  const img = el('img', { alt: '', src });
  img.addEventListener('error', () => img.remove());
  return img;
}

function accountRow(account, selected) {
  const remove = el('button', { class: 'x', type: 'button', title: 'Удалить', text: '✕' });
  const row = el(
    'div',
    { class: 'account' + (selected ? ' active' : ''), 'data-id': fieldText(account.id) },
    el('span', { class: 'avatar' }, headImage(account.uuid)),
    el('div', { class: 'grow' }, el('div', { class: 'name', text: fieldText(account.name) }), el('div', { class: 'type', text: account.type === 'microsoft' ? 'Microsoft' : 'Офлайн' })),
    remove
  );
  const act = (call) => call.then(accountsChanged, (err) => accountError(cleanErr(err)));
  row.addEventListener('click', (e) => act(e.target.closest('.x') ? g.removeAccount(account.id) : g.selectAccount(account.id)));
  return row;
}

function accountError(text, kind) {
  const line = $('accError');
  line.textContent = text || '';
  line.className = 'status ' + (text ? kind || 'error' : '');
}

// A step that went through: an old refusal no longer holds.
function accountsChanged(answer) {
  accountError('');
  return renderAccounts(answer);
}

function renderAccounts(answer) {
  const list = answer ? Promise.resolve(answer) : g.accounts();
  return list.then((state) => {
    const accounts = state && Array.isArray(state.accounts) ? state.accounts.filter((a) => a && typeof a === 'object') : [];
    const selected = accounts.find((a) => a.id === state.selected) || null;
    $('accName').textContent = selected ? fieldText(selected.name) : 'Войти';
    $('accAvatar').replaceChildren(...[selected && headImage(selected.uuid)].filter(Boolean));
    $('accountList').replaceChildren(
      ...(accounts.length ? accounts.map((a) => accountRow(a, a === selected)) : [el('div', { class: 'empty-note', text: 'Нет аккаунтов' })])
    );
    if (current) updatePlay(packState);
    return state;
  });
}

function openAccounts() {
  accountError('');
  openModal('accountModal');
  if (typeof renderSkin === 'function') renderSkin();
}

// ---- Outside pictures ----

// The only road for an outside picture address into `src` or CSS: https: and data:image/
// addresses only (nothing that could reach the program's own origin or run anything).
function pictureAddress(address) {
  if (typeof address !== 'string') return null;
  const a = address.trim();
  return /^https:\/\/[^\s]/i.test(a) || /^data:image\//i.test(a) ? a : null;
}

// A screenshot address of the program's own picture route, as the back end writes it, made
// relative so it loads from whatever origin the page has. Nothing else passes.
const SHOT_ROOTS = ['zelto://app/shot/', location.origin + '/shot/'];
function shotAddress(address) {
  if (typeof address !== 'string') return null;
  const root = SHOT_ROOTS.find((r) => address.startsWith(r));
  const rest = root ? address.slice(root.length) : '';
  return rest && !/[\s\\]|(^|\/)\.\.?(\/|$)/.test(rest) ? '/shot/' + rest : null;
}

// An address that passed one of the checks above as a CSS value: quoted, with every quote,
// backslash and control character written as a CSS escape, so no address can close the url()
// and add its own rules.
function cssUrl(address) {
  if (!address) return 'none';
  return 'url("' + address.replace(/[\\"'\x00-\x1f\x7f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
}

const cssPicture = (address) => cssUrl(pictureAddress(address));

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
  const src = pictureAddress(pack.icon);
  if (src) {
    const img = el('img', { alt: '', src });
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
  listAsked = true;
  return g.packs().then(
    (list) => {
      packs = Array.isArray(list) ? list.filter((p) => p && typeof p === 'object') : [];
      drawPackList();
      const listed = (id) => id !== undefined && id !== null && id !== '__zelto_error' && packs.some((p) => p.id === id && GROUPS.some(([gr]) => gr === p.group));
      const first = packs.find((p) => listed(p.id));
      const open = [selectId, settings.lastPack, first && first.id].find(listed);
      if (open !== undefined) selectPack(open);
    },
    (err) => {
      $('packList').replaceChildren(el('div', { class: 'error pad' }, 'Не удалось загрузить список сборок:', el('br'), cleanErr(err)));
    }
  );
}

// ---- Pack page ----

const SOURCE_CHIPS = { curseforge: 'CurseForge', modrinth: 'Modrinth', custom: 'Своя сборка' };

let current = null; // the open pack
let running = false; // an install, launch or repair is under way, or the game runs
let inGame = false;
let checkToken = 0;
// An "open-pack" that comes before the start-up chain has asked for the list waits for it.
let listAsked = false;
let pendingOpen;
let packState = null; // the open pack's last "packs:state" answer

// The answer of `call`, asked for `pack`, handed on only while that pack is still the open one.
// An answer that comes after another pack was opened is dropped (the promise never settles), so
// nothing drawn from it, and no button on it, can act on a pack other than the one shown.
function packAnswer(pack, call) {
  return new Promise((resolve, reject) => {
    call.then(
      (value) => current === pack && resolve(value),
      (err) => current === pack && reject(err)
    );
  });
}

function loaderText(loader) {
  if (!loader || typeof loader !== 'object' || !loader.type) return '';
  const name = LOADER_NAMES[loader.type] || fieldText(loader.type);
  return loader.version ? name + ' ' + fieldText(loader.version) : name;
}

// "0.3.10" is newer than "0.3.9": pieces compared as numbers, anything else counts as 0.
function versionLess(a, b) {
  const pa = fieldText(a).split(/[.-]/);
  const pb = fieldText(b).split(/[.-]/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number(pa[i]) || 0;
    const y = Number(pb[i]) || 0;
    if (x !== y) return x < y;
  }
  return false;
}

const versionsOf = (pack) => (pack && Array.isArray(pack.versions) ? pack.versions.filter((v) => v && typeof v === 'object') : []);
const installedOf = (state) => (state && state.version !== undefined && state.version !== null ? fieldText(state.version) : null);

function shortDate(date) {
  if (date === undefined || date === null || date === '') return '';
  const d = new Date(typeof date === 'number' ? date : String(date));
  return isNaN(d.getTime()) ? '' : d.toLocaleDateString('ru-RU');
}

function drawChangelog() {
  const chosen = versionsOf(current).find((v) => fieldText(v.version) === $('versionSelect').value);
  let text = '—';
  if (chosen && chosen.changelog) text = fieldText(chosen.changelog);
  else if (chosen && shortDate(chosen.date)) text = 'Версия от ' + shortDate(chosen.date);
  $('changelog').textContent = text;
}

function markActive(id) {
  for (const row of $('packList').querySelectorAll('.pack-item')) row.classList.toggle('active', row.dataset.id === id);
}

// The tabs' lists of the pack left: their buttons act on that pack, so none may stay under
// another pack's name while its own lists are asked.
const PACK_LISTS = ['worldList', 'shotGrid', 'modList', 'userMods', 'assetInstalled', 'assetList'];

function selectPack(id) {
  const pack = packs.find((p) => p.id === id && p.id !== '__zelto_error');
  if (!pack) return;
  if (current !== pack) {
    for (const list of PACK_LISTS) listNote(list, 'Загружаем…');
    $('modUpdates').classList.add('hidden');
    $('modsTarget').textContent = '';
  }
  current = pack;
  if (shownView() === 'packSearchView') showView('packView');
  markActive(pack.id);
  settings.lastPack = pack.id;
  g.setSettings({ lastPack: pack.id }).catch(() => {});

  $('packName').textContent = fieldText(pack.name);
  $('packDesc').textContent = fieldText(pack.description);
  $('heroBg').style.backgroundImage = cssPicture(pack.banner);
  $('heroBg').classList.remove('from-shot');
  const chips = [
    pack.minecraft ? 'Minecraft ' + fieldText(pack.minecraft) : '',
    loaderText(pack.loader),
    SOURCE_CHIPS[pack.source] || '',
    pack.author ? 'от ' + fieldText(pack.author) : '',
    ...(Array.isArray(pack.tags) ? pack.tags.map(fieldText) : []),
  ].filter(Boolean);
  $('packChips').replaceChildren(...chips.map((text) => el('span', { class: 'chip', text })));

  const versions = versionsOf(pack);
  $('removePackBtn').classList.toggle('hidden', pack.group === 'zelto');
  $('optionalBtn').classList.toggle('hidden', !hasOptional(versions[0]));
  const custom = pack.source === 'custom';
  $('versionSelect').closest('.field').classList.toggle('hidden', custom);
  $('changelogCard').classList.toggle('hidden', custom);

  // Drawn at once without the installed mark, so no version of the pack opened before stays.
  fillVersions(pack, null);
  packAnswer(pack, g.packState(pack.id)).then(
    (state) => {
      const installed = installedOf(state);
      fillVersions(pack, installed);
      writePackStatus(pack, installed);
      packOpened(pack, state);
    },
    (err) => {
      setStatus(cleanErr(err), 'err');
      packOpened(pack, null);
    }
  );
}

// What follows the pack's state: the button, the cards, and the tab that is shown.
function packOpened(pack, state) {
  updatePlay(state);
  if (typeof onPackSelected === 'function') onPackSelected(pack, state);
  const load = tabLoaders[shownView()];
  if (load) load();
  // Another pack's page may be taller or shorter: its Play row stays above the open drawer.
  if (drawerOpen()) keepPanelInView();
}

function fillVersions(pack, installed) {
  const versions = versionsOf(pack);
  $('versionSelect').replaceChildren(
    ...versions.map((v, i) => {
      const value = fieldText(v.version);
      const label = value + (i === 0 ? ' (последняя)' : '') + (installed !== null && value === installed ? ' · установлена' : '');
      return el('option', { value, text: label });
    })
  );
  $('versionSelect').selectedIndex = versions.length ? 0 : -1;
  drawChangelog();
}

// The status line for a freshly opened pack: the first rule that applies.
function writePackStatus(pack, installed) {
  const versions = versionsOf(pack);
  const newest = versions.length ? fieldText(versions[0].version) : null;
  const custom = pack.source === 'custom';
  if (pack.error) return setStatus(fieldText(pack.error), 'err');
  if (custom && pack.portedFrom && installed === null) return setStatus('Сборка перенесена — нажмите «Установить», чтобы скачать Minecraft и загрузчик');
  if (custom && installed !== null) return setStatus('Сборка готова. Моды добавляются во вкладке «Моды»');
  if (custom) return setStatus('Добавьте моды во вкладке «Моды» и нажмите «Установить»');
  if (installed === null) return setStatus('Не установлена — нажмите «Установить»');
  if (pack.minVersion && versionLess(installed, pack.minVersion))
    return setStatus(`Версия ${installed} устарела: для сервера нужна ${fieldText(pack.minVersion)} или новее — нажмите «Обновить»`, 'err');
  if (newest !== null && installed !== newest && versionLess(newest, installed))
    return setStatus(`Установлена версия ${installed} из другого канала, здесь последняя — ${newest}`);
  if (newest !== null && installed !== newest) return setStatus(`Доступно обновление: ${installed} → ${newest}`, 'ok');
  return checkFiles(pack, installed);
}

// Only the newest check of the open pack writes, and never while something runs.
function checkFiles(pack, version) {
  const token = ++checkToken;
  setStatus(`Версия ${version} · проверяем файлы…`);
  packAnswer(pack, g.checkFiles(pack.id, version)).then(
    (answer) => {
      if (token !== checkToken || running || answer === null || answer === undefined) return;
      const count = Number(answer.count) || 0;
      if (count === 0) return setStatus(`Версия ${version} · все файлы на месте — можно играть`, 'ok');
      const mb = ((Number(answer.bytes) || 0) / 1048576).toFixed(1);
      setStatus(`Нужно скачать файлов: ${count} (${mb} МБ) — нажмите «Играть», лаунчер их докачает`);
    },
    (err) => {
      if (token !== checkToken) return;
      setStatus(`Версия ${version} · не удалось проверить файлы: ${cleanErr(err)}`, 'err');
    }
  );
}

// The pack's own buttons and links: without an open pack they have nothing to act on.
const PACK_CONTROLS = ['folderBtn', 'logBtn', 'optionalBtn', 'packSettingsBtn', 'bugBtn', 'shortcutBtn', 'exportBtn'];

function updatePlay(state) {
  const play = $('playBtn');
  for (const id of PACK_CONTROLS) $(id).disabled = !current;
  if (!current) {
    play.disabled = true;
    play.classList.remove('busy');
    $('repairBtn').disabled = $('joinServerBtn').disabled = true;
    // «Лог» is off now: an open drawer would stay over the page with no way to close it.
    $('logDrawer').classList.add('hidden');
    return;
  }
  if (state === undefined) {
    const pack = current;
    packAnswer(pack, g.packState(pack.id)).then(updatePlay, () => {});
    return;
  }
  packState = state;
  const installed = installedOf(state);
  play.disabled = running || versionsOf(current).length === 0;
  play.classList.toggle('busy', running);
  $('joinServerBtn').disabled = play.disabled;
  $('stopBtn').classList.toggle('hidden', !inGame);
  play.closest('.play-row').classList.toggle('in-game', inGame);
  $('repairBtn').disabled = running || installed === null || current.source === 'custom';
  let label = 'Играть';
  if (running) label = inGame ? 'В игре' : 'Установка…';
  else if (installed === null) label = 'Установить';
  else if (installed !== $('versionSelect').value) label = 'Обновить';
  play.textContent = label;
}

function wirePackPage() {
  $('packList').addEventListener('click', (e) => {
    const row = e.target.closest('.pack-item');
    if (row) selectPack(row.dataset.id);
  });
  $('versionSelect').addEventListener('change', () => {
    drawChangelog();
    updatePlay(packState);
  });
}

// ---- Main views ----

// Loaders of the tabs whose content follows the open pack; each page part adds its own.
const tabLoaders = {};

function shownView() {
  const view = [...document.querySelectorAll('#main > .view')].find((v) => !v.classList.contains('hidden'));
  return view ? view.id : 'packView';
}

function showView(view) {
  $('packTabs').classList.toggle('hidden', view === 'packSearchView');
  for (const section of document.querySelectorAll('#main > .view')) section.classList.toggle('hidden', section.id !== view);
  for (const tab of document.querySelectorAll('#packTabs .tab')) tab.classList.toggle('active', tab.dataset.view === view);
  $('findPackBtn').classList.toggle('active-side', view === 'packSearchView');
  if (view === 'packSearchView') markActive(null);
  else if (current) markActive(current.id);
  // «Лог» lives on the pack page: the drawer leaves with it, so it never lies over another
  // view's list with nothing there to close it.
  if (view !== 'packView') $('logDrawer').classList.add('hidden');
  else if (drawerOpen()) keepPanelInView();
}

function wireTabs() {
  $('packTabs').addEventListener('click', (e) => {
    const tab = e.target.closest('.tab');
    if (!tab) return;
    showView(tab.dataset.view);
    const load = tabLoaders[tab.dataset.view];
    if (load) load();
  });
}

// ---- Play ----

// The pack whose game was started last: the crash dialog and its fixes belong to it, whatever
// pack is open when the game ends.
let launched = null;
let crashPack = null;
let starting = false; // the account and optional checks of a Play press are under way

const gb = (bytes) => ((Number(bytes) || 0) / 1073741824).toFixed(1);
const gbOfMb = (mb) => ((Number(mb) || 0) / 1024).toFixed(1);

function selectedVersion(pack) {
  const versions = versionsOf(pack);
  return versions.find((v) => fieldText(v.version) === $('versionSelect').value) || versions[0] || null;
}

const optionalGroups = (version) => (version && Array.isArray(version.optional) ? version.optional.map(fieldText).filter(Boolean) : []);

// An empty profile object offers nothing to choose, so it counts as no profiles.
function profilesOf(version) {
  const p = version && version.profiles;
  return p && typeof p === 'object' && !Array.isArray(p) && Object.keys(p).length ? p : null;
}

function hasOptional(version) {
  return optionalGroups(version).length > 0 || profilesOf(version) !== null;
}

function choiceMissing(version, choice) {
  const stored = choice && typeof choice === 'object' ? choice : {};
  if (optionalGroups(version).some((name) => !Object.prototype.hasOwnProperty.call(stored, name))) return true;
  return profilesOf(version) !== null && !stored.__profile;
}

async function startGame(server) {
  const pack = current;
  if (!pack || running || starting) return;
  starting = true;
  try {
    const version = selectedVersion(pack);
    const accounts = await g.accounts();
    const list = accounts && Array.isArray(accounts.accounts) ? accounts.accounts : [];
    if (!list.some((a) => a && a.id === accounts.selected)) {
      openAccounts();
      return;
    }
    if (hasOptional(version)) {
      const choice = await g.optional(pack.id);
      if (choiceMissing(version, choice) && (await askOptional(pack, version)) !== true) return;
    }
    // A press whose checks outlived its pack starts nothing under another one's name. (The press
    // must end here, so its answers cannot go through packAnswer, which would leave it waiting.)
    if (current !== pack) return;
    await launch(pack, version, server);
  } catch (err) {
    setStatus(cleanErr(err), 'err');
  } finally {
    starting = false;
  }
}

async function launch(pack, version, server) {
  running = true;
  updatePlay(packState);
  setStatus('');
  clearLog();
  const [memory, own] = await Promise.all([g.sysMemory(), g.packSettings(pack.id)]).catch(() => [null, null]);
  const ownMb = own && own.own && Number(own.own.memoryMb);
  const wanted = ownMb || (own && own.global && Number(own.global.memoryMb)) || 0;
  const free = memory ? Number(memory.free) || 0 : 0;
  if (memory && wanted && free / 1048576 < wanted)
    setStatus(`Свободно ${gb(free)} ГБ памяти, а игре выделено ${gbOfMb(wanted)}. Закройте браузер и другие программы, иначе игра может тормозить.`, 'err');
  launched = pack;
  const args = { packId: pack.id, version: version ? fieldText(version.version) : '' };
  if (server !== undefined) args.server = server;
  g.play(args.packId, args.version, args.server).catch((err) => {
    if (launched === pack) launched = null;
    running = false;
    $('progress').classList.add('hidden');
    setStatus(cleanErr(err), 'err');
    updatePlay();
  });
}

// ---- Optional-mods dialog ----

let optionalAnswer = null; // resolves the open dialog's promise; a backdrop close never does

function optionalRow(type, name, value, checked, label) {
  return el('label', { class: 'check' }, el('input', { type, name, value, checked }), label);
}

function profileChoice(key, profile, recommended, selected) {
  const mods = profile && Array.isArray(profile.mods) ? profile.mods.map(fieldText) : [];
  const label = el('span', {}, fieldText(profile && profile.name) || key, recommended ? el('span', { class: 'chip rec', text: 'рекомендуем' }) : null);
  // Only a list of mods folds open; a profile that turns nothing off says so in a plain line.
  const off = mods.length
    ? el('details', { class: 'profile-mods' }, el('summary', { text: `Будет выключено модов: ${mods.length}` }), el('div', { class: 'muted small', text: mods.join('\n') }))
    : el('div', { class: 'profile-mods', text: 'Ничего не выключается' });
  return el('div', { class: 'profile' }, optionalRow('radio', 'hwProfile', key, selected, label), off);
}

async function askOptional(pack, version) {
  const groups = optionalGroups(version);
  const profiles = profilesOf(version);
  const stored = (await g.optional(pack.id)) || {};
  const rows = [];
  if (profiles) {
    const hw = (await g.sysHardware().catch(() => null)) || {};
    const keys = Object.keys(profiles);
    const pick = [stored.__profile, hw.profile].find((k) => k && keys.includes(k)) || keys[keys.length - 1];
    rows.push(el('p', { class: 'small', text: `Ваш ПК: ${Math.round(Number(hw.ramGb) || 0)} ГБ памяти, ${Number(hw.threads) || 0} потоков, видеокарта ${fieldText(hw.gpu)}. Профиль можно выбрать любой.` }));
    for (const key of keys) rows.push(profileChoice(key, profiles[key], key === hw.profile, key === pick));
    if (groups.length) rows.push(el('p', { class: 'small muted', text: 'Группы модов (выключенная группа выключена при любом профиле):' }));
  }
  for (const name of groups) rows.push(optionalRow('checkbox', 'optGroup', name, stored[name] !== false, name));
  // Left meanwhile: no dialog of this pack over another; null, as a backdrop close answers.
  if (current !== pack) return null;
  $('optionalList').replaceChildren(...rows);
  $('optionalError').textContent = '';
  openModal('optionalModal');
  return new Promise((resolve) => {
    optionalAnswer = { pack, stored, resolve };
  });
}

function saveOptional() {
  const asked = optionalAnswer;
  if (!asked) return;
  const choice = { ...asked.stored };
  for (const box of $('optionalList').querySelectorAll('input[name="optGroup"]')) choice[box.value] = box.checked;
  const radio = $('optionalList').querySelector('input[name="hwProfile"]:checked');
  if (radio) choice.__profile = radio.value;
  g.setOptional(asked.pack.id, choice).then(
    () => {
      optionalAnswer = null;
      closeModal($('optionalModal'));
      asked.resolve(true);
    },
    // Said inside the dialog, which stays open over the page's status line.
    (err) => ($('optionalError').textContent = cleanErr(err))
  );
}

function openOptionalLink() {
  if (!current) return;
  askOptional(current, selectedVersion(current)).catch(showError);
}

// ---- Stop, repair, remove ----

// The page's own question, as the editor asks its own: the web view's stock box is titled with
// the page's address and labels its buttons in the system's language.
function stopGame() {
  if (!inGame) return;
  openModal('stopModal');
  $('stopConfirm').focus();
}

function confirmStop() {
  closeModal($('stopModal'));
  if (inGame) g.stopGame().catch(showError);
}

function repairPack() {
  const pack = current;
  if (!pack || running) return;
  const version = selectedVersion(pack);
  running = true;
  updatePlay(packState);
  setStatus('');
  g.repairPack(pack.id, version ? fieldText(version.version) : '')
    .then(
      (answer) => {
        const count = Number(answer && answer.count) || 0;
        setStatus(count > 0 ? `Исправлено файлов: ${count} — сборка в порядке` : 'Все файлы целы — сборка в порядке', 'ok');
      },
      showError
    )
    .finally(() => {
      running = false;
      $('progress').classList.add('hidden');
      updatePlay();
    });
}

let removing = null;

function openRemove() {
  if (!current) return;
  removing = current;
  $('rmText').textContent = `«${fieldText(current.name)}» пропадёт из списка сборок. Файлы останутся на диске, если не отметить галочку ниже.`;
  $('rmText').className = 'rm-text';
  $('rmFiles').checked = false;
  openModal('removeModal');
}

function confirmRemove() {
  const pack = removing;
  if (!pack) return;
  g.removePack(pack.id, $('rmFiles').checked).then(
    () => {
      closeModal($('removeModal'));
      settings.lastPack = null;
      current = null;
      updatePlay();
      loadPacks();
    },
    (err) => {
      $('rmText').textContent = cleanErr(err);
      $('rmText').className = 'rm-text error';
    }
  );
}

// ---- Progress, log and game events ----

const LOG_LIMIT = 200000;
const LOG_KEEP = 150000;
let logLength = 0;

function showProgress(event) {
  const e = event && typeof event === 'object' ? event : {};
  const part = Math.min(1, Math.max(0, Number(e.progress) || 0));
  const appears = $('progress').classList.contains('hidden');
  $('progress').classList.remove('hidden');
  $('progressText').textContent = `${fieldText(e.text)} — ${Math.floor(part * 100)}%`;
  $('progressFill').style.width = part * 100 + '%';
  if (appears && drawerOpen()) keepPanelInView();
}

// Lines wait in a list and go into the page once per frame, in blocks of their own: a line by
// line append with a scroll to the end laid the whole log out again per line, and one long text
// laid it all out again per frame. The cap cuts the log where the line by line append would
// have cut it, so what is shown is the same.
let logPending = [];
let logPendingLength = 0;
let logFrame = 0;

function appendLog(line) {
  let text = fieldText(line);
  if (!text.endsWith('\n')) text += '\n';
  logPending.push(text);
  logPendingLength += text.length;
  // A hidden window gets no frames: the waiting lines stay bounded all the same.
  if (logPendingLength > LOG_LIMIT) flushLog();
  if (!logFrame) logFrame = requestAnimationFrame(logFrameDue);
}

function flushLog() {
  const lines = logPending;
  logPending = [];
  logPendingLength = 0;
  if (!lines.length) return;
  const log = $('log');
  if (log.childNodes.length === 0) logLength = log.textContent.length;
  let length = logLength;
  let cut = -1;
  for (let i = 0; i < lines.length; i++) {
    length += lines[i].length;
    if (length > LOG_LIMIT) {
      cut = i;
      length = LOG_KEEP;
    }
  }
  if (cut >= 0) {
    // The kept tail: the end of what is shown, then the lines up to the last cut.
    const head = lines.slice(0, cut + 1).join('');
    if (head.length >= LOG_KEEP) log.replaceChildren();
    else dropLogHead(log, logLength - (LOG_KEEP - head.length));
    appendLogBlocks(log, head.slice(-LOG_KEEP) + lines.slice(cut + 1).join(''));
  } else {
    appendLogBlocks(log, lines.join(''));
  }
  logLength = length;
}

// Blocks of a few thousand characters, cut after a line: the cap then drops whole blocks and
// shortens only a small one, which is all that is laid out again. A block out of sight is not
// laid out at all (content-visibility); its height meanwhile is estimated from its lines.
const LOG_BLOCK = 8192;
let logCharWidth = 0;
function appendLogBlocks(log, text) {
  const style = getComputedStyle(log);
  const row = parseFloat(style.lineHeight) || 17;
  const width = log.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (!logCharWidth) {
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = style.font;
    logCharWidth = ctx.measureText('0').width || 7;
  }
  // A closed drawer has no width: the lines are then counted as unwrapped.
  const columns = width > 0 ? Math.max(1, Math.floor(width / logCharWidth)) : Infinity;
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + LOG_BLOCK);
    if (end < text.length) {
      const back = text.lastIndexOf('\n', end - 1) + 1;
      end = back > at ? back : text.indexOf('\n', end) + 1 || text.length;
    }
    const piece = text.slice(at, end);
    let rows = 0;
    for (const line of piece.split('\n').slice(0, -1)) rows += Math.max(1, Math.ceil(line.length / columns));
    log.append(el('span', { text: piece, style: `contain-intrinsic-size: auto ${Math.max(1, rows) * row}px` }));
    at = end;
  }
}

// Takes `count` characters off the start of the log: whole blocks, then the start of one.
function dropLogHead(log, count) {
  while (count > 0 && log.firstChild) {
    const first = log.firstChild;
    const size = first.textContent.length;
    if (size > count) {
      first.textContent = first.textContent.slice(count);
      return;
    }
    first.remove();
    count -= size;
  }
}

function logFrameDue() {
  logFrame = 0;
  flushLog();
  const drawer = $('logDrawer');
  if (!drawer.classList.contains('hidden')) logToEnd(drawer);
}

// The blocks that come into sight are laid out a frame or two later, and may be taller than
// their estimate: the drawer keeps going to the end until its position has stayed for a few
// frames.
let logFollow = 0;
function logToEnd(drawer) {
  drawer.scrollTop = drawer.scrollHeight;
  const following = logFollow > 0;
  logFollow = 3;
  if (following) return;
  requestAnimationFrame(function follow() {
    if (drawer.classList.contains('hidden')) return void (logFollow = 0);
    const before = drawer.scrollTop;
    drawer.scrollTop = drawer.scrollHeight;
    logFollow = drawer.scrollTop !== before ? 3 : logFollow - 1;
    if (logFollow > 0) requestAnimationFrame(follow);
  });
}

const drawerOpen = () => !$('logDrawer').classList.contains('hidden');

// The open drawer covers the bottom of the page: the Play row, the progress and the status line
// are kept above it, and the tab bar is either whole or scrolled away, never cut in half.
function keepPanelInView() {
  const main = $('main');
  const panel = $('status').closest('.panel');
  if (!panel || panel.closest('.hidden')) return;
  panel.scrollIntoView({ block: 'nearest' });
  $('status').scrollIntoView({ block: 'nearest' });
  const top = main.getBoundingClientRect().top;
  const tabs = $('packTabs').getBoundingClientRect();
  if (tabs.top < top && tabs.bottom > top) main.scrollTop += tabs.bottom - top;
}

function clearLog() {
  logPending = [];
  logPendingLength = 0;
  $('log').textContent = '';
}

function onGame(event) {
  const e = event && typeof event === 'object' ? event : {};
  running = inGame = e.running === true;
  $('progress').classList.add('hidden');
  const code = Number(e.code) || 0;
  // A game that has ended leaves nothing to stop: its question goes.
  if (!inGame) closeModal($('stopModal'));
  if (running) setStatus('Игра запущена', 'ok');
  else if (code !== 0) setStatus(`Игра завершилась с кодом ${code} — откройте лог`, 'err');
  else setStatus('Игра закрыта');
  const ended = running ? null : launched || current;
  if (!running) launched = null;
  if (current) selectPack(current.id);
  if (e.crash && typeof e.crash === 'object') showCrash(e.crash, code, ended);
}

// ---- Crash dialog ----

function crashFix(action, pack) {
  closeModal($('crashModal'));
  const type = action.type;
  if (type === 'memory') {
    const mb = Number(action.memoryMb) || 0;
    g.setPackSettings(pack.id, { memoryMb: mb }).then(
      () => setStatus(`Памяти теперь ${gbOfMb(mb)} ГБ — нажмите «Играть»`, 'ok'),
      showError
    );
  } else if (type === 'autoJava') {
    g.setSettings({ javaPath: '' }).then(
      (answer) => {
        settings = answer || settings;
        setStatus('Java будет подобрана автоматически — нажмите «Играть»', 'ok');
      },
      showError
    );
  } else if (type === 'mods') {
    if (!current || current.id !== pack.id) selectPack(pack.id);
    const tab = document.querySelector('#packTabs .tab[data-view="modsView"]');
    if (tab) tab.click();
  } else if (type === 'folder') {
    g.openFolder(pack.id).catch(showError);
  }
}

function causeRow(cause, first, pack) {
  const c = cause && typeof cause === 'object' ? cause : {};
  const action = c.action && typeof c.action === 'object' ? c.action : null;
  const row = el('div', { class: 'cause' }, el('b', { text: fieldText(c.title) }), el('div', { class: 'muted small cause-text', text: fieldText(c.text) }));
  if (action) {
    const button = el('button', { class: 'btn small-btn' + (first ? ' primary' : ''), type: 'button', text: fieldText(action.label) });
    button.addEventListener('click', () => crashFix(action, pack));
    row.append(button);
  }
  return row;
}

function showCrash(crash, code, pack) {
  crashPack = pack;
  $('crashTitle').textContent = `${pack ? fieldText(pack.name) : 'Игра'} закрылась с ошибкой (код ${code})`;
  const causes = Array.isArray(crash.causes) ? crash.causes : [];
  $('crashCauses').replaceChildren(
    ...(causes.length
      ? causes.map((cause, i) => causeRow(cause, i === 0, pack || {}))
      : [el('p', { class: 'muted', text: 'Известных причин не нашлось. Отправьте лог автору сборки — по нему видно, что случилось.' })])
  );
  const tail = $('crashTail');
  tail.textContent = fieldText(crash.tail);
  tail.classList.toggle('hidden', !tail.textContent.trim());
  // A tail of a few lines gets a box of its own height, not the long tail's share of the dialog.
  tail.classList.toggle('short', tail.textContent.replace(/\n+$/, '').split('\n').length <= 4);
  $('crashLink').replaceChildren();
  $('crashLink').className = 'status';
  $('crashUpload').disabled = false;
  $('crashReports').classList.toggle('hidden', crash.hasReport !== true || !pack);
  openModal('crashModal');
  // The causes from the top; the tail at its end, where the error is.
  $('crashCauses').scrollTop = 0;
  tail.scrollTop = tail.scrollHeight;
}

// The clipboard may refuse (no focus, no permission); the address is on screen anyway.
function copyText(text) {
  try {
    const done = navigator.clipboard && navigator.clipboard.writeText(text);
    if (done) done.catch(() => {});
  } catch {}
}

function linkTo(id, address) {
  return el('a', { id, href: '#', 'data-href': address, text: address });
}

function uploadCrash() {
  const button = $('crashUpload');
  const line = $('crashLink');
  button.disabled = true;
  line.className = 'status';
  line.textContent = 'Отправляем…';
  g.uploadCrash().then(
    (address) => {
      const url = fieldText(address);
      line.replaceChildren('Ссылка на лог: ', linkTo('crashUrl', url), ' — скопирована, отправьте её в Discord');
      copyText(url);
    },
    (err) => {
      line.className = 'status err';
      line.textContent = `Не удалось отправить: ${cleanErr(err)}`;
      button.disabled = false;
    }
  );
}

function wirePlay() {
  $('playBtn').addEventListener('click', () => startGame());
  $('stopBtn').addEventListener('click', stopGame);
  $('stopConfirm').addEventListener('click', confirmStop);
  $('folderBtn').addEventListener('click', () => {
    if (current) g.openFolder(current.id).catch(showError);
  });
  $('logBtn').addEventListener('click', () => {
    const drawer = $('logDrawer');
    drawer.classList.toggle('hidden');
    if (drawer.classList.contains('hidden')) return;
    flushLog();
    logToEnd(drawer);
    keepPanelInView();
  });
  // The drawer is a share of the window's height: a resized window keeps the Play row above it.
  window.addEventListener('resize', () => {
    if (drawerOpen()) keepPanelInView();
  });
  $('repairBtn').addEventListener('click', repairPack);
  $('removePackBtn').addEventListener('click', openRemove);
  $('rmConfirm').addEventListener('click', confirmRemove);
  $('optionalBtn').addEventListener('click', openOptionalLink);
  $('optionalSave').addEventListener('click', saveOptional);
  $('optionalCancel').addEventListener('click', () => {
    const asked = optionalAnswer;
    optionalAnswer = null;
    closeModal($('optionalModal'));
    if (asked) asked.resolve(false);
  });
  // A backdrop close answers neither yes nor no: the waiting play ends without going on, and
  // the next press of Play asks again.
  $('optionalModal').addEventListener('mousedown', (e) => {
    if (e.target !== e.currentTarget || !optionalAnswer) return;
    const asked = optionalAnswer;
    optionalAnswer = null;
    asked.resolve(null);
  });
  $('crashUpload').addEventListener('click', uploadCrash);
  $('crashReports').addEventListener('click', () => {
    if (crashPack) g.openCrashReports(crashPack.id).catch(showError);
  });
  g.onProgress(showProgress);
  g.onLog(appendLog);
  g.onGame(onGame);
}

// ---- Catalogue pages: shared pieces ----

const MOD_SOURCES = { zelto: 'Моды Zelto', modrinth: 'Modrinth', curseforge: 'CurseForge' };
const MOD_OWNERS = { pack: 'из сборки', user: 'добавлен вами', other: 'положен вручную' };
const SEARCH_WAIT_MS = 350;
// A table entry for a key from outside: never one of the object's inherited members.
function tableEntry(table, key) {
  return typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined;
}

function fmtNum(n) {
  const v = Number(n) || 0;
  if (v >= 1000000) return (v / 1000000).toFixed(1) + ' млн';
  if (v >= 1000) return Math.round(v / 1000) + ' тыс.';
  return String(v);
}

// Ids travel as text; one goes out as a Number only when the Number is the same id (digits,
// no leading zero, at most 15 digits, so below 2^53).
function idArg(id) {
  const text = fieldText(id);
  return /^[1-9][0-9]{0,14}$/.test(text) ? Number(text) : text;
}

// A catalogue page size the page can divide by: a positive whole number, else the old one.
function pageSizeOf(value, before) {
  return Number.isInteger(value) && value > 0 ? value : before;
}

function debounced(run) {
  let timer = null;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(run, SEARCH_WAIT_MS);
  };
}

// Switch buttons inside `seg`: marks the pressed one active and hands its data value on.
function wireSeg(seg, key, choose) {
  $(seg).addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button || !button.dataset[key]) return;
    for (const b of $(seg).querySelectorAll('button')) b.classList.toggle('active', b === button);
    choose(button.dataset[key]);
  });
}

// The pager under a result list; shown only when there is more than one page.
function drawPager(box, [prevId, nextId], { offset, total, pageSize }, search) {
  const size = pageSizeOf(pageSize, 20);
  const pages = Math.ceil((Number(total) || 0) / size);
  if (pages <= 1) return $(box).replaceChildren();
  const page = Math.floor(offset / size) + 1;
  const prev = el('button', { id: prevId, class: 'btn', type: 'button', text: '← Назад', disabled: page <= 1 });
  const next = el('button', { id: nextId, class: 'btn', type: 'button', text: 'Вперёд →', disabled: page >= pages });
  prev.addEventListener('click', () => search(Math.max(0, offset - size)));
  next.addEventListener('click', () => search(offset + size));
  $(box).replaceChildren(prev, el('span', {}, String(page), el('span', { class: 'muted', text: ' из ' + pages })), next);
}

// A search rejection in place of the list; a missing CurseForge key offers the settings.
function searchFailed(list, err, keyButtonId) {
  const text = cleanErr(err);
  const box = el('div', { class: 'error pad' }, text);
  if (text.includes('API-ключ')) {
    const button = el('button', { id: keyButtonId, class: 'btn', type: 'button', text: 'Открыть настройки' });
    button.addEventListener('click', () => {
      openSettings();
      $('settingsModal').querySelector('details.dev').open = true;
    });
    box.append(el('br'), el('br'), button);
  }
  $(list).replaceChildren(box);
}

// A refusal the status line takes, also written into `line` of the catalogue page: the status
// line sits on the pack page, which is hidden while a catalogue page is shown.
function catalogRefusal(line, text) {
  setStatus(text, 'err');
  $(line).textContent = text;
}

function listNote(list, text) {
  $(list).replaceChildren(el('div', { class: 'empty-note', text }));
}

// One catalogue row: icon, linked name, author, one-line summary, downloads, then `extra`
// (the message line or chips) and the row's button.
function catalogRow(item, extra, button) {
  const name = fieldText(item.name);
  const url = fieldText(item.url);
  const link = url ? el('a', { class: 'name', href: '#', 'data-href': url, text: name }) : el('span', { class: 'name', text: name });
  const title = el('div', { class: 'title' }, link, item.author ? el('span', { class: 'by', text: 'от ' + fieldText(item.author) }) : null);
  const summary = fieldText(item.summary);
  return el(
    'div',
    { class: 'mod-row' },
    packIcon(item),
    el('div', { class: 'mod-body' }, title, el('div', { class: 'sum', title: summary, text: summary }), el('div', { class: 'meta', text: fmtNum(item.downloads) + ' загрузок' }), extra),
    button
  );
}

function lookButton(button, label, look, disabled) {
  button.textContent = label;
  button.className = 'btn mod-btn ' + look;
  button.disabled = disabled;
}

function catalogItems(answer) {
  return answer && Array.isArray(answer.items) ? answer.items.filter((i) => i && typeof i === 'object') : [];
}

// ---- Mods tab ----

// `busy` holds the installs under way, each { packId, id }: a mod installing into one pack is not
// busy in another.
const mods = { source: 'zelto', offset: 0, total: 0, pageSize: 20, seq: 0, busy: [] };
const busyIn = (packId, id) => mods.busy.some((b) => b.packId === packId && b.id === id);
let modUpdates = [];
let userModFiles = { pack: null, list: null, error: null };

function searchMods(offset = 0) {
  if (!current) return;
  const pack = current;
  const seq = ++mods.seq;
  mods.offset = offset;
  listNote('modList', 'Ищем…');
  $('pager').replaceChildren();
  renderUserMods();
  packAnswer(pack, g.searchMods({ source: mods.source, query: $('modSearch').value.trim(), offset, packId: pack.id })).then(
    (answer) => {
      if (seq !== mods.seq) return;
      answer = answer && typeof answer === 'object' ? answer : {};
      mods.total = Number(answer.total) || 0;
      mods.pageSize = pageSizeOf(answer.pageSize, mods.pageSize);
      $('modsTarget').textContent = `Для сборки «${fieldText(pack.name)}» · Minecraft ${fieldText(answer.mc)} · ${tableEntry(LOADER_NAMES, answer.loader) || fieldText(answer.loader)}. Показаны только совместимые моды.`;
      drawMods(catalogItems(answer));
      drawPager('pager', ['prevPage', 'nextPage'], mods, searchMods);
    },
    (err) => {
      if (seq === mods.seq) searchFailed('modList', err, 'cfKeyBtn');
    }
  );
}

function modButton(item) {
  const button = el('button', { type: 'button' });
  const key = fieldText(item.id);
  if (item.inPack === true) lookButton(button, 'В сборке', '', true);
  else if (item.installed === true) lookButton(button, 'Установлен ✓', 'done', false);
  else if (current && busyIn(current.id, key)) lookButton(button, 'Установка…', 'primary', true);
  else lookButton(button, 'Установить', 'primary', false);
  button.addEventListener('click', () => {
    if (!button.disabled && !button.classList.contains('done')) installMod(item.id, button);
  });
  return button;
}

function drawMods(items) {
  if (!items.length) return listNote('modList', 'Ничего не нашлось для этой версии Minecraft');
  $('modList').replaceChildren(...items.map((item) => catalogRow(item, el('div', { class: 'msg', id: 'msg-' + fieldText(item.id) }), modButton(item))));
}

// The row of a mod as it is drawn now: a search may have redrawn it since the install began.
function modRowParts(id, fallback) {
  const msg = document.getElementById('msg-' + id);
  const row = msg && msg.closest('.mod-row');
  return { msg, button: (row && row.querySelector('button.mod-btn')) || fallback };
}

function installMessage(answer, source) {
  const names = answer && Array.isArray(answer.installed) ? answer.installed.map(fieldText) : [];
  const missing = Number(answer && answer.missing) || 0;
  let text = '';
  if (!names.length) text = 'Этот мод уже есть в папке сборки';
  else if (names.length > 1) text = 'Вместе с зависимостями: ' + names.slice(1).join(', ');
  if (missing > 0) {
    text += ` Не удалось поставить зависимостей: ${missing}.`;
    if (source === 'zelto') text += ' Укажите ключ CurseForge в настройках.';
  }
  return { text, error: missing > 0 };
}

function showModMsg(msg, text, error) {
  if (!msg) return;
  msg.textContent = text;
  msg.classList.toggle('error', error);
}

function installMod(id, button) {
  if (!current) return;
  const pack = current;
  const source = mods.source;
  const key = fieldText(id);
  const busy = { packId: pack.id, id: key };
  mods.busy.push(busy);
  lookButton(button, 'Установка…', 'primary', true);
  showModMsg(document.getElementById('msg-' + key), '', false);
  const call = g.installMod({ source, id: idArg(id), packId: pack.id });
  call.catch(() => {}).finally(() => mods.busy.splice(mods.busy.indexOf(busy), 1));
  // Another pack's list may show the same mod: its row is not this install's.
  packAnswer(pack, call).then(
    (answer) => {
      const parts = modRowParts(key, button);
      lookButton(parts.button, 'Установлен ✓', 'done', false);
      const message = installMessage(answer, source);
      showModMsg(parts.msg, message.text, message.error);
    },
    (err) => {
      const parts = modRowParts(key, button);
      lookButton(parts.button, 'Установить', 'primary', false);
      showModMsg(parts.msg, cleanErr(err), true);
    }
  ).then(renderUserMods);
}

function onModProgress(event) {
  if (!event || typeof event !== 'object' || !current) return;
  // The event names the mod only: while that mod installs into another pack alone, it is not
  // this pack's row.
  const id = fieldText(event.id);
  if (mods.busy.some((b) => b.id === id) && !busyIn(current.id, id)) return;
  const msg = document.getElementById('msg-' + id);
  if (msg && !msg.classList.contains('error')) msg.textContent = fieldText(event.text);
}

function renderUserMods() {
  if (!current) return;
  const pack = current;
  packAnswer(pack, g.allMods(pack.id)).then(
    (list) => {
      userModFiles = { pack, list: Array.isArray(list) ? list.filter((f) => f && typeof f === 'object') : [], error: null };
      drawUserMods();
    },
    (err) => {
      userModFiles = { pack, list: null, error: cleanErr(err) };
      drawUserMods();
    }
  );
}

function modUpdateFor(pack, file) {
  return modUpdates.find((u) => u.packId === pack.id && u.source === fieldText(file.source) && fieldText(u.id) === fieldText(file.id));
}

function userModRow(pack, file) {
  const name = fieldText(file.name) || fieldText(file.fileName);
  const source = fieldText(file.source);
  const about = (file.dep === true ? 'зависимость · ' : '') + (source ? (tableEntry(MOD_SOURCES, source) || source) + ' · ' : '') + (tableEntry(MOD_OWNERS, file.owner) || '');
  const update = modUpdateFor(pack, file);
  const info = el('span', { class: 'small muted' }, about, update ? ' · ' : null, update ? el('b', { class: 'upd', text: 'есть ' + fieldText(update.to) }) : null);
  const on = file.enabled === true;
  const toggle = el('button', { class: 'switch' + (on ? ' on' : ''), type: 'button', role: 'switch', 'aria-checked': on ? 'true' : 'false', 'aria-label': (on ? 'Выключить' : 'Включить') + ' ' + name });
  toggle.addEventListener('click', () => {
    $('modsStatus').textContent = '';
    packAnswer(pack, g.toggleMod({ packId: pack.id, fileName: fieldText(file.fileName), enabled: !on }))
      .catch((err) => catalogRefusal('modsStatus', cleanErr(err)))
      .then(() => renderUserMods());
  });
  const acts = el('div', { class: 'acts' });
  if (file.owner === 'user') {
    const remove = el('button', { class: 'btn ghost small-btn', type: 'button', text: 'Удалить' });
    remove.addEventListener('click', () => {
      remove.disabled = true;
      $('modsStatus').textContent = '';
      packAnswer(pack, g.removeMod({ packId: pack.id, source, id: idArg(file.id) })).then(
        () => {
          renderUserMods();
          if (shownView() === 'modsView') searchMods(mods.offset);
        },
        (err) => {
          remove.disabled = false;
          catalogRefusal('modsStatus', cleanErr(err));
        }
      );
    });
    acts.append(remove);
  }
  acts.append(toggle);
  return el('div', { class: 'user-mod' + (on ? '' : ' off') }, el('div', { class: 'name' }, el('span', { text: name }), ' ', info), acts);
}

function drawUserMods() {
  const { pack, list, error } = userModFiles;
  if (!pack || pack !== current) return;
  if (error !== null) return $('userMods').replaceChildren(el('div', { class: 'error pad', text: error }));
  const filter = $('modFilter').value.trim().toLowerCase();
  const shown = list.filter((f) => (fieldText(f.name) || fieldText(f.fileName)).toLowerCase().includes(filter));
  if (!shown.length) return listNote('userMods', list.length ? 'Ничего не нашлось' : 'Моды появятся после установки сборки');
  $('userMods').replaceChildren(...shown.map((f) => userModRow(pack, f)));
}

function checkModUpdates() {
  if (!current) return;
  const pack = current;
  $('modUpdates').classList.add('hidden');
  packAnswer(pack, g.modUpdates(pack.id).catch(() => []))
    .then((list) => {
      modUpdates = (Array.isArray(list) ? list : [])
        .filter((u) => u && typeof u === 'object')
        .map((u) => ({ source: fieldText(u.source), id: u.id, name: fieldText(u.name), to: fieldText(u.to), packId: pack.id }));
      drawUserMods();
      if (modUpdates.length) drawUpdateBanner(modUpdates.slice());
    });
}

function drawUpdateBanner(list) {
  const pack = current;
  const button = el('button', { id: 'updAll', class: 'btn primary small-btn', type: 'button', text: 'Обновить всё' });
  button.addEventListener('click', async () => {
    button.disabled = true;
    $('modsStatus').textContent = '';
    for (let i = 0; i < list.length; i++) {
      button.textContent = `Обновляем ${i + 1}/${list.length}…`;
      const u = list[i];
      const call = g.updateMod({ packId: u.packId, source: u.source, id: u.id });
      packAnswer(pack, call).catch((err) => catalogRefusal('modsStatus', u.name + ': ' + cleanErr(err)));
      await call.catch(() => {});
    }
    // The updates renamed their files: the list is asked again, never redrawn from the old answer.
    renderUserMods();
    checkModUpdates();
  });
  $('modUpdates').replaceChildren(el('span', { text: 'Для модов, добавленных вами, есть новые версии: ' + list.length }), button);
  $('modUpdates').classList.remove('hidden');
}

function wireMods() {
  wireSeg('sourceSeg', 'source', (source) => {
    mods.source = source;
    searchMods(0);
  });
  $('modSearch').addEventListener('input', debounced(() => searchMods(0)));
  $('modFilter').addEventListener('input', drawUserMods);
  g.onModProgress(onModProgress);
  tabLoaders.modsView = () => {
    searchMods(0);
    checkModUpdates();
  };
}

// ---- Modpack search ----

const ps = { source: 'modrinth', offset: 0, seq: 0 };

function fillPackMc() {
  if ($('packMc').options.length !== 1) return;
  g.mcVersions().then(
    (list) => {
      if ($('packMc').options.length !== 1 || !Array.isArray(list)) return;
      $('packMc').append(...list.map((v) => el('option', { value: fieldText(v), text: fieldText(v) })));
    },
    () => {}
  );
}

function searchPacks(offset = 0) {
  const seq = ++ps.seq;
  ps.offset = offset;
  listNote('packResults', 'Ищем…');
  $('packPager').replaceChildren();
  g.searchPacks({ source: ps.source, query: $('packSearch').value.trim(), offset, mc: $('packMc').value }).then(
    (answer) => {
      if (seq !== ps.seq) return;
      const items = catalogItems(answer);
      if (!items.length) listNote('packResults', 'Ничего не нашлось');
      else $('packResults').replaceChildren(...items.map(packResultRow));
      drawPager('packPager', ['packPrev', 'packNext'], { offset, total: answer && answer.total, pageSize: answer && answer.pageSize }, searchPacks);
    },
    (err) => {
      if (seq === ps.seq) searchFailed('packResults', err, 'cfKeyBtn2');
    }
  );
}

function packResultRow(item) {
  const words = [...(Array.isArray(item.versions) ? item.versions : []).map(fieldText), ...(Array.isArray(item.loaders) ? item.loaders : []).map((l) => tableEntry(LOADER_NAMES, l) || fieldText(l))];
  const chips = el('div', { class: 'chips' }, ...words.map((text) => el('span', { class: 'chip', text })));
  const button = el('button', { type: 'button' });
  const idle = () => (item.added === true ? lookButton(button, 'Открыть', 'done', false) : lookButton(button, 'Добавить', 'primary', false));
  idle();
  const source = ps.source;
  button.addEventListener('click', () => {
    $('packSearchStatus').textContent = '';
    lookButton(button, 'Добавляем…', 'primary', true);
    g.importPack(source, fieldText(item.id)).then(
      (id) => loadPacks(fieldText(id)),
      (err) => {
        lookButton(button, 'Добавить', 'primary', false);
        catalogRefusal('packSearchStatus', cleanErr(err));
      }
    );
  });
  return catalogRow(item, chips, button);
}

function wirePackSearch() {
  $('findPackBtn').addEventListener('click', () => {
    showView('packSearchView');
    fillPackMc();
    searchPacks(0);
  });
  wireSeg('packSourceSeg', 'source', (source) => {
    ps.source = source;
    searchPacks(0);
  });
  $('packMc').addEventListener('change', () => searchPacks(0));
  $('packSearch').addEventListener('input', debounced(() => searchPacks(0)));
}

// ---- New pack dialog ----

const np = { loader: 'forge', version: null, seq: 0 };
let npLoading = false;

function openNewPack() {
  $('npName').value = '';
  $('npError').textContent = '';
  openModal('newPackModal');
  $('npName').focus();
  if ($('npMc').options.length) {
    if (!npLoading) checkLoader();
    return;
  }
  npLoading = true;
  $('npMc').replaceChildren(el('option', { value: '', text: 'Загрузка…' }));
  $('npCreate').disabled = true;
  g.mcVersions().then(
    (list) => {
      npLoading = false;
      const versions = Array.isArray(list) ? list.map(fieldText) : [];
      $('npMc').replaceChildren(...versions.map((v) => el('option', { value: v, text: v })));
      if (versions.includes('1.20.1')) $('npMc').value = '1.20.1';
      checkLoader();
    },
    (err) => {
      npLoading = false;
      $('npMc').replaceChildren();
      $('npError').textContent = 'Не удалось получить версии Minecraft: ' + cleanErr(err);
    }
  );
}

function checkLoader() {
  const seq = ++np.seq;
  const loader = np.loader;
  np.version = null;
  $('npCreate').disabled = true;
  $('npError').textContent = '';
  if (loader === 'vanilla') {
    np.version = '';
    $('npLoaderVer').textContent = 'Чистый Minecraft без модов';
    $('npCreate').disabled = false;
    return;
  }
  $('npLoaderVer').textContent = 'Ищем подходящую версию…';
  g.loaderVersion(loader, $('npMc').value).then(
    (version) => {
      if (seq !== np.seq) return;
      np.version = fieldText(version);
      $('npLoaderVer').textContent = tableEntry(LOADER_NAMES, loader) + ' ' + np.version;
      $('npCreate').disabled = false;
    },
    (err) => {
      if (seq !== np.seq) return;
      $('npLoaderVer').textContent = '';
      $('npError').textContent = cleanErr(err);
    }
  );
}

function createPack() {
  const create = $('npCreate');
  if (create.disabled || np.version === null) return;
  const loader = np.loader;
  // Held while the answer is out, so a second press cannot make a second pack.
  create.disabled = true;
  g.createPack({ name: $('npName').value, minecraft: $('npMc').value, loader: { type: loader, version: np.version } }).then(
    (id) => {
      create.disabled = false;
      closeModal($('newPackModal'));
      return loadPacks(fieldText(id)).then(() => {
        if (loader !== 'vanilla') $('packTabs').querySelector('[data-view="modsView"]').click();
      });
    },
    (err) => {
      create.disabled = false;
      $('npError').textContent = cleanErr(err);
    }
  );
}

function wireNewPack() {
  $('newPackBtn').addEventListener('click', openNewPack);
  wireSeg('npLoader', 'loader', (loader) => {
    np.loader = loader;
    checkLoader();
  });
  $('npMc').addEventListener('change', checkLoader);
  $('npName').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !$('npCreate').disabled) $('npCreate').click();
  });
  $('npCreate').addEventListener('click', createPack);
}

// ---- Import from other launchers ----

let portTarget = null;
let portFirst = { mc: '', loader: 'forge' }; // what step 2 showed for the record
let portScanSeq = 0;
// An import under way, and one that ended while the dialog was closed: until the player has
// seen it, an opening of the dialog shows that import, and no second one can start beside it.
let portRunning = false;
let portUnseen = false;

function portStep(step) {
  $('portStep1').classList.toggle('hidden', step !== 1);
  $('portStep2').classList.toggle('hidden', step !== 2);
}

function openPort() {
  if (portRunning || portUnseen) {
    portUnseen = false;
    openModal('portModal');
    return;
  }
  portStep(1);
  $('portError').textContent = '';
  listNote('portList', 'Ищем сборки…');
  openModal('portModal');
  const seq = ++portScanSeq;
  g.scanLaunchers().then(
    (list) => {
      if (seq === portScanSeq) drawPortList(Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : []);
    },
    (err) => {
      if (seq === portScanSeq) $('portList').replaceChildren(el('div', { class: 'error pad', text: cleanErr(err) }));
    }
  );
}

function drawPortList(records) {
  if (!records.length) {
    return $('portList').replaceChildren(el('div', { class: 'empty-note' }, 'Сборок других лаунчеров не нашлось.', el('br'), 'Выберите папку сборки вручную или файл .mrpack / .zip.'));
  }
  const groups = new Map();
  for (const r of records) {
    const launcher = fieldText(r.launcher);
    if (!groups.has(launcher)) groups.set(launcher, []);
    groups.get(launcher).push(r);
  }
  const rows = [];
  for (const [launcher, members] of groups) {
    rows.push(el('div', { class: 'port-group', text: launcher }));
    for (const r of members) rows.push(portRow(r));
  }
  $('portList').replaceChildren(...rows);
}

function portRow(record) {
  const name = fieldText(record.name);
  const letter = name.trim().charAt(0).toUpperCase() || '?';
  const sub = [`Minecraft ${fieldText(record.minecraft) || '?'}`, loaderText(record.loader), `модов: ${Number(record.mods) || 0}`].filter(Boolean).join(' · ');
  const button = el('button', { class: record.ported === true ? 'btn ghost' : 'btn primary', type: 'button', text: record.ported === true ? 'Ещё раз' : 'Перенести' });
  button.addEventListener('click', () => openPortForm(record));
  return el('div', { class: 'port-item' }, el('div', { class: 'pack-icon', text: letter }), el('div', { class: 'port-text' }, el('div', { class: 'name', text: name }), el('div', { class: 'sub', text: sub })), button);
}

function recordGuess(record) {
  if (record.guessed === true) return 'Версия и загрузчик определены по модам — проверьте их.';
  const loader = loaderText(record.loader);
  return loader ? 'Загрузчик: ' + loader : 'Загрузчик не определён — выберите его в списке.';
}

function portChanged() {
  return $('ptMc').value !== portFirst.mc || $('ptLoader').value !== portFirst.loader;
}

function fillPortVersions(record, versions) {
  const mc = fieldText(record.minecraft);
  const list = versions.map(fieldText);
  const options = [];
  if (!mc) options.push(el('option', { value: '', text: 'Выберите…' }));
  else if (!list.includes(mc)) options.push(el('option', { value: mc, text: mc }));
  options.push(...list.map((v) => el('option', { value: v, text: v })));
  $('ptMc').replaceChildren(...options);
  $('ptMc').value = mc;
}

function openPortForm(record) {
  portTarget = record;
  portStep(2);
  $('portFrom').textContent = fieldText(record.launcher) + ': ' + fieldText(record.gameDir);
  $('ptName').value = fieldText(record.name);
  $('ptError').textContent = '';
  $('ptProgress').classList.add('hidden');
  $('ptGo').disabled = $('ptBack').disabled = false;
  const type = record.loader && typeof record.loader === 'object' ? fieldText(record.loader.type) : '';
  $('ptLoader').value = tableEntry(LOADER_NAMES, type) ? type : 'forge';
  portFirst = { mc: fieldText(record.minecraft), loader: $('ptLoader').value };
  $('ptGuess').textContent = recordGuess(record);
  // Until the list answers (or if it cannot), the record's own version is the choice.
  fillPortVersions(record, []);
  g.mcVersions().then(
    (list) => {
      if (portTarget === record && Array.isArray(list)) fillPortVersions(record, list);
    },
    () => {}
  );
}

function portChoiceChanged() {
  if (!portTarget) return;
  $('ptGuess').textContent = portChanged() ? 'Подходящая версия загрузчика будет подобрана при переносе.' : recordGuess(portTarget);
}

function startPort() {
  const record = portTarget;
  if (!record || portRunning) return;
  portRunning = true;
  $('ptError').textContent = '';
  $('ptGo').disabled = $('ptBack').disabled = true;
  $('ptProgressText').textContent = '';
  $('ptProgressFill').style.width = '0%';
  $('ptProgress').classList.remove('hidden');
  const keep = !portChanged();
  const packsToo = $('ptPacks').checked;
  g.portInstance({
    gameDir: record.gameDir,
    name: $('ptName').value,
    minecraft: $('ptMc').value,
    loader: keep ? record.loader : { type: $('ptLoader').value, version: '' },
    include: { saves: $('ptSaves').checked, resourcepacks: packsToo, shaderpacks: packsToo, screenshots: $('ptShots').checked },
  }).then(
    (id) => {
      portRunning = false;
      loadPacks(fieldText(id));
      // An import that left links out names them in its last line: that stays in view.
      if ($('ptProgressText').textContent.startsWith('Готово.')) {
        portTarget = null;
        $('ptBack').disabled = false;
        portUnseen = $('portModal').classList.contains('hidden');
        return;
      }
      closeModal($('portModal'));
    },
    (err) => {
      portRunning = false;
      $('ptProgress').classList.add('hidden');
      $('ptError').textContent = cleanErr(err);
      $('ptGo').disabled = $('ptBack').disabled = false;
      portUnseen = $('portModal').classList.contains('hidden');
    }
  );
}

function onPortProgress(event) {
  if (!event || typeof event !== 'object') return;
  $('ptProgressText').textContent = fieldText(event.text);
  const part = Math.min(1, Math.max(0, Number(event.progress) || 0));
  $('ptProgressFill').style.width = part * 100 + '%';
}

function wirePort() {
  $('portBtn').addEventListener('click', openPort);
  $('portFolderBtn').addEventListener('click', () => {
    $('portError').textContent = '';
    g.inspectFolder().then(
      (record) => {
        if (record && typeof record === 'object') openPortForm(record);
      },
      (err) => ($('portError').textContent = cleanErr(err))
    );
  });
  $('portFileBtn').addEventListener('click', () => {
    $('portError').textContent = '';
    g.importArchive().then(
      (id) => {
        if (id === null || id === undefined) return;
        closeModal($('portModal'));
        loadPacks(fieldText(id));
      },
      (err) => ($('portError').textContent = cleanErr(err))
    );
  });
  $('ptMc').addEventListener('change', portChoiceChanged);
  $('ptLoader').addEventListener('change', portChoiceChanged);
  $('ptBack').addEventListener('click', () => portStep(1));
  $('ptGo').addEventListener('click', startPort);
  g.onPortProgress(onPortProgress);
}

// ---- Start-up ----

wireWindow();
wireDialogs();
wireSettings();
wireUpdate();
wirePackPage();
wireTabs();
wirePlay();
wireMods();
wirePackSearch();
wireNewPack();
wirePort();

// Each step needs the one before it; a rejected step ends the chain where it failed.
g.getSettings()
  .then((answer) => {
    settings = answer || {};
    return renderAccounts();
  })
  .then(() => loadPacks(pendingOpen))
  .catch(showError);

g.onUpdate(renderUpdate);
g.updateState().then(renderUpdate, () => renderUpdate({ status: 'idle' }));
