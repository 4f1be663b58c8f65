// The sidebar pack list and the pack page header, status line and Play label, drawn from the
// real "packs:list" of the back end (the curated list from a loopback site, custom packs from
// the store); the pack state and the file check, which the back end cannot answer yet, are
// scripted per pack.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HOSTILE, artifactsDir, sleep, waitFor } from './rig.mjs';
import { PICTURE, argOf, listDrawn, opened, v, withPacks as withPackSite } from './fixtures.mjs';

const noAccounts = () => ({ ok: true, value: { accounts: [], selected: null } });

// One curated pack per status rule, plus custom packs from the store.
const CURATED = {
  packs: [
    { id: 'broken', name: 'Сломанная', error: 'Не удалось прочитать сборку', versions: [v('1.0')] },
    { id: 'fresh', name: 'Свежая', minecraft: '1.20.1', loader: { type: 'forge', version: '47.4.0' }, versions: [v('1.4.2'), v('1.4.0')] },
    { id: 'old', name: 'Старая', minVersion: '1.4.2', versions: [v('1.4.2'), v('1.4.0')] },
    { id: 'other', name: 'Другой канал', versions: [v('1.9'), v('1.8')] },
    { id: 'behind', name: 'Отстала', versions: [v('0.3.10'), v('0.3.9')] },
    {
      id: 'ready',
      name: 'Готова',
      description: 'Индустриальная сборка с магией и приключениями для игры с друзьями на сервере.',
      author: 'Zelto',
      tags: ['Техно', 'Магия'],
      minecraft: '1.20.1',
      loader: { type: 'neoforge', version: '47.1.106' },
      banner: PICTURE,
      icon: PICTURE,
      versions: [v('2.1', { changelog: '' }), v('2.0', { changelog: null, date: null })] },
    { id: 'missing', name: 'Недокачана', versions: [v('3.0')] },
    { id: 'busy', name: 'Занято', versions: [v('4.0')] },
    { id: 'unchecked', name: 'Не проверить', versions: [v('5.0')] },
    { id: 'nostate', name: 'Без состояния', versions: [v('6.0', { changelog: 'Шестая' })] },
  ],
};
const CUSTOM = [
  { id: 'mine', name: 'Моя', minecraft: '1.21.1', loader: { type: 'fabric', version: '0.16.10' } },
  { id: 'moved', name: 'Перенесённая', minecraft: '1.20.1', loader: { type: 'quilt' }, portedFrom: 'prism' },
];
const INSTALLED = { fresh: null, old: '1.4.0', other: '2.0', behind: '0.3.9', ready: '2.1', missing: '3.0', busy: '4.0', unchecked: '5.0', mine: 'custom', moved: null };
const CHECKS = {
  ready: { ok: true, value: { count: 0, bytes: 0 } },
  missing: { ok: true, value: { count: 3, bytes: 5 * 1048576 + 104858 } },
  busy: { ok: true, value: null },
  unchecked: { ok: false, value: HOSTILE },
};

function withPacks({ custom = CUSTOM, curated = CURATED, ...options }, body) {
  const standIns = {
    'auth:list': noAccounts,
    'packs:state': (args) => {
      const id = argOf(args);
      if (id === 'nostate') return { ok: false, value: 'Состояние недоступно' };
      return { ok: true, value: INSTALLED[id] ? { version: INSTALLED[id] } : null };
    },
    'packs:check': (args) => CHECKS[argOf(args) && argOf(args).packId] || { ok: false, value: 'нет ответа' },
    ...(options.standIns || {}),
  };
  return withPackSite({ ...options, custom, curated, standIns }, body);
}

async function view(s) {
  return s.page.evaluate(() => ({
    status: document.getElementById('status').textContent,
    kind: document.getElementById('status').className.replace('status', '').trim(),
    play: document.getElementById('playBtn').textContent,
    playDisabled: document.getElementById('playBtn').disabled,
    repairDisabled: document.getElementById('repairBtn').disabled,
    options: [...document.querySelectorAll('#versionSelect option')].map((o) => o.textContent),
    versionHidden: document.getElementById('versionSelect').closest('.field').classList.contains('hidden'),
    changelog: document.getElementById('changelog').textContent,
    removeHidden: document.getElementById('removePackBtn').classList.contains('hidden'),
  }));
}

test('a failed curated list shows its red line first and the stale lastPack falls back to the first real pack', async () => {
  // The curated address goes to a closed port: the back end lists its error entry.
  await withPacks({ settings: { manifestUrl: 'https://closed.test/modpacks.json', lastPack: 'removed-long-ago', channel: 'dev' }, endpoints: {} }, async (s) => {
    await listDrawn(s);
    const rows = await s.page.evaluate(() => [...document.getElementById('packList').children].map((n) => [n.className, n.textContent]));
    assert.equal(rows[0][1], 'Сборки Zelto · тестовый канал');
    assert.equal(rows[1][0], 'error pad small');
    assert.match(rows[1][1], /^Не удалось загрузить список: /);
    assert.deepEqual(rows.slice(2).map((r) => r[1]), ['Мои сборки', 'ММоя1.21.1 Fabric', 'ППеренесённая1.20.1 Quilt']);
    await opened(s, 'Моя');
    assert.equal(await s.page.getAttribute('#packList .pack-item.active', 'data-id'), 'mine');
    // The error line cannot be chosen.
    await s.page.click('#packList .error');
    assert.equal(await s.page.textContent('#packName'), 'Моя');
    await waitFor('lastPack stored', () => s.sentOf('settings:set').some((m) => JSON.stringify(m.args).includes('"lastPack":"mine"')));
  });
});

test('the opening order: the asked pack, else lastPack, else the first; groups in their order', async () => {
  await withPacks({ settings: { lastPack: 'other' } }, async (s) => {
    await listDrawn(s);
    await opened(s, 'Другой канал');
    const titles = await s.page.$$eval('#packList .group-title', (n) => n.map((x) => x.textContent));
    assert.deepEqual(titles, ['Сборки Zelto', 'Мои сборки']);
    assert.equal(await s.page.locator('#packList .pack-item').count(), CURATED.packs.length + CUSTOM.length);
    // An "open-pack" from outside names the pack to open after the list is loaded again.
    await s.emit('open-pack', 'behind');
    await opened(s, 'Отстала');
    // An unknown id falls back to lastPack, now the pack just opened.
    await s.emit('open-pack', 'nope');
    await sleep(300);
    await opened(s, 'Отстала');
  });
  await withPacks({ custom: [] , curated: { packs: [] } }, async (s) => {
    await waitFor('the empty list', async () => (await s.page.textContent('#packList')) === 'Сборок пока нет');
    assert.equal(await s.page.textContent('#packName'), 'Выберите сборку');
    assert.equal(await s.page.isDisabled('#playBtn'), true);
  });
});

test('an "open-pack" that comes before the settings have answered is opened once the list loads', async () => {
  let held = true;
  const slowSettings = async () => {
    // Held until the event has gone in; then the back end answers.
    await waitFor('the event', () => !held);
    return undefined;
  };
  await withPacks({ settings: { lastPack: 'other' }, standIns: { 'settings:get': slowSettings } }, async (s) => {
    await s.emit('open-pack', 'behind');
    assert.equal(s.sentOf('packs:list').length, 0);
    held = false;
    await opened(s, 'Отстала');
    await sleep(300);
    assert.equal(s.sentOf('packs:list').length, 1);
    assert.equal(await s.page.textContent('#packName'), 'Отстала');
  });
});

test('the status line, its kind and the Play label for every state of a pack', async () => {
  const RULES = [
    ['broken', 'Не удалось прочитать сборку', 'err', 'Установить'],
    ['moved', 'Сборка перенесена — нажмите «Установить», чтобы скачать Minecraft и загрузчик', '', 'Установить'],
    ['mine', 'Сборка готова. Моды добавляются во вкладке «Моды»', '', 'Играть'],
    ['fresh', 'Не установлена — нажмите «Установить»', '', 'Установить'],
    ['old', 'Версия 1.4.0 устарела: для сервера нужна 1.4.2 или новее — нажмите «Обновить»', 'err', 'Обновить'],
    ['other', 'Установлена версия 2.0 из другого канала, здесь последняя — 1.9', '', 'Обновить'],
    ['behind', 'Доступно обновление: 0.3.9 → 0.3.10', 'ok', 'Обновить'],
    ['ready', 'Версия 2.1 · все файлы на месте — можно играть', 'ok', 'Играть'],
    ['missing', 'Нужно скачать файлов: 3 (5.1 МБ) — нажмите «Играть», лаунчер их докачает', '', 'Играть'],
    ['busy', 'Версия 4.0 · проверяем файлы…', '', 'Играть'],
    ['unchecked', `Версия 5.0 · не удалось проверить файлы: ${HOSTILE}`, 'err', 'Играть'],
    ['nostate', 'Состояние недоступно', 'err', 'Установить'],
  ];
  await withPacks({ settings: { lastPack: 'fresh' } }, async (s) => {
    await listDrawn(s);
    for (const [id, status, kind, play] of RULES) {
      const name = [...CURATED.packs, ...CUSTOM].find((p) => p.id === id).name;
      const checksBefore = s.sentOf('packs:check').length;
      await s.page.click(`#packList .pack-item[data-id="${id}"]`);
      await opened(s, name);
      await waitFor(`${id}: ${status}`, async () => (await view(s)).status === status && (await view(s)).play === play, 5000).catch(() => {});
      const got = await view(s);
      assert.deepEqual([got.status, got.kind, got.play], [status, kind, play], id);
      const checked = s.sentOf('packs:check').slice(checksBefore);
      // Only a pack whose newest version is installed has its files checked, with that version.
      if (['ready', 'missing', 'busy', 'unchecked'].includes(id)) assert.deepEqual(checked.map((m) => m.args), [[{ packId: id, version: INSTALLED[id] }]], id);
      else assert.equal(checked.length, 0, id);
    }
  });
});

test('the version list, the changelog and the label follow the selection', async () => {
  await withPacks({ settings: { lastPack: 'ready' } }, async (s) => {
    await opened(s, 'Готова');
    await waitFor('the installed mark', async () => (await view(s)).options[0].includes('установлена'));
    let got = await view(s);
    assert.deepEqual(got.options, ['2.1 (последняя) · установлена', '2.0']);
    assert.equal(got.changelog, 'Версия от 05.03.2026');
    assert.equal(got.removeHidden, true, 'curated packs cannot be removed');
    assert.equal(got.repairDisabled, false);
    await s.page.selectOption('#versionSelect', '2.0');
    got = await view(s);
    assert.equal(got.changelog, '—');
    assert.equal(got.play, 'Обновить');
    // A pack whose state cannot be read still shows its own versions, none marked installed.
    await s.page.click('#packList .pack-item[data-id="nostate"]');
    await opened(s, 'Без состояния');
    await waitFor('the state error', async () => (await view(s)).status === 'Состояние недоступно');
    got = await view(s);
    assert.deepEqual([got.options, got.changelog], [['6.0 (последняя)'], 'Шестая']);
    await s.page.click('#packList .pack-item[data-id="mine"]');
    await opened(s, 'Моя');
    got = await view(s);
    assert.equal(got.versionHidden, true);
    assert.equal(await s.page.isVisible('#changelogCard'), false);
    assert.equal(got.removeHidden, false);
    assert.equal(got.repairDisabled, true, 'custom packs are not repaired');
    assert.deepEqual(await s.page.$$eval('#packChips .chip', (n) => n.map((x) => x.textContent)), ['Minecraft 1.21.1', 'Fabric 0.16.10', 'Своя сборка']);
    await s.page.click('#packList .pack-item[data-id="fresh"]');
    await opened(s, 'Свежая');
    got = await view(s);
    assert.equal(got.changelog, 'Изменения 1.4.2');
    assert.deepEqual(await s.page.$$eval('#packChips .chip', (n) => n.map((x) => x.textContent)), ['Minecraft 1.20.1', 'Forge 47.4.0']);
  });
});

// An address that tries to close url() and add its own rule, with quotes of both kinds.
const BAD_PICTURE = 'https://x.test/a.png") ; background-color: red; --x: url("\'&amp;';

test('outside text shows literally and outside pictures only pass as quoted https: or data:image/ addresses', async () => {
  const hostile = {
    id: 'evil',
    name: HOSTILE + ' "q" & \'a\'',
    description: HOSTILE,
    author: HOSTILE,
    minecraft: HOSTILE,
    loader: { type: HOSTILE, version: '&amp;' },
    tags: [HOSTILE, '"&"'],
    icon: BAD_PICTURE,
    banner: BAD_PICTURE,
    error: HOSTILE,
    versions: [v(HOSTILE, { changelog: HOSTILE + '\nвторая строка' })],
  };
  await withPacks({ settings: { lastPack: 'evil' }, curated: { packs: [hostile] }, custom: [] }, async (s) => {
    await opened(s, hostile.name);
    assert.equal(await s.page.textContent('#packDesc'), HOSTILE);
    assert.deepEqual(await s.page.$$eval('#packChips .chip', (n) => n.map((x) => x.textContent)), [
      'Minecraft ' + HOSTILE, HOSTILE + ' &amp;', 'от ' + HOSTILE, HOSTILE, '"&"',
    ]);
    await waitFor('the status', async () => (await s.page.textContent('#status')) === HOSTILE);
    assert.equal(await s.page.textContent('#changelog'), HOSTILE + '\nвторая строка');
    assert.equal(await s.page.textContent('#packList .pack-title'), hostile.name);
    assert.equal(await s.page.locator('#packList img[onerror], #main img[onerror]').count(), 0);
    // The banner is one background-image declaration holding the whole address.
    const banner = await s.page.evaluate(() => {
      const st = document.getElementById('heroBg').style;
      return { count: st.length, color: st.backgroundColor, image: st.backgroundImage };
    });
    assert.equal(banner.count, 1);
    assert.equal(banner.color, '');
    assert.equal(banner.image, 'url(' + JSON.stringify(BAD_PICTURE) + ')');
    // The icon could not load offline: the first letter stands in; the address went to src whole.
    assert.equal(await s.page.textContent('#packList .pack-icon'), '<');
    assert.equal(await s.page.evaluate((a) => packIcon({ name: 'x', icon: a }).querySelector('img').getAttribute('src'), BAD_PICTURE), BAD_PICTURE);
    await sleep(300);
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    // The helper as a table: only https: and data:image/ pass.
    const table = await s.page.evaluate(() =>
      ['https://a.test/b.png', 'data:image/png;base64,AAAA', 'http://a.test/b.png', 'javascript:alert(1)', 'data:text/html,<b>', '/shot/p/a.png', 'zelto://app/x.png', ' HTTPS://a.test/c.png ', 'https://', 42, null].map((a) => [pictureAddress(a), cssPicture(a)])
    );
    assert.deepEqual(table, [
      ['https://a.test/b.png', 'url("https://a.test/b.png")'],
      ['data:image/png;base64,AAAA', 'url("data:image/png;base64,AAAA")'],
      [null, 'none'], [null, 'none'], [null, 'none'], [null, 'none'], [null, 'none'],
      ['HTTPS://a.test/c.png', 'url("HTTPS://a.test/c.png")'],
      [null, 'none'], [null, 'none'], [null, 'none'],
    ]);
    // Screenshots only from the program's own picture route, made relative to the page.
    const shots = await s.page.evaluate(() =>
      ['zelto://app/shot/p/a%20b.png', location.origin + '/shot/p/c.png', 'zelto://app/shot/p/a")b', 'zelto://app/shot/p/") x', 'zelto://app/shot/../index.html', 'zelto://app/shotx/a.png', 'https://a.test/shot/p/a.png', 'zelto://app/shot/'].map((a) => [shotAddress(a), cssUrl(shotAddress(a))])
    );
    assert.deepEqual(shots, [
      ['/shot/p/a%20b.png', 'url("/shot/p/a%20b.png")'],
      ['/shot/p/c.png', 'url("/shot/p/c.png")'],
      ['/shot/p/a")b', 'url("/shot/p/a\\22 )b")'],
      [null, 'none'], [null, 'none'], [null, 'none'], [null, 'none'], [null, 'none'],
    ]);
  });
});

test('pack page screenshots, dark and light', async () => {
  for (const [width, height] of [[1100, 700], [900, 580]]) {
    for (const theme of ['dark', 'light']) {
      await withPacks({ width, height, settings: { theme, lastPack: 'behind' } }, async (s) => {
        await opened(s, 'Отстала');
        await waitFor('the status', async () => (await view(s)).status.startsWith('Доступно'));
        await s.page.evaluate(() => document.fonts.ready);
        await s.screenshot(`pack-page-${theme}-${width}x${height}.png`);
        await s.page.click('#packList .pack-item[data-id="fresh"]');
        await opened(s, 'Свежая');
        await s.screenshot(`pack-page-not-installed-${theme}-${width}x${height}.png`);
        await s.page.click('#packList .pack-item[data-id="ready"]');
        await opened(s, 'Готова');
        await waitFor('the file check', async () => (await view(s)).kind === 'ok');
        await s.screenshot(`pack-page-installed-${theme}-${width}x${height}.png`);
      });
    }
  }
  assert.ok(artifactsDir);
});
