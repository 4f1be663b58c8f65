// The catalogue pages: the mods tab, resource packs and shaders, the pack search, the new-pack
// dialog and the import dialog, against the real back end with its catalogue and loader services
// on a loopback site and other launchers' folders in the test's home. Scripted answers stand in
// where the page's own rules need answers the fakes cannot give on cue: late answers that must
// arrive out of order, totals of 45, each install message and refusal as one table, a removal
// or update refused, and the native folder and file choosers of the import dialog.
import assert from 'node:assert/strict';
import { cp, mkdir, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { HOSTILE, sleep, startSite, waitFor, withPage } from './rig.mjs';

const ok = (value) => ({ ok: true, value });
const fail = (value) => ({ ok: false, value });
const argOf = (args) => (Array.isArray(args) ? args[0] : args);

const CUSTOM = [
  { id: 'mine', name: 'Техно-мир', minecraft: '1.20.1', loader: { type: 'forge', version: '47.2.0' } },
  { id: 'other', name: 'Лёгкая', minecraft: '1.21.1', loader: { type: 'fabric', version: '0.16.10' } },
];

const SITE = {
  '/modpacks.json': { packs: [] },
  '/v2/tag/game_version': [
    { version: '1.21.1', version_type: 'release' },
    { version: '24w14a', version_type: 'snapshot' },
    { version: '1.20.1', version_type: 'release' },
    { version: '1.19.2', version_type: 'release' },
  ],
  '/forge/net/minecraftforge/forge/promotions_slim.json': { promos: { '1.20.1-recommended': '47.2.0', '1.21.1-latest': '52.0.1' } },
  '/fabric/v2/versions/loader/1.20.1': [{ loader: { version: '0.16.10', stable: true } }],
};

// A catalogue answer: `count` items named after `word`.
const modItems = (word, count = 3) =>
  Array.from({ length: count }, (_, i) => ({ id: `${word}${i}`, name: `${word} ${i}`, icon: null, url: '', author: 'автор', summary: 'Описание', downloads: 1000 * i }));
const modPage = (items, extra = {}) => ok({ items, total: items.length, pageSize: 20, mc: '1.20.1', loader: 'forge', ...extra });

async function withCatalog({ standIns = {}, routes = {}, settings = {}, custom = CUSTOM, endpoints: more = {}, ...options }, body) {
  // A route given as undefined is left out, so the site answers 404 there.
  const site = await startSite(Object.fromEntries(Object.entries({ ...SITE, ...routes }).filter(([, v]) => v !== undefined)));
  try {
    const store = { settings: { manifestUrl: 'https://zelto.test/modpacks.json', lastPack: 'mine', ...settings }, customPacks: custom };
    const all = {
      'auth:list': () => ok({ accounts: [], selected: null }),
      'packs:state': () => ok(null),
      'mods:all': () => ok([]),
      'mods:updates': () => ok([]),
      'mods:search': () => modPage([]),
      'open:external': () => ok(null),
      ...standIns,
    };
    const endpoints = {
      'https://zelto.test/': site.url + '/',
      'https://api.modrinth.com/': site.url + '/',
      'https://files.minecraftforge.net/': site.url + '/forge/',
      'https://meta.fabricmc.net/': site.url + '/fabric/',
      'https://meta.quiltmc.org/': site.url + '/quilt/',
      ...more,
    };
    await withPage({ ...options, store, standIns: all, endpoints }, async (s, host) => {
      await waitFor('the open pack', async () => (await s.page.textContent('#packName')) !== 'Выберите сборку');
      await body(s, host, site);
    });
  } finally {
    await site.close();
  }
}

const text = (s, sel) => s.page.textContent(sel);
const texts = (s, sel) => s.page.$$eval(sel, (n) => n.map((x) => x.textContent));
const until = (what, check, ms) => waitFor(what, check, ms);
const argsOf = (s, ch) => s.sentOf(ch).map((m) => argOf(m.args));
const openTab = (s, view) => s.page.click(`#packTabs [data-view="${view}"]`);

// The rows of a catalogue list as [name, message, button label, button look, disabled].
const catalogRows = (s, list) =>
  s.page.$$eval(`#${list} .mod-row`, (rows) =>
    rows.map((r) => {
      const b = r.querySelector('button');
      return [r.querySelector('.name').textContent, (r.querySelector('.msg') || { textContent: '' }).textContent, b.textContent, b.classList.contains('done') ? 'done' : b.classList.contains('primary') ? 'primary' : '', b.disabled];
    })
  );

test('mods search: one request after a burst of typing, a stale answer dropped, the pager and a page size of 0', async () => {
  const pages = { 0: modItems('Первая'), 20: modItems('Вторая'), 40: modItems('Третья', 2) };
  await withCatalog(
    {
      standIns: {
        'mods:search': (args) => {
          const { query, offset } = argOf(args);
          if (query === 'медленно') return { delayMs: 900, ...modPage(modItems('Старый'), { total: 45 }) };
          if (query === 'быстро') return modPage(modItems('Новый'), { total: 45, pageSize: 0 });
          return modPage(pages[offset] || [], { total: 45, pageSize: 20, loader: 'neoforge', mc: '1.20.4' });
        },
      },
    },
    async (s) => {
      await openTab(s, 'modsView');
      await until('the first page', async () => (await text(s, '#pager')) === '← Назад1 из 3Вперёд →');
      assert.equal(await text(s, '#modsTarget'), 'Для сборки «Техно-мир» · Minecraft 1.20.4 · NeoForge. Показаны только совместимые моды.');
      assert.deepEqual(argsOf(s, 'mods:search'), [{ source: 'zelto', query: '', offset: 0, packId: 'mine' }]);
      assert.equal(await s.page.isDisabled('#prevPage'), true);
      await s.page.click('#nextPage');
      await until('page 2', async () => (await text(s, '#pager')).includes('2 из 3'));
      await s.page.click('#nextPage');
      await until('page 3', async () => (await text(s, '#pager')).includes('3 из 3'));
      assert.equal(await s.page.isDisabled('#nextPage'), true);
      assert.equal(await s.page.isDisabled('#prevPage'), false);
      assert.deepEqual(await texts(s, '#modList .mod-row .name'), ['Третья 0', 'Третья 1']);
      assert.deepEqual(argsOf(s, 'mods:search').map((a) => a.offset), [0, 20, 40]);
      await s.page.click('#prevPage');
      await until('back to page 2', async () => (await text(s, '#pager')).includes('2 из 3'));

      // Letter by letter, faster than the wait: one search, for the whole word, from offset 0.
      const before = s.sentOf('mods:search').length;
      await s.page.type('#modSearch', 'железо', { delay: 60 });
      await sleep(700);
      assert.deepEqual(argsOf(s, 'mods:search').slice(before), [{ source: 'zelto', query: 'железо', offset: 0, packId: 'mine' }]);

      // The slow answer of an older search arrives last and is dropped; the page size of 0 of the
      // newer one keeps the old size, so the pager still divides.
      await s.page.fill('#modSearch', 'медленно');
      await sleep(450);
      await s.page.fill('#modSearch', 'быстро');
      await until('the newer answer', async () => (await texts(s, '#modList .name'))[0] === 'Новый 0');
      await sleep(900);
      assert.deepEqual(await texts(s, '#modList .mod-row .name'), ['Новый 0', 'Новый 1', 'Новый 2']);
      assert.equal(await text(s, '#pager'), '← Назад1 из 3Вперёд →');
      assert.equal(await text(s, '#modList .meta'), '0 загрузок');
    }
  );
});

test('installing mods: the message table, ids as Number or text, a row busy across a redraw, "mod-progress" routing', async () => {
  const ITEMS = [
    { id: 238222, name: 'JEI', answer: ok({ installed: ['JEI'], missing: 0 }), msg: '', look: ['Установлен ✓', 'done', false] },
    { id: 'AANobbMI', name: 'Sodium', answer: ok({ installed: ['Sodium', 'Fabric API', 'Indium'], missing: 0 }), msg: 'Вместе с зависимостями: Fabric API, Indium', look: ['Установлен ✓', 'done', false] },
    { id: '0123', name: 'С нулём', answer: ok({ installed: [], missing: 0 }), msg: 'Этот мод уже есть в папке сборки', look: ['Установлен ✓', 'done', false] },
    { id: '123456789012345', name: '15 цифр', answer: ok({ installed: ['15 цифр', 'Cloth'], missing: 2 }), msg: 'Вместе с зависимостями: Cloth Не удалось поставить зависимостей: 2. Укажите ключ CurseForge в настройках.', error: true, look: ['Установлен ✓', 'done', false] },
    { id: '1234567890123456', name: '16 цифр', answer: ok({ installed: ['16 цифр'], missing: 1 }), msg: ' Не удалось поставить зависимостей: 1. Укажите ключ CurseForge в настройках.', error: true, look: ['Установлен ✓', 'done', false] },
    { id: 'broken', name: 'Сломанный', answer: fail('Файл мода не скачался'), msg: 'Файл мода не скачался', error: true, look: ['Установить', 'primary', false] },
  ];
  const SENT_IDS = [238222, 'AANobbMI', '0123', 123456789012345, '1234567890123456', 'broken'];
  const fixed = [
    { id: 55, name: 'Уже в сборке', inPack: true, installed: true },
    { id: 56, name: 'Уже стоит', installed: true },
    { id: 'slow', name: 'Медленный' },
  ];
  await withCatalog(
    {
      standIns: {
        'mods:search': (args) => {
          const items = [...ITEMS.map(({ id, name }) => ({ id, name, downloads: 5 })), ...fixed];
          if (argOf(args).source === 'modrinth') return modPage([{ id: 'mr1', name: 'С Modrinth' }]);
          return modPage(items);
        },
        'mods:install': (args) => {
          const { id, source } = argOf(args);
          if (source === 'modrinth') return ok({ installed: ['С Modrinth'], missing: 1 });
          if (id === 'slow') return { delayMs: 1500, ...ok({ installed: ['Медленный'], missing: 0 }) };
          return ITEMS.find((i) => i.id === id || String(i.id) === String(id)).answer;
        },
      },
    },
    async (s) => {
      await openTab(s, 'modsView');
      await until('the rows', async () => (await s.page.locator('#modList .mod-row').count()) === ITEMS.length + fixed.length);
      let rows = await catalogRows(s, 'modList');
      assert.deepEqual(rows.slice(ITEMS.length), [
        ['Уже в сборке', '', 'В сборке', '', true],
        ['Уже стоит', '', 'Установлен ✓', 'done', false],
        ['Медленный', '', 'Установить', 'primary', false],
      ]);
      // A press on "Установлен ✓" sends nothing.
      await s.page.click('#modList .mod-row:nth-child(8) button');
      for (let i = 0; i < ITEMS.length; i++) await s.page.click(`#modList .mod-row:nth-child(${i + 1}) button`);
      await until('every answer', async () => (await s.page.locator('#modList button:has-text("Установка…")').count()) === 0);
      assert.deepEqual(argsOf(s, 'mods:install').map((a) => a.id), SENT_IDS);
      assert.deepEqual(argsOf(s, 'mods:install')[0], { source: 'zelto', id: 238222, packId: 'mine' });
      rows = await catalogRows(s, 'modList');
      const errors = await s.page.$$eval('#modList .msg', (n) => n.map((m) => m.classList.contains('error')));
      ITEMS.forEach((item, i) => assert.deepEqual([rows[i][1], ...rows[i].slice(2), errors[i]], [item.msg, ...item.look, !!item.error], item.name));

      // "mod-progress" writes into the named row only, never over an error.
      await s.emit('mod-progress', { id: 'broken', text: 'Скачиваем…' });
      await s.emit('mod-progress', { id: 'nobody', text: 'мимо' });
      assert.equal(await text(s, '#msg-broken'), 'Файл мода не скачался');

      // A slow install keeps its row busy when the list is searched again meanwhile.
      await s.page.click('#modList .mod-row:nth-child(9) button');
      await s.emit('mod-progress', { id: 'slow', text: 'Ставим зависимость Cloth Config…' });
      assert.equal(await text(s, '#msg-slow'), 'Ставим зависимость Cloth Config…');
      await s.page.fill('#modSearch', 'снова');
      await until('the search again', async () => s.sentOf('mods:search').some((m) => argOf(m.args).query === 'снова'));
      await until('the redraw', async () => (await s.page.locator('#modList .mod-row').count()) === 9 && (await text(s, '#msg-slow')) === '');
      rows = await catalogRows(s, 'modList');
      assert.deepEqual(rows[8], ['Медленный', '', 'Установка…', 'primary', true]);
      await until('the slow answer in the redrawn row', async () => (await catalogRows(s, 'modList'))[8][2] === 'Установлен ✓');
      assert.equal(await s.page.isDisabled('#modList .mod-row:nth-child(9) button'), false);

      // Without the "zelto" source, the key sentence is left out.
      await s.page.click('#sourceSeg [data-source="modrinth"]');
      await until('the Modrinth row', async () => (await texts(s, '#modList .name'))[0] === 'С Modrinth');
      await s.page.click('#modList .mod-row button');
      await until('its message', async () => (await text(s, '#msg-mr1')) === ' Не удалось поставить зависимостей: 1.');
      // Every install redrew the installed list.
      assert.ok(s.sentOf('mods:all').length >= ITEMS.length + 2);
    }
  );
});

test('the installed list: owners, switches, updates, filter, toggle and remove payloads, update all with one failure', async () => {
  const files = {
    mine: [
      { fileName: 'jei-15.2.jar', enabled: true, owner: 'user', name: 'JEI', source: 'curseforge', id: 238222, dep: false },
      { fileName: 'sodium.jar.disabled', enabled: false, owner: 'user', name: 'Sodium', source: 'modrinth', id: 'AANobbMI', dep: false },
      { fileName: 'fabric-api.jar', enabled: true, owner: 'user', name: 'Fabric API', source: 'modrinth', id: 'P7dR8mSH', dep: true },
      { fileName: 'create.jar', enabled: true, owner: 'pack', name: 'Create', source: '', id: null },
      { fileName: 'optifine.jar', enabled: true, owner: 'other', name: '', source: null, id: null },
    ],
    other: [],
  };
  let updates = [
    { source: 'curseforge', id: 238222, name: 'JEI', to: '15.3.0' },
    { source: 'modrinth', id: 'AANobbMI', name: 'Sodium', to: '0.6.0' },
  ];
  await withCatalog(
    {
      standIns: {
        'mods:all': (args) => ok(files[argOf(args)] || []),
        'mods:updates': (args) => (argOf(args) === 'mine' ? ok(updates) : fail('нет ответа')),
        'mods:search': (args) => modPage(modItems('Мод', 3), { total: 45 }),
        'mods:toggle': () => ok(null),
        'mods:remove': (args) => (argOf(args).id === 'AANobbMI' ? fail('Файл мода занят другой программой') : ok(null)),
        'mods:update': (args) => {
          if (argOf(args).id !== 238222) return fail('Modrinth не ответил');
          // The update lands as a new file in place of the old one.
          files.mine[0] = { ...files.mine[0], fileName: 'jei-15.3.jar' };
          return { delayMs: 400, ...ok(null) };
        },
      },
    },
    async (s) => {
      await openTab(s, 'modsView');
      await until('the update banner', async () => (await s.page.isVisible('#modUpdates')) && (await s.page.locator('#userMods .upd').count()) === 2);
      assert.equal(await text(s, '#modUpdates span'), 'Для модов, добавленных вами, есть новые версии: 2');
      assert.deepEqual(await texts(s, '#userMods .user-mod .name'), [
        'JEI CurseForge · добавлен вами · есть 15.3.0',
        'Sodium Modrinth · добавлен вами · есть 0.6.0',
        'Fabric API зависимость · Modrinth · добавлен вами',
        'Create из сборки',
        'optifine.jar положен вручную',
      ]);
      const looks = await s.page.$$eval('#userMods .user-mod', (n) =>
        n.map((r) => [r.classList.contains('off'), r.querySelectorAll('.acts .btn').length, r.querySelector('.switch').getAttribute('aria-label'), r.querySelector('.switch').getAttribute('role')])
      );
      assert.deepEqual(looks, [
        [false, 1, 'Выключить JEI', 'switch'],
        [true, 1, 'Включить Sodium', 'switch'],
        [false, 1, 'Выключить Fabric API', 'switch'],
        [false, 0, 'Выключить Create', 'switch'],
        [false, 0, 'Выключить optifine.jar', 'switch'],
      ]);

      // The filter redraws on every keystroke from the same answer.
      const lists = s.sentOf('mods:all').length;
      await s.page.type('#modFilter', 'SOD');
      assert.deepEqual(await texts(s, '#userMods .user-mod .name span:first-child'), ['Sodium']);
      await s.page.fill('#modFilter', 'нет такого');
      assert.equal(await text(s, '#userMods'), 'Ничего не нашлось');
      assert.equal(s.sentOf('mods:all').length, lists);
      await s.page.fill('#modFilter', '');

      // The switch sends the opposite state and redraws.
      await s.page.click('#userMods .user-mod:nth-child(2) .switch');
      await until('the toggle', async () => s.sentOf('mods:toggle').length === 1);
      assert.deepEqual(argsOf(s, 'mods:toggle'), [{ packId: 'mine', fileName: 'sodium.jar.disabled', enabled: true }]);
      await until('the redraw', async () => s.sentOf('mods:all').length > lists);

      // A removal on page 2 sends the source and the numeric id, then searches page 2 again.
      await s.page.click('#nextPage');
      await until('page 2', async () => (await text(s, '#pager')).includes('2 из 3'));
      const searches = s.sentOf('mods:search').length;
      await s.page.click('#userMods .user-mod:nth-child(1) .acts .btn');
      await until('the search again', async () => s.sentOf('mods:search').length === searches + 1);
      assert.deepEqual(argsOf(s, 'mods:remove'), [{ packId: 'mine', source: 'curseforge', id: 238222 }]);
      assert.equal(argsOf(s, 'mods:search').at(-1).offset, 20);
      // A refused removal is said in the status line.
      await s.page.click('#userMods .user-mod:nth-child(2) .acts .btn');
      await until('the refusal', async () => (await text(s, '#status')) === 'Файл мода занят другой программой');
      assert.equal(await s.page.getAttribute('#status', 'class'), 'status err');
      // The pack page's status line is hidden behind the tab: the card says it too.
      assert.equal(await text(s, '#modsStatus'), 'Файл мода занят другой программой');
      assert.equal(await s.page.isVisible('#modsStatus'), true);
      assert.deepEqual(argsOf(s, 'mods:remove')[1], { packId: 'mine', source: 'modrinth', id: 'AANobbMI' });

      // Update all: one after another, the failure in the status line, then the check again.
      updates = [];
      await s.page.click('#updAll');
      assert.equal(await text(s, '#updAll'), 'Обновляем 1/2…');
      assert.equal(await s.page.isDisabled('#updAll'), true);
      await until('the second update', async () => s.sentOf('mods:update').length === 2);
      await until('the failure', async () => (await text(s, '#status')) === 'Sodium: Modrinth не ответил');
      assert.equal(await text(s, '#modsStatus'), 'Sodium: Modrinth не ответил');
      assert.deepEqual(argsOf(s, 'mods:update'), [
        { packId: 'mine', source: 'curseforge', id: 238222 },
        { packId: 'mine', source: 'modrinth', id: 'AANobbMI' },
      ]);
      await until('the check again', async () => s.sentOf('mods:updates').length === 2 && !(await s.page.isVisible('#modUpdates')));
      await until('no update marks', async () => (await s.page.locator('#userMods .upd').count()) === 0);
      // The list is asked again, so the switch names the updated file.
      const toggles = s.sentOf('mods:toggle').length;
      await s.page.click('#userMods .user-mod:nth-child(1) .switch');
      await until('the toggle', async () => s.sentOf('mods:toggle').length === toggles + 1);
      assert.equal(argsOf(s, 'mods:toggle').at(-1).fileName, 'jei-15.3.jar');

      // Another pack opened while the tab is shown: searched again, its own (rejected) updates.
      await s.page.click('#packList .pack-item[data-id="other"]');
      await until('the other pack', async () => argsOf(s, 'mods:search').at(-1).packId === 'other');
      await until('its empty list', async () => (await text(s, '#userMods')) === 'Моды появятся после установки сборки');
      assert.equal(await s.page.isVisible('#modUpdates'), false);
      assert.equal(argsOf(s, 'mods:updates').at(-1), 'other');
    }
  );
});

test('a missing CurseForge key offers the settings with the developer section open', async () => {
  // Both CurseForge searches are refused by the real back end, which has no key.
  const noKey = 'Для CurseForge нужен API-ключ: укажите его в настройках (раздел «Для разработчика»)';
  await withCatalog({ standIns: { 'mods:search': (args) => (argOf(args).source === 'curseforge' ? undefined : modPage([])) } }, async (s) => {
    await openTab(s, 'modsView');
    await until('no rows', async () => (await text(s, '#modList')) === 'Ничего не нашлось для этой версии Minecraft');
    await s.page.click('#sourceSeg [data-source="curseforge"]');
    await until('the key button', async () => (await s.page.locator('#cfKeyBtn').count()) === 1);
    assert.equal(await text(s, '#modList .error'), noKey + 'Открыть настройки');
    assert.equal(await s.page.locator('#modList .error br').count(), 2);
    await s.page.click('#cfKeyBtn');
    assert.equal(await s.page.isVisible('#settingsModal'), true);
    assert.equal(await s.page.isVisible('#curseforgeApiKey'), true);
    await s.page.click('#settingsModal .close-modal');
    await s.page.click('#findPackBtn');
    await s.page.click('#packSourceSeg [data-source="curseforge"]');
    await until('the second key button', async () => (await s.page.locator('#cfKeyBtn2').count()) === 1);
    assert.equal(await text(s, '#packResults .error'), noKey + 'Открыть настройки');
    await s.page.click('#cfKeyBtn2');
    assert.equal(await s.page.isVisible('#curseforgeApiKey'), true);
  });
});

test('resource packs and shaders: the installed files, removal, search and install through the real back end', async () => {
  // The site answers every search alike; the two queries that need another answer are scripted.
  const routes = {
    '/v2/search': {
      hits: [
        { project_id: 'faithful', slug: 'faithful-32x', title: 'Faithful 32x', description: 'Текстуры в двойном разрешении', author: 'Faithful', downloads: 4200000 },
        { project_id: 'broken', slug: 'broken', title: 'Битый', description: '', author: '', downloads: 999 },
      ],
      total_hits: 25,
    },
    '/v2/project/broken/version': [],
  };
  const site = await startSite(routes);
  routes['/v2/project/faithful/version'] = [{ version_type: 'release', files: [{ filename: 'Faithful-32x-1.20.1.zip', url: site.url + '/f/faithful.zip', primary: true }] }];
  routes['/f/faithful.zip'] = 'zip';
  try {
    await withCatalog(
      {
        endpoints: { 'https://api.modrinth.com/': site.url + '/' },
        standIns: {
          'assets:search': (args) => {
            const { query } = argOf(args);
            if (query === 'ошибка') return fail('Modrinth не ответил');
            if (query === 'пусто') return ok({ items: [], total: 0, pageSize: 20, mc: '1.20.1' });
            return undefined;
          },
          'assets:remove': (args) => (argOf(args).name === 'locked.zip' ? fail('Файл занят') : undefined),
        },
      },
      async (s, host) => {
        const pack = path.join(host.home, 'data', 'Zelto Launcher', 'instances', 'mine');
        await mkdir(path.join(pack, 'resourcepacks'), { recursive: true });
        await mkdir(path.join(pack, 'shaderpacks'), { recursive: true });
        await writeFile(path.join(pack, 'resourcepacks', 'Old 16x.zip'), Buffer.alloc(3 * 1048576 + 200000));
        await writeFile(path.join(pack, 'resourcepacks', 'locked.zip'), Buffer.alloc(12 * 1048576));
        await writeFile(path.join(pack, 'shaderpacks', 'BSL_v8.2.09.zip'), Buffer.alloc(500));

        await openTab(s, 'assetsView');
        await until('the files', async () => (await s.page.locator('#assetInstalled .user-mod').count()) === 2);
        assert.deepEqual((await texts(s, '#assetInstalled .name')).sort(), ['Old 16x.zip 3.2 МБ', 'locked.zip 12 МБ']);
        assert.deepEqual(argsOf(s, 'assets:list'), [{ id: 'mine', kind: 'resourcepack' }]);
        assert.deepEqual(argsOf(s, 'assets:search'), [{ kind: 'resourcepack', query: '', offset: 0, packId: 'mine' }]);
        await until('the results', async () => (await s.page.locator('#assetList .mod-row').count()) === 2);
        assert.equal(await text(s, '#assetPager'), '← Назад1 из 2Вперёд →');
        assert.equal(await s.page.getAttribute('#assetList a.name', 'data-href'), 'https://modrinth.com/resourcepack/faithful-32x');
        assert.equal(await text(s, '#assetList .meta'), '4.2 млн загрузок');

        // Removal deletes the file and reloads the list; a refusal is said.
        await s.page.click('#assetInstalled .user-mod:has-text("Old 16x") button');
        await until('one file left', async () => (await s.page.locator('#assetInstalled .user-mod').count()) === 1);
        assert.deepEqual(await readdir(path.join(pack, 'resourcepacks')), ['locked.zip']);
        await s.page.click('#assetInstalled .user-mod button');
        await until('the refusal', async () => (await text(s, '#status')) === 'Файл занят');
        assert.equal(await text(s, '#assetsStatus'), 'Файл занят');
        assert.equal(await s.page.locator('#assetInstalled .user-mod').count(), 1);

        // Install: success stays disabled and lists the new file; a failure restores the button.
        await s.page.click('#assetList .mod-row:nth-child(1) button');
        await s.page.click('#assetList .mod-row:nth-child(2) button');
        await until('both answers', async () => (await text(s, '#amsg-broken')) !== '' && (await catalogRows(s, 'assetList'))[0][2] === 'Установлен ✓');
        const rows = await catalogRows(s, 'assetList');
        assert.deepEqual(rows[0].slice(1), ['', 'Установлен ✓', 'done', true]);
        assert.deepEqual(rows[1].slice(2), ['Установить', 'primary', false]);
        assert.equal(await text(s, '#amsg-broken'), 'Нет версии для Minecraft 1.20.1');
        assert.deepEqual(argsOf(s, 'assets:install')[0], { kind: 'resourcepack', id: 'faithful', packId: 'mine' });
        await until('the new file listed', async () => (await texts(s, '#assetInstalled .name')).some((t) => t.startsWith('Faithful-32x-1.20.1.zip')));
        assert.deepEqual((await readdir(path.join(pack, 'resourcepacks'))).sort(), ['Faithful-32x-1.20.1.zip', 'locked.zip']);

        // The kind switch loads both lists for shaders.
        await s.page.click('#assetSeg [data-kind="shader"]');
        await until('the shader file', async () => (await text(s, '#assetInstalled .name')) === 'BSL_v8.2.09.zip 0.0 МБ');
        assert.deepEqual(argsOf(s, 'assets:search').at(-1), { kind: 'shader', query: '', offset: 0, packId: 'mine' });
        await until('the shader results', async () => (await s.page.locator('#assetList .mod-row').count()) === 2);
        assert.equal(await s.page.getAttribute('#assetList a.name', 'data-href'), 'https://modrinth.com/shader/faithful-32x');
        await s.page.fill('#assetSearch', 'пусто');
        await until('nothing found', async () => (await text(s, '#assetList')) === 'Ничего не нашлось для Minecraft 1.20.1');
        await s.page.fill('#assetSearch', 'ошибка');
        await until('the rejection', async () => (await text(s, '#assetList .error')) === 'Modrinth не ответил');
        await s.page.click('#packList .pack-item[data-id="other"]');
        await until('the other pack', async () => (await text(s, '#assetInstalled')) === 'Пока ничего');
        assert.deepEqual(argsOf(s, 'assets:list').at(-1), { id: 'other', kind: 'shader' });
      }
    );
  } finally {
    await site.close();
  }
});

const HITS = [
  {
    project_id: 12345,
    slug: 'better-mc',
    title: 'Better MC',
    description: 'Ванилла, но лучше',
    icon_url: 'https://cdn.modrinth.test/better.png',
    author: 'SpeedyTeam',
    downloads: 3456789,
    versions: ['1.19.2', '1.20.1', '1.21.1'],
    categories: ['fabric', 'adventure', 'quilt'],
  },
  { project_id: 'FailImp', slug: 'broken', title: 'Не добавится', description: '', author: '', downloads: 12, versions: ['1.20.1'], categories: ['forge'] },
];

test('pack search: the version filter, chips, the pager, an import that opens the new pack', async () => {
  await withCatalog(
    {
      routes: {
        '/v2/search': { hits: HITS, total_hits: 45 },
        '/v2/project/12345': { id: '12345', title: 'Better MC', description: 'Ванилла, но лучше', game_versions: ['1.21.1'], loaders: ['fabric'] },
        '/v2/project/12345/version': [],
      },
      standIns: { 'packs:import': (args) => (argOf(args).id === 'FailImp' ? fail('Сборка недоступна') : undefined) },
    },
    async (s) => {
      await s.page.click('#findPackBtn');
      assert.equal(await s.page.isVisible('#packSearchView'), true);
      assert.equal(await s.page.isVisible('#packTabs'), false);
      assert.match(await s.page.getAttribute('#findPackBtn', 'class'), /active-side/);
      assert.equal(await s.page.locator('#packList .pack-item.active').count(), 0);
      await until('the rows', async () => (await s.page.locator('#packResults .mod-row').count()) === 2);
      await until('the filter', async () => (await s.page.locator('#packMc option').count()) === 4);
      assert.deepEqual(await texts(s, '#packMc option'), ['Любая версия', '1.21.1', '1.20.1', '1.19.2']);
      assert.deepEqual(argsOf(s, 'packs:search'), [{ source: 'modrinth', query: '', offset: 0, mc: '' }]);
      assert.deepEqual(await texts(s, '#packResults .mod-row:nth-child(1) .chip'), ['1.21.1', '1.20.1', '1.19.2', 'Fabric', 'Quilt']);
      assert.equal(await text(s, '#packResults .mod-row:nth-child(1) .meta'), '3.5 млн загрузок');
      assert.equal(await text(s, '#packResults .mod-row:nth-child(1) .by'), 'от SpeedyTeam');
      assert.equal(await text(s, '#packPager'), '← Назад1 из 3Вперёд →');
      await s.page.selectOption('#packMc', '1.20.1');
      await until('the filtered search', async () => s.sentOf('packs:search').length === 2);
      assert.deepEqual(argsOf(s, 'packs:search')[1], { source: 'modrinth', query: '', offset: 0, mc: '1.20.1' });
      // A second opening keeps the filled filter.
      await s.page.click('#findPackBtn');
      await sleep(200);
      assert.equal(s.sentOf('meta:mcVersions').length, 1);
      await until('the rows again', async () => (await s.page.locator('#packResults .mod-row').count()) === 2);

      // A refused import restores the button and says why in the status line.
      await s.page.click('#packResults .mod-row:nth-child(2) button');
      await until('the refusal', async () => (await text(s, '#status')) === 'Сборка недоступна');
      assert.equal(await text(s, '#packSearchStatus'), 'Сборка недоступна');
      assert.deepEqual(await catalogRows(s, 'packResults').then((r) => r[1].slice(2)), ['Добавить', 'primary', false]);
      // The numeric id goes as text; the new pack opens and the search view is left.
      await s.page.click('#packResults .mod-row:nth-child(1) button');
      assert.equal(await text(s, '#packResults .mod-row:nth-child(1) button'), 'Добавляем…');
      await until('the new pack', async () => (await s.page.getAttribute('#packList .pack-item.active', 'data-id')) === 'mr-12345');
      assert.deepEqual(argsOf(s, 'packs:import').at(-1), { source: 'modrinth', id: '12345' });
      assert.equal(await s.page.isVisible('#packView'), true);
      assert.equal(await s.page.isVisible('#packSearchView'), false);
      assert.equal(await s.page.isVisible('#packTabs'), true);
      assert.doesNotMatch(await s.page.getAttribute('#findPackBtn', 'class'), /active-side/);
      // Searched again, the imported pack reads "Открыть".
      await s.page.click('#findPackBtn');
      await until('the added mark', async () => (await catalogRows(s, 'packResults'))[0]?.[2] === 'Открыть');
      assert.equal((await catalogRows(s, 'packResults'))[0][3], 'done');
      // "Открыть" goes the same road and opens the pack already added.
      await s.page.click('#packResults .mod-row:nth-child(1) button');
      await until('opened again', async () => await s.page.isVisible('#packView'));
      assert.equal(await s.page.getAttribute('#packList .pack-item.active', 'data-id'), 'mr-12345');
      assert.equal(await s.page.locator('#packList .pack-item[data-id="mr-12345"]').count(), 1);
      await s.page.click('#findPackBtn');
      await s.page.fill('#packSearch', 'better');
      await s.page.click('#packSourceSeg [data-source="curseforge"]');
      await until('the CurseForge search', async () => argsOf(s, 'packs:search').at(-1).source === 'curseforge');
      await sleep(500);
      assert.deepEqual(argsOf(s, 'packs:search').slice(-1), [{ source: 'curseforge', query: 'better', offset: 0, mc: '1.20.1' }]);
    }
  );
});

test('new pack dialog: versions fetched once, 1.20.1 chosen, a stale loader answer dropped, vanilla, Enter creates', async () => {
  let neoCalls = 0;
  await withCatalog(
    {
      standIns: {
        'meta:loaderVersion': (args) => {
          if (argOf(args).loader !== 'neoforge') return undefined;
          neoCalls += 1;
          return { delayMs: 900, ...ok('47.1.106') };
        },
      },
    },
    async (s) => {
      await s.page.click('#newPackBtn');
      assert.equal(await s.page.evaluate(() => document.activeElement.id), 'npName');
      await until('the forge version', async () => (await text(s, '#npLoaderVer')) === 'Forge 47.2.0');
      assert.deepEqual(await texts(s, '#npMc option'), ['1.21.1', '1.20.1', '1.19.2']);
      assert.equal(await s.page.inputValue('#npMc'), '1.20.1');
      assert.equal(await s.page.isDisabled('#npCreate'), false);
      assert.deepEqual(argsOf(s, 'meta:loaderVersion'), [{ loader: 'forge', mc: '1.20.1' }]);
      await s.page.click('#newPackModal .close-modal');
      await s.page.click('#newPackBtn');
      await until('the check again', async () => s.sentOf('meta:loaderVersion').length === 2);
      assert.equal(s.sentOf('meta:mcVersions').length, 1);

      // NeoForge answers late, after Fabric was chosen: its answer is dropped.
      await s.page.click('#npLoader [data-loader="neoforge"]');
      assert.equal(await text(s, '#npLoaderVer'), 'Ищем подходящую версию…');
      assert.equal(await s.page.isDisabled('#npCreate'), true);
      await s.page.click('#npLoader [data-loader="fabric"]');
      await until('fabric', async () => (await text(s, '#npLoaderVer')) === 'Fabric 0.16.10');
      await sleep(1000);
      assert.equal(neoCalls, 1);
      assert.equal(await text(s, '#npLoaderVer'), 'Fabric 0.16.10');

      // Vanilla needs no answer; a loader the service does not have says so.
      const asked = s.sentOf('meta:loaderVersion').length;
      await s.page.click('#npLoader [data-loader="vanilla"]');
      assert.equal(await text(s, '#npLoaderVer'), 'Чистый Minecraft без модов');
      assert.equal(await s.page.isDisabled('#npCreate'), false);
      assert.equal(s.sentOf('meta:loaderVersion').length, asked);
      await s.page.click('#npLoader [data-loader="quilt"]');
      await until('the quilt error', async () => (await text(s, '#npError')) !== '');
      assert.equal(await text(s, '#npLoaderVer'), '');
      assert.equal(await s.page.isDisabled('#npCreate'), true);
      await s.page.press('#npName', 'Enter');
      assert.equal(s.sentOf('packs:create').length, 0);

      // An empty name is refused by the back end into the dialog's error line.
      await s.page.click('#npLoader [data-loader="fabric"]');
      await until('fabric again', async () => !(await s.page.isDisabled('#npCreate')));
      await s.page.click('#npCreate');
      await until('the name error', async () => (await text(s, '#npError')) === 'Введите название сборки');
      await s.page.fill('#npName', ' Мой техно-мир');
      await s.page.press('#npName', 'Enter');
      await until('the new pack', async () => (await text(s, '#packName')) === ' Мой техно-мир' || (await text(s, '#packName')) === 'Мой техно-мир');
      assert.deepEqual(argsOf(s, 'packs:create').at(-1), { name: ' Мой техно-мир', minecraft: '1.20.1', loader: { type: 'fabric', version: '0.16.10' } });
      assert.equal(await s.page.isVisible('#newPackModal'), false);
      await until('the mods tab', async () => await s.page.isVisible('#modsView'));
      assert.equal(await text(s, '#packTabs .tab.active'), 'Моды');
      const id = await s.page.getAttribute('#packList .pack-item.active', 'data-id');
      await until('its search', async () => argsOf(s, 'mods:search').at(-1)?.packId === id);
    }
  );
  // Without the version list the dialog stops with the reason, and the next opening asks again.
  await withCatalog({ routes: { '/v2/tag/game_version': undefined } }, async (s) => {
    await s.page.click('#newPackBtn');
    await until('the error', async () => (await text(s, '#npError')).startsWith('Не удалось получить версии Minecraft: '));
    assert.equal(await s.page.locator('#npMc option').count(), 0);
    assert.equal(s.sentOf('meta:loaderVersion').length, 0);
    assert.equal(await s.page.isDisabled('#npCreate'), true);
    await s.page.click('#newPackModal .close-modal');
    await s.page.click('#newPackBtn');
    await until('asked again', async () => s.sentOf('meta:mcVersions').length === 2);
  });
});

const RECORDS = [
  { launcher: 'Prism Launcher', name: 'Old Tech', minecraft: '1.7.10', loader: { type: 'forge', version: '10.13.4.1614' }, mods: 142, ported: false, gameDir: '/home/p/.local/share/PrismLauncher/instances/Old Tech/.minecraft', guessed: false },
  { launcher: 'MultiMC', name: 'Fabric Fun', minecraft: '1.20.1', loader: { type: 'fabric', version: '0.15.0' }, mods: 12, ported: true, gameDir: '/home/p/MultiMC/instances/ff/.minecraft', guessed: false },
  { launcher: 'Prism Launcher', name: '', minecraft: '', loader: null, mods: '7', ported: false, gameDir: '/home/p/prism/x', guessed: true },
];

test('import dialog: grouped records, the record version first, the loader kept unless changed, the include mapping', async () => {
  let scan = ok(RECORDS);
  let inspect = ok(null);
  let archive = ok(null);
  await withCatalog(
    {
      standIns: {
        'port:scan': () => scan,
        'port:inspect': () => inspect,
        'port:archive': () => archive,
        'port:import': (args) => (argOf(args).name === 'Отказ' ? fail('Папка сборки недоступна') : { delayMs: 600, ...ok('other') }),
      },
    },
    async (s) => {
      await s.page.click('#portBtn');
      await until('the list', async () => (await s.page.locator('#portList .port-item').count()) === 3);
      assert.deepEqual(await s.page.$$eval('#portList > *', (n) => n.map((x) => [x.className, x.textContent])), [
        ['port-group', 'Prism Launcher'],
        ['port-item', 'OOld TechMinecraft 1.7.10 · Forge 10.13.4.1614 · модов: 142Перенести'],
        ['port-item', '?Minecraft ? · модов: 7Перенести'],
        ['port-group', 'MultiMC'],
        ['port-item', 'FFabric FunMinecraft 1.20.1 · Fabric 0.15.0 · модов: 12Ещё раз'],
      ]);
      assert.match(await s.page.getAttribute('#portList .port-item:nth-child(5) button', 'class'), /ghost/);

      // 1.7.10 is not in the list: it comes first, selected; only the name changed.
      await s.page.click('#portList .port-item:nth-child(2) button');
      await until('the versions', async () => (await s.page.locator('#ptMc option').count()) === 4);
      assert.deepEqual(await texts(s, '#ptMc option'), ['1.7.10', '1.21.1', '1.20.1', '1.19.2']);
      assert.equal(await s.page.inputValue('#ptMc'), '1.7.10');
      assert.equal(await s.page.inputValue('#ptLoader'), 'forge');
      assert.equal(await s.page.inputValue('#ptName'), 'Old Tech');
      assert.equal(await text(s, '#portFrom'), 'Prism Launcher: /home/p/.local/share/PrismLauncher/instances/Old Tech/.minecraft');
      assert.equal(await text(s, '#ptGuess'), 'Загрузчик: Forge 10.13.4.1614');
      await s.page.selectOption('#ptLoader', 'neoforge');
      assert.equal(await text(s, '#ptGuess'), 'Подходящая версия загрузчика будет подобрана при переносе.');
      await s.page.selectOption('#ptLoader', 'forge');
      assert.equal(await text(s, '#ptGuess'), 'Загрузчик: Forge 10.13.4.1614');
      await s.page.fill('#ptName', 'Старый техно');
      await s.page.uncheck('#ptPacks');
      await s.page.check('#ptShots');
      await s.page.click('#ptGo');
      assert.equal(await s.page.isDisabled('#ptGo'), true);
      assert.equal(await s.page.isDisabled('#ptBack'), true, 'no way back while the import runs');
      await s.emit('port-progress', { text: 'Копируем миры…', progress: 0.5 });
      assert.equal(await text(s, '#ptProgressText'), 'Копируем миры…');
      assert.equal(await s.page.evaluate(() => document.getElementById('ptProgressFill').style.width), '50%');
      await s.emit('port-progress', { text: 'Готово' });
      assert.equal(await s.page.evaluate(() => document.getElementById('ptProgressFill').style.width), '0%');
      assert.deepEqual(argsOf(s, 'port:import'), [
        { gameDir: RECORDS[0].gameDir, name: 'Старый техно', minecraft: '1.7.10', loader: RECORDS[0].loader, include: { saves: true, resourcepacks: false, shaderpacks: false, screenshots: true } },
      ]);
      await until('the pack opened', async () => (await s.page.getAttribute('#packList .pack-item.active', 'data-id')) === 'other');
      assert.equal(await s.page.isVisible('#portModal'), false);

      // A fresh scan on every opening, on step 1; the guessed record without a version.
      await s.page.click('#portBtn');
      assert.equal(await s.page.isVisible('#portStep1'), true);
      await until('the list again', async () => s.sentOf('port:scan').length === 2 && (await s.page.locator('#portList .port-item').count()) === 3);
      await s.page.click('#portList .port-item:nth-child(3) button');
      await until('the versions', async () => (await s.page.locator('#ptMc option').count()) === 4);
      assert.deepEqual(await s.page.$$eval('#ptMc option', (n) => n.map((o) => [o.value, o.textContent])).then((o) => o[0]), ['', 'Выберите…']);
      assert.equal(await s.page.inputValue('#ptMc'), '');
      assert.equal(await text(s, '#ptGuess'), 'Версия и загрузчик определены по модам — проверьте их.');
      await s.page.selectOption('#ptMc', '1.20.1');
      assert.equal(await text(s, '#ptGuess'), 'Подходящая версия загрузчика будет подобрана при переносе.');
      await s.page.fill('#ptName', 'Отказ');
      await s.page.click('#ptGo');
      await until('the refusal', async () => (await text(s, '#ptError')) === 'Папка сборки недоступна');
      assert.equal(await s.page.isDisabled('#ptGo'), false);
      assert.equal(await s.page.isDisabled('#ptBack'), false);
      assert.deepEqual(argsOf(s, 'port:import')[1].loader, { type: 'forge', version: '' });
      assert.equal(argsOf(s, 'port:import')[1].minecraft, '1.20.1');

      // What an import left out stays in view; the new pack opens behind the dialog.
      await s.page.fill('#ptName', 'Ссылки');
      await s.page.click('#ptGo');
      await s.emit('port-progress', { text: 'Готово. Не перенесены ссылки: mods', progress: 1 });
      await until('the answer', async () => !(await s.page.isDisabled('#ptBack')));
      assert.equal(await s.page.isVisible('#portModal'), true);
      assert.equal(await text(s, '#ptProgressText'), 'Готово. Не перенесены ссылки: mods');
      assert.equal(await s.page.isDisabled('#ptGo'), true, 'the same record is not imported twice');
      await s.page.click('#ptBack');
      assert.equal(await s.page.locator('#portList .port-item').count(), 3);

      // The folder and file choosers: cancelled, refused, chosen.
      await s.page.click('#portFolderBtn');
      await until('the inspect', async () => s.sentOf('port:inspect').length === 1);
      await sleep(150);
      assert.equal(await s.page.isVisible('#portStep1'), true);
      inspect = fail('В папке нет сборки Minecraft');
      await s.page.click('#portFolderBtn');
      await until('its error', async () => (await text(s, '#portError')) === 'В папке нет сборки Minecraft');
      inspect = ok({ ...RECORDS[2], guessed: false, launcher: 'Папка' });
      await s.page.click('#portFolderBtn');
      await until('step 2', async () => (await s.page.isVisible('#portStep2')) && (await text(s, '#portFrom')).startsWith('Папка: '));
      assert.equal(await text(s, '#ptGuess'), 'Загрузчик не определён — выберите его в списке.');
      await s.page.click('#ptBack');
      await s.page.click('#portFileBtn');
      await until('the archive', async () => s.sentOf('port:archive').length === 1);
      await sleep(150);
      assert.equal(await s.page.isVisible('#portModal'), true);
      archive = fail('Это не архив сборки');
      await s.page.click('#portFileBtn');
      await until('its error', async () => (await text(s, '#portError')) === 'Это не архив сборки');
      archive = ok('mine');
      await s.page.click('#portFileBtn');
      await until('the pack', async () => !(await s.page.isVisible('#portModal')) && (await s.page.getAttribute('#packList .pack-item.active', 'data-id')) === 'mine');

      // No records, and a scan that fails.
      scan = ok([]);
      await s.page.click('#portBtn');
      await until('the empty note', async () => (await text(s, '#portList')) === 'Сборок других лаунчеров не нашлось.Выберите папку сборки вручную или файл .mrpack / .zip.');
      assert.equal(await s.page.locator('#portList br').count(), 1);
      assert.equal(await text(s, '#portError'), '');
      await s.page.click('#portModal .close-modal');
      scan = fail('Не удалось прочитать папку лаунчера');
      await s.page.click('#portBtn');
      await until('the scan error', async () => (await text(s, '#portList .error')) === 'Не удалось прочитать папку лаунчера');
    }
  );
});

test('import dialog: an import under way, or one that ended while the dialog was closed, is what the dialog shows again', async () => {
  await withCatalog({ standIns: { 'port:scan': () => ok(RECORDS), 'port:import': () => fail('Папка сборки недоступна') } }, async (s) => {
    const shown = () =>
      s.page.evaluate(() => ({
        step: document.getElementById('portStep1').classList.contains('hidden') ? 2 : 1,
        name: document.getElementById('ptName').value,
        progress: document.getElementById('ptProgress').classList.contains('hidden') ? null : document.getElementById('ptProgressText').textContent,
        error: document.getElementById('ptError').textContent,
        go: !document.getElementById('ptGo').disabled,
      }));
    const backdrop = async () => {
      await s.page.mouse.click(5, 5);
      await until('the dialog closed', async () => !(await s.page.isVisible('#portModal')));
    };
    const first = s.hold('port:import');
    await s.page.click('#portBtn');
    await until('the list', async () => (await s.page.locator('#portList .port-item').count()) === 3);
    await s.page.click('#portList .port-item:nth-child(2) button');
    await s.page.click('#ptGo');
    await first.asked;
    await s.emit('port-progress', { text: 'Копируем миры…', progress: 0.5 });
    await backdrop();

    // Opened again while it runs: that import, and no way to start another.
    await s.page.click('#portBtn');
    assert.deepEqual(await shown(), { step: 2, name: 'Old Tech', progress: 'Копируем миры…', error: '', go: false });
    await backdrop();
    // It fails with the dialog closed: the next opening says why.
    await first.release();
    await s.page.click('#portBtn');
    assert.deepEqual(await shown(), { step: 2, name: 'Old Tech', progress: null, error: 'Папка сборки недоступна', go: true });
    assert.equal(s.sentOf('port:scan').length, 1);
    await backdrop();
    // Seen once, the dialog starts afresh.
    await s.page.click('#portBtn');
    assert.equal((await shown()).step, 1);
    await until('a new scan', () => s.sentOf('port:scan').length === 2);
    assert.equal(s.sentOf('port:import').length, 1);
  });
});

// An address that tries to close url() and add its own rule.
const BAD_PICTURE = 'https://x.test/a.png") ; background: red; --x: url("\'&amp;';

test('outside text in every catalogue and instance field shows literally and runs nothing', async () => {
  const item = { id: HOSTILE, name: HOSTILE, icon: BAD_PICTURE, url: 'https://modrinth.com/mod/' + HOSTILE, author: HOSTILE, summary: HOSTILE + ' "q" & \'a\'', downloads: HOSTILE, inPack: false, installed: false };
  const record = { launcher: HOSTILE, name: HOSTILE, minecraft: HOSTILE, loader: { type: HOSTILE, version: HOSTILE }, mods: HOSTILE, ported: false, gameDir: HOSTILE, guessed: false };
  await withCatalog(
    {
      custom: [{ ...CUSTOM[0], name: HOSTILE }],
      routes: { '/v2/search': { hits: [{ project_id: HOSTILE, slug: HOSTILE, title: HOSTILE, description: HOSTILE, icon_url: BAD_PICTURE, author: HOSTILE, downloads: 1, versions: ['1.20.1'], categories: ['fabric'] }], total_hits: 1 } },
      standIns: {
        'mods:search': () => modPage([item], { mc: HOSTILE, loader: HOSTILE }),
        'mods:install': () => fail(HOSTILE),
        'mods:all': () => ok([{ fileName: HOSTILE, enabled: true, owner: 'user', name: HOSTILE, source: HOSTILE, id: HOSTILE, dep: true }]),
        'mods:updates': () => ok([{ source: HOSTILE, id: HOSTILE, name: HOSTILE, to: HOSTILE }]),
        'assets:list': () => ok([{ name: HOSTILE, size: HOSTILE }]),
        'assets:search': () => ok({ items: [item], total: 1, pageSize: 20, mc: HOSTILE }),
        'port:scan': () => ok([record]),
      },
    },
    async (s) => {
      await openTab(s, 'modsView');
      await until('the row', async () => (await s.page.locator('#modList .mod-row').count()) === 1);
      assert.equal(await text(s, '#modsTarget'), `Для сборки «${HOSTILE}» · Minecraft ${HOSTILE} · ${HOSTILE}. Показаны только совместимые моды.`);
      assert.deepEqual(await texts(s, '#modList .name, #modList .by, #modList .sum, #modList .meta'), [HOSTILE, 'от ' + HOSTILE, item.summary, '0 загрузок']);
      assert.equal(await s.page.getAttribute('#modList .sum', 'title'), item.summary);
      await until('the installed row', async () => (await s.page.locator('#userMods .upd').count()) === 1);
      assert.equal(await text(s, '#userMods .name'), `${HOSTILE} зависимость · ${HOSTILE} · добавлен вами · есть ${HOSTILE}`);
      assert.equal(await s.page.getAttribute('#userMods .switch', 'aria-label'), 'Выключить ' + HOSTILE);
      await s.page.click('#modList .mod-row button');
      await until('the error', async () => (await s.page.evaluate((id) => document.getElementById('msg-' + id).textContent, HOSTILE)) === HOSTILE);
      // The name link goes out through the bridge with its address.
      await s.page.click('#modList a.name');
      await until('the link', async () => s.sentOf('open:external').length === 1);
      assert.deepEqual(argsOf(s, 'open:external'), [item.url]);

      await openTab(s, 'assetsView');
      await until('the asset rows', async () => (await s.page.locator('#assetList .mod-row').count()) === 1 && (await s.page.locator('#assetInstalled .user-mod').count()) === 1);
      assert.equal(await text(s, '#assetInstalled .name'), HOSTILE + ' 0.0 МБ');
      assert.equal(await text(s, '#assetList .name'), HOSTILE);

      await s.page.click('#findPackBtn');
      await until('the pack row', async () => (await s.page.locator('#packResults .mod-row').count()) === 1);
      assert.deepEqual(await texts(s, '#packResults .chip'), ['1.20.1', 'Fabric']);
      assert.deepEqual(await texts(s, '#packResults .name, #packResults .by'), [HOSTILE, 'от ' + HOSTILE]);
      assert.equal(await text(s, '#packResults .sum'), HOSTILE);

      await s.page.click('#portBtn');
      await until('the record', async () => (await s.page.locator('#portList .port-item').count()) === 1);
      assert.equal(await text(s, '#portList .port-group'), HOSTILE);
      assert.equal(await text(s, '#portList .sub'), `Minecraft ${HOSTILE} · ${HOSTILE} ${HOSTILE} · модов: 0`);
      await s.page.click('#portList .port-item button');
      assert.equal(await text(s, '#portFrom'), HOSTILE + ': ' + HOSTILE);
      assert.equal(await s.page.inputValue('#ptName'), HOSTILE);
      assert.equal(await s.page.inputValue('#ptLoader'), 'forge');
      await until('the versions', async () => (await s.page.locator('#ptMc option').count()) === 4);
      assert.equal(await s.page.inputValue('#ptMc'), HOSTILE);

      assert.equal(await s.page.locator('img[onerror], [onerror]').count(), 0);
      // Icons go to src whole, never into markup; an icon that fails offline leaves its letter.
      const srcs = await s.page.$$eval('.mod-row .pack-icon img', (n) => n.map((i) => i.getAttribute('src')));
      for (const src of srcs) assert.equal(src, BAD_PICTURE);
      await sleep(300);
      assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    }
  );
});

// The pages filled with real-looking data, for a person to look at.
const SHOT_MODS = [
  { id: 238222, name: 'Just Enough Items (JEI)', icon: 'https://media.forgecdn.test/jei.png', url: 'https://www.curseforge.com/minecraft/mc-mods/jei', author: 'mezz', summary: 'Просмотр предметов и рецептов прямо в инвентаре, с поиском по названию и модам', downloads: 312456789, installed: true },
  { id: 'AANobbMI', name: 'Sodium', icon: 'https://cdn.modrinth.test/sodium.png', url: 'https://modrinth.com/mod/sodium', author: 'jellysquid3', summary: 'Современный движок отрисовки, который заметно поднимает частоту кадров', downloads: 45123000 },
  { id: 'create', name: 'Create', icon: 'https://cdn.modrinth.test/create.png', url: 'https://modrinth.com/mod/create', author: 'simibubi', summary: 'Механизмы, конвейеры и шестерёнки для красивой автоматизации', downloads: 8200000, inPack: true },
  { id: 'xaero', name: "Xaero's Minimap", icon: null, url: '', author: 'xaero96', summary: 'Мини-карта с метками путевых точек', downloads: 2540, },
];
const SHOT_FILES = [
  { fileName: 'jei-1.20.1-forge-15.2.0.27.jar', enabled: true, owner: 'user', name: 'Just Enough Items (JEI)', source: 'curseforge', id: 238222 },
  { fileName: 'appleskin-forge-2.5.1.jar.disabled', enabled: false, owner: 'user', name: 'AppleSkin', source: 'modrinth', id: 'EsAfCjCV' },
  { fileName: 'cloth-config-11.1.106.jar', enabled: true, owner: 'user', name: 'Cloth Config API', source: 'modrinth', id: '9s6osm5g', dep: true },
  { fileName: 'create-1.20.1-0.5.1.f.jar', enabled: true, owner: 'pack', name: 'Create', source: '', id: null },
  { fileName: 'OptiFine_1.20.1_HD_U_I6.jar', enabled: true, owner: 'other', name: 'OptiFine', source: null, id: null },
];

test('catalogue screenshots, dark and light', async () => {
  for (const [width, height] of [[1100, 700], [900, 580]]) {
    for (const theme of ['dark', 'light']) {
      const suffix = `${theme}-${width}x${height}.png`;
      await withCatalog(
        {
          width,
          height,
          pictures: true,
          settings: { theme },
          routes: { '/v2/search': { hits: [HITS[0], { ...HITS[0], project_id: 'fabulous', icon_url: 'https://cdn.modrinth.test/fo.png', title: 'Fabulously Optimized', author: 'robotkoer', description: 'Простая сборка для быстрой и красивой игры без лишних модов', downloads: 15800000, categories: ['fabric'] }, HITS[1]], total_hits: 45 } },
          standIns: {
            'mods:search': () => modPage(SHOT_MODS, { total: 45 }),
            'mods:all': () => ok(SHOT_FILES),
            'mods:updates': () => ok([{ source: 'curseforge', id: 238222, name: 'JEI', to: '15.3.0.4' }]),
            'mods:install': () => ({ delayMs: 3000, ...ok({ installed: [], missing: 0 }) }),
            'port:import': () => ({ delayMs: 3000, ...ok('mine') }),
            'assets:list': () => ok([{ name: 'Faithful 32x - 1.20.1.zip', size: 8912345 }, { name: 'Fresh Animations v1.9.zip', size: 2345678 }]),
            'assets:search': () => ok({ items: [{ id: 'faithful', name: 'Faithful 32x', icon: 'https://cdn.modrinth.test/f.png', url: 'https://modrinth.com/resourcepack/faithful-32x', author: 'Faithful', summary: 'Знакомые текстуры в двойном разрешении', downloads: 9100000 }, { id: 'fa', name: 'Fresh Animations', icon: 'https://cdn.modrinth.test/fa.png', url: '', author: 'FreshLX', summary: 'Живые движения мобов без замены моделей', downloads: 5400000 }], total: 60, pageSize: 20, mc: '1.20.1' }),
            'port:scan': () => ok(RECORDS),
          },
        },
        async (s) => {
          await s.page.evaluate(() => document.fonts.ready);
          await openTab(s, 'modsView');
          await until('the mods', async () => (await s.page.locator('#modList .mod-row').count()) === 4 && (await s.page.isVisible('#modUpdates')));
          await s.page.click('#modList .mod-row:nth-child(2) button');
          await s.emit('mod-progress', { id: 'AANobbMI', text: 'Скачиваем Sodium 0.5.11…' });
          await sleep(150);
          await s.screenshot(`catalog-mods-${suffix}`);
          await s.page.evaluate(() => document.getElementById('userModsCard').scrollIntoView());
          await s.screenshot(`catalog-mods-installed-${suffix}`);
          await openTab(s, 'assetsView');
          await until('the assets', async () => (await s.page.locator('#assetList .mod-row').count()) === 2 && (await s.page.locator('#assetInstalled .user-mod').count()) === 2);
          await sleep(150);
          await s.screenshot(`catalog-assets-${suffix}`);
          await s.page.click('#findPackBtn');
          await until('the packs', async () => (await s.page.locator('#packResults .mod-row').count()) === 3);
          await sleep(150);
          await s.screenshot(`catalog-pack-search-${suffix}`);
          await s.page.click('#newPackBtn');
          await until('the loader', async () => (await text(s, '#npLoaderVer')) === 'Forge 47.2.0');
          await s.page.fill('#npName', 'Мой техно-мир');
          await sleep(250);
          await s.screenshot(`catalog-new-pack-${suffix}`);
          await s.page.click('#newPackModal .close-modal');
          await s.page.click('#portBtn');
          await until('the records', async () => (await s.page.locator('#portList .port-item').count()) === 3);
          await sleep(250);
          await s.screenshot(`catalog-port-list-${suffix}`);
          await s.page.click('#portList .port-item:nth-child(2) button');
          await until('the versions', async () => (await s.page.locator('#ptMc option').count()) === 4);
          await sleep(250);
          await s.screenshot(`catalog-port-form-${suffix}`);
          await s.page.click('#ptGo');
          await s.emit('port-progress', { text: 'Копируем моды: 57 из 142', progress: 0.4 });
          await sleep(250);
          await s.screenshot(`catalog-port-progress-${suffix}`);
          // Nothing spills out of the window.
          assert.equal(await s.page.evaluate(() => document.documentElement.scrollWidth > innerWidth), false);
        }
      );
    }
  }
});

// ---- Through the real back end: the Modrinth catalogue and other launchers' folders ----

const FAB = [{ id: 'fab', name: 'Фабрика', minecraft: '1.20.1', loader: { type: 'fabric', version: '0.16.10' } }];

// A Modrinth project with one release whose jar lies on the loopback site.
function modrinthMod(site, id, title, requires = []) {
  const file = id.toLowerCase() + '.jar';
  return {
    [`/v2/project/${id}`]: { id, title },
    [`/v2/project/${id}/version`]: [
      {
        version_type: 'release',
        version_number: '1.0.0',
        files: [{ filename: file, url: `${site}/f/${file}`, primary: true }],
        dependencies: requires.map((d) => ({ project_id: d, dependency_type: 'required' })),
      },
    ],
    [`/f/${file}`]: 'jar ' + id,
  };
}

test('Modrinth mods through the real back end: search, install with a dependency, the list, switch off, remove', async () => {
  // The site's address is only known once it listens: the routes that name it are added then.
  const routes = {
    '/v2/search': {
      hits: [
        { project_id: 'AANobbMI', slug: 'sodium', title: 'Sodium', description: 'Быстрая отрисовка', author: 'jellysquid3', downloads: 45123000, icon_url: null },
        { project_id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API', description: 'Основа модов Fabric', author: 'modmuss50', downloads: 98000000 },
      ],
      total_hits: 2,
    },
  };
  const site = await startSite(routes);
  Object.assign(routes, modrinthMod(site.url, 'AANobbMI', 'Sodium', ['P7dR8mSH']), modrinthMod(site.url, 'P7dR8mSH', 'Fabric API'));
  try {
    const store = { settings: { manifestUrl: 'https://zelto.test/modpacks.json', lastPack: 'fab' }, customPacks: FAB };
    const standIns = { 'auth:list': () => ok({ accounts: [], selected: null }), 'packs:state': () => ok(null) };
    const endpoints = { 'https://zelto.test/': site.url + '/', 'https://api.modrinth.com/': site.url + '/' };
    routes['/modpacks.json'] = { packs: [] };
    await withPage({ store, standIns, endpoints }, async (s, host) => {
      const mods = path.join(host.home, 'data', 'Zelto Launcher', 'instances', 'fab', 'mods');
      await waitFor('the pack', async () => (await text(s, '#packName')) === 'Фабрика');
      await openTab(s, 'modsView');
      await s.page.click('#sourceSeg [data-source="modrinth"]');
      await until('the rows', async () => (await s.page.locator('#modList .mod-row').count()) === 2);
      assert.equal(await text(s, '#modsTarget'), 'Для сборки «Фабрика» · Minecraft 1.20.1 · Fabric. Показаны только совместимые моды.');
      assert.equal(await s.page.getAttribute('#modList a.name', 'data-href'), 'https://modrinth.com/mod/sodium');
      assert.equal(await text(s, '#userMods'), 'Моды появятся после установки сборки');

      await s.page.click('#modList .mod-row:nth-child(1) button');
      await until('the install', async () => (await text(s, '#msg-AANobbMI')) === 'Вместе с зависимостями: Fabric API');
      assert.deepEqual(argsOf(s, 'mods:install'), [{ source: 'modrinth', id: 'AANobbMI', packId: 'fab' }]);
      assert.deepEqual((await readdir(mods)).sort(), ['aanobbmi.jar', 'p7dr8msh.jar']);
      await until('the installed list', async () => (await s.page.locator('#userMods .user-mod').count()) === 2);
      const rows = await texts(s, '#userMods .user-mod .name');
      assert.deepEqual(rows.sort(), ['Fabric API зависимость · Modrinth · добавлен вами', 'Sodium Modrinth · добавлен вами']);

      // Switched off on disk, then removed through the page.
      await s.page.click('#userMods .user-mod:has-text("Sodium") .switch');
      await until('switched off', async () => (await readdir(mods)).includes('aanobbmi.jar.disabled'));
      await until('drawn off', async () => (await s.page.locator('#userMods .user-mod.off').count()) === 1);
      await s.page.click('#userMods .user-mod:has-text("Sodium") .acts .btn');
      await until('removed', async () => !(await readdir(mods)).some((f) => f.startsWith('aanobbmi')));
      await until('searched again', async () => (await catalogRows(s, 'modList'))[0]?.[2] === 'Установить');
      assert.equal(argsOf(s, 'mods:search').at(-1).offset, 0);
    });
  } finally {
    await site.close();
  }
});

test("other launchers' instances through the real back end: the scan of their folders, an import that opens the new pack", async () => {
  await withCatalog({ standIns: { 'packs:state': () => ok(null) } }, async (s, host) => {
    // Prism's instance with its game files; the other folders as the fixtures hold them.
    const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'fixtures', 'instances');
    await cp(path.join(fixtures, 'data'), path.join(host.home, 'data'), { recursive: true });
    await cp(path.join(fixtures, 'home'), host.home, { recursive: true });
    const game = path.join(host.home, 'data', 'PrismLauncher', 'instances', 'Fabric 1.16.1', '.minecraft');
    await mkdir(path.join(game, 'saves', 'Мир'), { recursive: true });
    await writeFile(path.join(game, 'saves', 'Мир', 'level.dat'), 'level');
    await mkdir(path.join(game, 'mods'), { recursive: true });
    await writeFile(path.join(game, 'mods', 'lithium.jar'), 'jar');

    await s.page.click('#portBtn');
    await until('the scan', async () => (await s.page.locator('#portList .port-item').count()) > 0);
    const groups = await texts(s, '#portList .port-group');
    assert.equal(new Set(groups).size, groups.length, 'one heading per launcher');
    assert.ok(groups.includes('Prism Launcher'), groups.join(', '));
    const prism = await s.page.$$eval('#portList > *', (n) => {
      const at = n.findIndex((x) => x.textContent === 'Prism Launcher');
      const out = [];
      for (let i = at + 1; i < n.length && n[i].className === 'port-item'; i++) out.push(n[i].querySelector('.name').textContent);
      return out;
    });
    assert.ok(prism.includes('1.18 with Fabric'), prism.join(', '));
    await s.page.click('#portList .port-item:has-text("1.18 with Fabric") button');
    await until('the versions', async () => (await s.page.locator('#ptMc option').count()) === 4);
    // 1.16.1 is not among the releases the version service lists: it comes first, selected.
    assert.deepEqual(await texts(s, '#ptMc option'), ['1.16.1', '1.21.1', '1.20.1', '1.19.2']);
    assert.equal(await s.page.inputValue('#ptLoader'), 'fabric');
    await s.page.fill('#ptName', 'Перенесённая');
    await s.page.click('#ptGo');
    await until('the new pack', async () => (await text(s, '#packName')) === 'Перенесённая');
    assert.equal(await s.page.isVisible('#portModal'), false);
    assert.deepEqual(argsOf(s, 'port:import')[0].loader, { type: 'fabric', version: '0.9.0+build.204' });
    const id = await s.page.getAttribute('#packList .pack-item.active', 'data-id');
    const copied = path.join(host.home, 'data', 'Zelto Launcher', 'instances', id);
    assert.deepEqual(await readdir(path.join(copied, 'saves')), ['Мир']);
    assert.deepEqual(await readdir(path.join(copied, 'mods')), ['lithium.jar']);
  });
});
