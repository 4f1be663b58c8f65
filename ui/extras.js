// Pack-page extras: news, server, statistics and hero picture, the worlds and screenshots tabs,
// pack settings, shortcut, export, bug report and the accounts dialog. Shares the page-wide
// names of app.js.
'use strict';

// The stored theme is applied from its own fresh read, so the palette does not wait for the
// account and pack steps of the start-up chain.
g.getSettings().then(
  (answer) => applyTheme(answer && answer.theme),
  () => applyTheme('dark')
);

// ---- Formats ----

const two = (n) => String(n).padStart(2, '0');

function timeOf(value) {
  if (value === undefined || value === null || value === '') return null;
  const d = new Date(typeof value === 'number' ? value : String(value));
  return isNaN(d.getTime()) ? null : d;
}

function fmtDate(time) {
  const d = timeOf(time);
  return d ? two(d.getDate()) + '.' + two(d.getMonth() + 1) : '';
}

function fmtSize(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1073741824) return (b / 1073741824).toFixed(1) + ' ГБ';
  const mb = b / 1048576;
  return (b < 10485760 ? mb.toFixed(1) : String(Math.round(mb))) + ' МБ';
}

function fmtPlaytime(ms) {
  const m = Math.round((Number(ms) || 0) / 60000);
  return m < 60 ? m + ' мин' : Math.floor(m / 60) + ' ч ' + (m % 60) + ' мин';
}

function fmtAgo(time) {
  const d = timeOf(time);
  if (!d) return '';
  const clock = two(d.getHours()) + ':' + two(d.getMinutes());
  const sameDay = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  const now = new Date();
  if (sameDay(d, now)) return 'сегодня, ' + clock;
  if (sameDay(d, new Date(now.getTime() - 86400000))) return 'вчера, ' + clock;
  return fmtDate(d) + ', ' + clock;
}

// ---- Cards of the pack page ----

function drawNews(pack) {
  const news = (Array.isArray(pack.news) ? pack.news : []).filter((n) => n && typeof n === 'object').slice(0, 4);
  $('newsCard').classList.toggle('hidden', news.length === 0);
  $('newsList').replaceChildren(
    ...news.map((n) =>
      el(
        'div',
        { class: 'news-item' },
        el('div', { class: 'date', text: fmtDate(n.date) }),
        el('div', { class: 'news-body' }, el('b', { text: fieldText(n.title) }), n.text ? el('div', { class: 'muted', text: fieldText(n.text) }) : null)
      )
    )
  );
}

function packSubLine(id) {
  const row = [...$('packList').querySelectorAll('.pack-item')].find((r) => r.dataset.id === id);
  return row ? row.querySelector('.pack-sub') : null;
}

async function pingServer(pack) {
  const address = fieldText(pack.server);
  $('serverTitle').textContent = 'Сервер ' + address;
  $('serverStatus').textContent = 'проверяем…';
  $('serverPlayers').textContent = '—';
  $('serverNames').textContent = '';
  let status = null;
  let failed = false;
  try {
    status = (await packAnswer(pack, g.pingServer(address))) || {};
  } catch {
    failed = true;
  }
  if (failed) return $('serverStatus').replaceChildren(el('span', { class: 'dot off' }), 'недоступен');
  const online = Number(status.online) || 0;
  $('serverStatus').replaceChildren(el('span', { class: 'dot' }), `онлайн · ${Number(status.ping) || 0} мс`);
  $('serverPlayers').textContent = `${online} / ${Number(status.max) || 0}`;
  $('serverNames').textContent = (Array.isArray(status.players) ? status.players : []).map(fieldText).join(', ');
  const sub = packSubLine(pack.id);
  if (sub) sub.textContent = `онлайн ${online}`;
}

async function drawStats(pack, installed) {
  let stats;
  try {
    stats = await packAnswer(pack, g.stats(pack.id));
  } catch {
    return false;
  }
  const has = stats && typeof stats === 'object';
  $('statsCard').classList.toggle('hidden', !has && !installed);
  $('statTime').textContent = has ? fmtPlaytime(stats.ms) : 'пока 0 мин';
  $('statLast').textContent = has && timeOf(stats.last) ? fmtAgo(stats.last) : 'считается с версии 0.4';
  return true;
}

async function drawHero(pack, installed) {
  $('heroBg').classList.remove('from-shot');
  if (pictureAddress(pack.banner) || !installed) return;
  const address = await packAnswer(pack, g.heroScreenshot(pack.id).catch(() => null));
  const shot = shotAddress(address);
  if (!shot) return;
  $('heroBg').style.backgroundImage = cssUrl(shot);
  $('heroBg').classList.add('from-shot');
}

async function onPackSelected(pack, state) {
  const installed = installedOf(state) !== null;
  $('exportBtn').classList.toggle('hidden', pack.group === 'zelto');
  $('repairBtn').classList.toggle('hidden', pack.source === 'custom');
  drawNews(pack);
  const server = fieldText(pack.server);
  $('serverCard').classList.toggle('hidden', !server);
  // A pack left meanwhile never gets past these: its answers are dropped.
  if (server) await pingServer(pack);
  if (await drawStats(pack, installed)) await drawHero(pack, installed);
}

// ---- Worlds tab ----

// The worlds and screenshots tabs hide the pack page's status line, so their refusals are said
// on the tab's own line; each new press there starts it empty.
function tabRefusal(line, err) {
  $(line).textContent = cleanErr(err);
}

function worldRow(pack, world) {
  const w = world && typeof world === 'object' ? world : {};
  const name = fieldText(w.name);
  const src = pictureAddress(w.icon);
  const icon = src ? el('img', { class: 'icon', alt: '', src }) : el('div', { class: 'icon noicon' });
  const copy = el('button', { class: 'btn small-btn', type: 'button', text: 'Сделать копию' });
  const trash = el('button', { class: 'btn small-btn danger', type: 'button', text: 'Удалить' });
  copy.addEventListener('click', () => {
    $('worldsStatus').textContent = '';
    copy.disabled = true;
    copy.textContent = 'Копируем…';
    packAnswer(pack, g.backupWorld(pack.id, name)).then(
      () => (copy.textContent = 'Копия готова ✓'),
      (err) => {
        copy.textContent = 'Сделать копию';
        copy.disabled = false;
        tabRefusal('worldsStatus', err);
      }
    );
  });
  // The first press only asks; the second one sends.
  trash.addEventListener('click', () => {
    if (!trash.classList.contains('confirm')) {
      trash.classList.add('confirm');
      trash.textContent = 'Точно? В корзину';
      return;
    }
    $('worldsStatus').textContent = '';
    trash.disabled = true;
    packAnswer(pack, g.trashWorld(pack.id, name)).then(loadWorlds, (err) => {
      trash.classList.remove('confirm');
      trash.textContent = 'Удалить';
      trash.disabled = false;
      tabRefusal('worldsStatus', err);
    });
  });
  return el(
    'div',
    { class: 'world' },
    icon,
    el('div', { class: 'grow' }, el('div', { class: 'name', text: name }), el('div', { class: 'muted small', text: `${fmtSize(w.size)} · играли ${fmtAgo(w.modified)}` })),
    copy,
    trash
  );
}

function loadWorlds() {
  if (!current) return;
  const pack = current;
  $('worldsStatus').textContent = '';
  packAnswer(pack, g.worlds(pack.id)).then(
    (list) => {
      const worlds = Array.isArray(list) ? list : [];
      $('worldList').replaceChildren(...(worlds.length ? worlds.map((w) => worldRow(pack, w)) : [el('div', { class: 'empty', text: 'Миров пока нет. Они появятся после первой игры.' })]));
    },
    (err) => {
      $('worldList').replaceChildren();
      tabRefusal('worldsStatus', err);
    }
  );
}

// ---- Screenshots tab ----

function shotButton(pack, shot) {
  const s = shot && typeof shot === 'object' ? shot : {};
  const src = shotAddress(s.thumb);
  const button = el('button', { class: 'shot', type: 'button', title: 'Открыть' }, src ? el('img', { alt: '', src, loading: 'lazy' }) : el('div', { class: 'noshot' }), el('span', { text: fmtAgo(s.modified) }));
  button.addEventListener('click', () => {
    $('shotsStatus').textContent = '';
    packAnswer(pack, g.openScreenshot(pack.id, fieldText(s.name))).catch((err) => tabRefusal('shotsStatus', err));
  });
  return button;
}

function loadShots() {
  if (!current) return;
  const pack = current;
  const grid = $('shotGrid');
  $('shotsStatus').textContent = '';
  grid.replaceChildren(el('div', { class: 'empty', text: 'Загружаем…' }));
  packAnswer(pack, g.screenshots(pack.id)).then(
    (list) => {
      const shots = Array.isArray(list) ? list : [];
      grid.replaceChildren(...(shots.length ? shots.map((s) => shotButton(pack, s)) : [el('div', { class: 'empty', text: 'Скриншотов нет. В игре их делают клавишей F2.' })]));
    },
    (err) => {
      grid.replaceChildren();
      tabRefusal('shotsStatus', err);
    }
  );
}

tabLoaders.worldsView = loadWorlds;
tabLoaders.shotsView = loadShots;

// ---- Pack settings ----

let psPack = null;

function psMessage(text, kind) {
  $('psError').textContent = text || '';
  $('psError').className = 'status ' + (kind || '');
}

function drawPsMemory() {
  $('psMemVal').textContent = gbOfMb($('psMemory').value) + ' ГБ';
}

async function openPackSettings() {
  const pack = current;
  if (!pack) return;
  let answer, memory;
  try {
    answer = (await packAnswer(pack, g.packSettings(pack.id))) || {};
    memory = await packAnswer(pack, g.sysMemory().catch(() => null));
  } catch (err) {
    setStatus(cleanErr(err), 'err');
    return;
  }
  psPack = pack;
  const own = answer.own && typeof answer.own === 'object' ? answer.own : {};
  const global = answer.global && typeof answer.global === 'object' ? answer.global : {};
  const ownMb = Number(own.memoryMb) || 0;
  $('psTitle').textContent = 'Настройки: ' + fieldText(pack.name);
  $('psOwnMemory').checked = ownMb > 0;
  $('psMemory').value = String(ownMb || Number(global.memoryMb) || 4096);
  $('psMemory').disabled = !ownMb;
  const total = memory ? `, всего в ПК ${Math.round((Number(memory.total) || 0) / 1073741824)} ГБ` : '';
  $('psMemHint').textContent = `· в общих настройках ${gbOfMb(global.memoryMb)} ГБ${total}`;
  drawPsMemory();
  $('psJvm').value = fieldText(own.jvmArgs);
  $('psJava').value = fieldText(own.javaPath);
  psMessage('');
  openModal('packSettingsModal');
}

function savePackSettings() {
  if (!psPack) return;
  const patch = {
    memoryMb: $('psOwnMemory').checked ? Number($('psMemory').value) : null,
    jvmArgs: $('psJvm').value.trim(),
    javaPath: $('psJava').value.trim(),
  };
  g.setPackSettings(psPack.id, patch).then(
    () => {
      closeModal($('packSettingsModal'));
      setStatus('Настройки сборки сохранены', 'ok');
    },
    (err) => psMessage(cleanErr(err), 'err')
  );
}

function syncOptions() {
  if (!psPack) return;
  g.syncOptions(psPack.id).then(
    (n) => {
      const count = Number(n) || 0;
      psMessage(count > 0 ? `Перенесено в сборок: ${count}` : 'Других установленных сборок нет', 'muted small');
    },
    (err) => psMessage(cleanErr(err), 'err')
  );
}

// ---- Shortcut, export, bug report ----

function makeShortcut() {
  if (!current) return;
  packAnswer(current, g.createShortcut(current.id)).then(
    () => setStatus('Ярлык сборки появился на рабочем столе', 'ok'),
    showError
  );
}

// The links the export did not follow (the game would not either): the first few by name.
const EXPORT_NAMED_LEFT_OUT = 5;

function leftOutText(names) {
  const list = Array.isArray(names) ? names.map(fieldText) : [];
  if (!list.length) return '';
  const more = list.length > EXPORT_NAMED_LEFT_OUT ? ` и ещё ${list.length - EXPORT_NAMED_LEFT_OUT}` : '';
  return `. Не перенесены ссылки: ${list.slice(0, EXPORT_NAMED_LEFT_OUT).join(', ')}${more}`;
}

function exportPack() {
  if (!current) return;
  setStatus('Готовим .mrpack…');
  packAnswer(current, g.exportPack(current.id)).then(
    (answer) => {
      if (!answer || typeof answer !== 'object') return setStatus('');
      const left = leftOutText(answer.leftOut);
      // An archive without some of the pack's folders is no plain success.
      setStatus(`Сборка сохранена: модов ссылками на Modrinth — ${Number(answer.linked) || 0}, внутри архива — ${Number(answer.bundled) || 0}${left}`, left ? 'err' : 'ok');
    },
    showError
  );
}

const PASTE_NAME = 'mclo.gs';
let bugPack = null;

function openBug() {
  if (!current) return;
  bugPack = current;
  $('bugLink').replaceChildren();
  $('bugLink').className = 'status';
  $('bugSend').disabled = false;
  g.sysInfo().then(
    (text) => {
      $('bugPcInfo').textContent = fieldText(text).split('\n').slice(1).map((l) => l.trim()).filter(Boolean).join(' · ');
    },
    () => {}
  );
  openModal('bugModal');
  $('bugText').focus();
}

function sendBug() {
  if (!bugPack) return;
  const line = $('bugLink');
  $('bugSend').disabled = true;
  line.className = 'status';
  line.textContent = `Отправляем на ${PASTE_NAME}…`;
  g.reportBug({ id: bugPack.id, text: $('bugText').value, withLog: $('bugLog').checked, withPc: $('bugPc').checked }).then(
    (address) => {
      const url = fieldText(address);
      copyText(url);
      line.replaceChildren('Ссылка скопирована: ', linkTo('bugUrl', url), '. Отправьте её в Discord сборки.');
    },
    (err) => {
      line.className = 'status err';
      line.textContent = `Не удалось отправить: ${cleanErr(err)}`;
      $('bugSend').disabled = false;
    }
  );
}

// ---- Accounts dialog ----

async function renderSkin() {
  const box = $('skinBox');
  let state;
  try {
    state = await g.accounts();
  } catch {
    return;
  }
  const accounts = state && Array.isArray(state.accounts) ? state.accounts : [];
  const selected = accounts.find((a) => a && a.id === state.selected);
  box.classList.toggle('hidden', !selected);
  if (!selected) return;
  $('skinPreview').classList.remove('failed');
  $('skinPreview').src = pictureAddress(headAddress(selected.uuid, 'body', 100) + '?t=' + Date.now()) || '';
  for (const button of box.querySelectorAll('[data-skin]')) button.classList.toggle('hidden', selected.type !== 'microsoft');
}

function uploadSkin(variant) {
  accountError('');
  g.uploadSkin(variant).then(
    (done) => {
      if (done !== true) return;
      accountError('Скин загружен. В игре и на превью он обновится через пару минут.', 'muted small');
      renderSkin();
    },
    (err) => accountError(cleanErr(err), 'error')
  );
}

function addOffline() {
  const field = $('offlineName');
  g.loginOffline(field.value).then(
    (answer) => {
      field.value = '';
      return accountsChanged(answer);
    },
    (err) => accountError(cleanErr(err), 'error')
  );
}

function wireExtras() {
  $('joinServerBtn').addEventListener('click', () => {
    if (current && current.server) startGame(fieldText(current.server));
  });
  for (const [button, line, open] of [
    ['worldsFolder', 'worldsStatus', g.openWorlds],
    ['shotsFolder', 'shotsStatus', g.openScreenshots],
  ]) {
    $(button).addEventListener('click', () => {
      if (!current) return;
      $(line).textContent = '';
      packAnswer(current, open(current.id)).catch((err) => tabRefusal(line, err));
    });
  }
  $('packSettingsBtn').addEventListener('click', openPackSettings);
  $('psOwnMemory').addEventListener('change', () => ($('psMemory').disabled = !$('psOwnMemory').checked));
  $('psMemory').addEventListener('input', drawPsMemory);
  $('psSave').addEventListener('click', savePackSettings);
  $('syncOptionsBtn').addEventListener('click', syncOptions);
  $('shortcutBtn').addEventListener('click', makeShortcut);
  $('exportBtn').addEventListener('click', exportPack);
  $('bugBtn').addEventListener('click', openBug);
  $('bugSend').addEventListener('click', sendBug);

  $('accountChip').addEventListener('click', openAccounts);
  $('msLogin').addEventListener('click', () => {
    accountError('');
    g.loginMicrosoft().then(accountsChanged, (err) => accountError(cleanErr(err), 'error'));
  });
  $('offlineLogin').addEventListener('click', addOffline);
  $('offlineName').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') addOffline();
  });
  $('accountList').addEventListener('click', () => setTimeout(renderSkin, 300));
  // Without the head service (offline) the picture's place stays empty, not a broken image.
  $('skinPreview').addEventListener('error', () => $('skinPreview').classList.add('failed'));
  for (const button of $('skinBox').querySelectorAll('[data-skin]')) button.addEventListener('click', () => uploadSkin(button.dataset.skin));
}

wireExtras();

g.onOpenPack((id) => {
  const wanted = String(id);
  if (packs.some((p) => p.id === wanted)) selectPack(wanted);
  else if (listAsked) loadPacks(wanted);
  else pendingOpen = wanted;
});

// ---- Resource packs and shaders tab ----

const assets = { kind: 'resourcepack', offset: 0, seq: 0, pageSize: 20 };

function loadAssetList() {
  if (!current) return;
  const pack = current;
  const kind = assets.kind;
  packAnswer(pack, g.assets(pack.id, kind)).then(
    (list) => {
      // A list of another kind would offer those files for removal here.
      if (assets.kind !== kind) return;
      const files = Array.isArray(list) ? list.filter((f) => f && typeof f === 'object') : [];
      if (!files.length) return listNote('assetInstalled', 'Пока ничего');
      $('assetInstalled').replaceChildren(...files.map((f) => assetFileRow(pack, kind, f)));
    },
    (err) => {
      if (assets.kind === kind) $('assetInstalled').replaceChildren(el('div', { class: 'error pad', text: cleanErr(err) }));
    }
  );
}

function assetFileRow(pack, kind, file) {
  const name = fieldText(file.name);
  const remove = el('button', { class: 'btn ghost small-btn', type: 'button', text: 'Удалить' });
  remove.addEventListener('click', () => {
    remove.disabled = true;
    $('assetsStatus').textContent = '';
    packAnswer(pack, g.removeAsset(pack.id, kind, name)).then(loadAssetList, (err) => {
      remove.disabled = false;
      catalogRefusal('assetsStatus', cleanErr(err));
    });
  });
  return el('div', { class: 'user-mod' }, el('div', { class: 'name' }, el('span', { text: name }), ' ', el('span', { class: 'small muted', text: fmtSize(file.size) })), el('div', { class: 'acts' }, remove));
}

function searchAssets(offset = 0) {
  if (!current) return;
  const pack = current;
  const kind = assets.kind;
  const seq = ++assets.seq;
  assets.offset = offset;
  listNote('assetList', 'Ищем…');
  $('assetPager').replaceChildren();
  packAnswer(pack, g.searchAssets({ kind, query: $('assetSearch').value.trim(), offset, packId: pack.id })).then(
    (answer) => {
      if (seq !== assets.seq) return;
      const items = catalogItems(answer);
      assets.pageSize = pageSizeOf(answer && answer.pageSize, assets.pageSize);
      if (!items.length) listNote('assetList', 'Ничего не нашлось для Minecraft ' + fieldText(answer && answer.mc));
      else $('assetList').replaceChildren(...items.map((item) => assetRow(pack, kind, item)));
      drawPager('assetPager', ['assetPrev', 'assetNext'], { offset, total: answer && answer.total, pageSize: assets.pageSize }, searchAssets);
    },
    (err) => {
      if (seq === assets.seq) $('assetList').replaceChildren(el('div', { class: 'error pad', text: cleanErr(err) }));
    }
  );
}

function assetRow(pack, kind, item) {
  const msg = el('div', { class: 'msg', id: 'amsg-' + fieldText(item.id) });
  const button = el('button', { type: 'button' });
  lookButton(button, 'Установить', 'primary', false);
  button.addEventListener('click', () => {
    lookButton(button, 'Установка…', 'primary', true);
    showModMsg(msg, '', false);
    packAnswer(pack, g.installAsset({ kind, id: item.id, packId: pack.id })).then(
      () => {
        lookButton(button, 'Установлен ✓', 'done', true);
        loadAssetList();
      },
      (err) => {
        lookButton(button, 'Установить', 'primary', false);
        showModMsg(msg, cleanErr(err), true);
      }
    );
  });
  return catalogRow(item, msg, button);
}

function loadAssets() {
  loadAssetList();
  searchAssets(0);
}

wireSeg('assetSeg', 'kind', (kind) => {
  assets.kind = kind;
  loadAssets();
});
$('assetSearch').addEventListener('input', debounced(() => searchAssets(0)));
tabLoaders.assetsView = loadAssets;
