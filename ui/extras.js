// Pack-page extras; shares the page-wide names of app.js.
'use strict';

// The stored theme is applied from its own fresh read, so the palette does not wait for the
// account and pack steps of the start-up chain.
g.getSettings().then(
  (answer) => applyTheme(answer && answer.theme),
  () => applyTheme('dark')
);

g.onOpenPack((id) => {
  if (listAsked) loadPacks(String(id));
  else pendingOpen = String(id);
});

// ---- Resource packs and shaders tab ----

const assets = { kind: 'resourcepack', offset: 0, seq: 0, pageSize: 20 };

function fmtSize(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1073741824) return (b / 1073741824).toFixed(1) + ' ГБ';
  return (b / 1048576).toFixed(b < 10485760 ? 1 : 0) + ' МБ';
}

function loadAssetList() {
  if (!current) return;
  const pack = current;
  const kind = assets.kind;
  g.assets(pack.id, kind).then(
    (list) => {
      // A list of another pack or kind would offer that pack's files for removal here.
      if (current !== pack || assets.kind !== kind) return;
      const files = Array.isArray(list) ? list.filter((f) => f && typeof f === 'object') : [];
      if (!files.length) return listNote('assetInstalled', 'Пока ничего');
      $('assetInstalled').replaceChildren(...files.map((f) => assetFileRow(pack, kind, f)));
    },
    (err) => {
      if (current === pack && assets.kind === kind) $('assetInstalled').replaceChildren(el('div', { class: 'error pad', text: cleanErr(err) }));
    }
  );
}

function assetFileRow(pack, kind, file) {
  const name = fieldText(file.name);
  const remove = el('button', { class: 'btn ghost small-btn', type: 'button', text: 'Удалить' });
  remove.addEventListener('click', () => {
    remove.disabled = true;
    $('assetsStatus').textContent = '';
    g.removeAsset(pack.id, kind, name).then(loadAssetList, (err) => {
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
  g.searchAssets({ kind, query: $('assetSearch').value.trim(), offset, packId: pack.id }).then(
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
    g.installAsset({ kind, id: item.id, packId: pack.id }).then(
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
TAB_LOADERS.assetsView = loadAssets;
