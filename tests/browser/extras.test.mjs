// The pack-page extras: formats, news, the server card with a real status ping to a loopback
// Minecraft server, statistics, the hero picture from a real screenshot, the worlds and
// screenshots tabs over real folders, pack settings, shortcut, export, the bug report through
// a loopback log-paste service, and the accounts dialog with the real account list. Scripted:
// the pack state, the export and a Microsoft account (neither can be reached here), and the
// commands that would start the desktop's file manager or picture viewer.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, truncate, utimes, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { HOSTILE, sleep, waitFor } from './rig.mjs';
import { PICTURE, PNG, argOf, fail, ok, opened, startMinecraft, startPaste, textOf, untilText, v, withPacks } from './fixtures.mjs';

const visible = (s, id) => s.page.evaluate((x) => !document.getElementById(x).closest('.hidden'), id);
const NEWS = Array.from({ length: 6 }, (_, i) => ({ date: `2026-0${i + 1}-0${i + 2}`, title: i === 0 ? HOSTILE : `Новость ${i + 1}`, text: i === 1 ? '' : `${HOSTILE} & "q"\nстрока` }));

async function gameFolder() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'zelto-games-'));
  return { dir, close: () => rm(dir, { recursive: true, force: true }) };
}

test('the formats as one table', async () => {
  await withPacks({}, async (s) => {
    await waitFor('the page', () => s.page.evaluate(() => typeof fmtAgo === 'function'));
    const got = await s.page.evaluate(() => {
      const at = (d, h, m) => {
        const t = new Date();
        t.setDate(t.getDate() + d);
        t.setHours(h, m, 0, 0);
        return t.getTime();
      };
      const old = new Date(2025, 0, 7, 9, 5).getTime();
      return {
        size: [0, 1048576, 10485759, 10485760, 524288000, 1073741823, 1073741824, 1610612736].map(fmtSize),
        play: [0, 29999, 30000, 89999, 3540000, 3599999, 3600000, 5430000, 90061000].map(fmtPlaytime),
        date: [fmtDate('2026-03-05T10:00:00'), fmtDate(old), fmtDate(null), fmtDate('нет даты')],
        ago: [fmtAgo(at(0, 0, 1)), fmtAgo(at(-1, 23, 59)), fmtAgo(old), fmtAgo(undefined)],
      };
    });
    assert.deepEqual(got, {
      size: ['0.0 МБ', '1.0 МБ', '10.0 МБ', '10 МБ', '500 МБ', '1024 МБ', '1.0 ГБ', '1.5 ГБ'],
      play: ['0 мин', '0 мин', '1 мин', '1 мин', '59 мин', '1 ч 0 мин', '1 ч 0 мин', '1 ч 31 мин', '25 ч 1 мин'],
      date: ['05.03', '07.01', '', ''],
      ago: ['сегодня, 00:01', 'вчера, 23:59', '07.01, 09:05', ''],
    });
  });
});

test('news, the server card with a stale ping, statistics and the hero picture', async () => {
  const games = await gameFolder();
  const fast = await startMinecraft({ players: { online: 7, max: 50, sample: [{ name: HOSTILE }, { name: 'Alex & "Steve"' }] }, description: 'x' });
  const slow = await startMinecraft({ players: { online: 99, max: 100 } }, 'held');
  try {
    await mkdir(path.join(games.dir, 'shot', 'screenshots'), { recursive: true });
    await writeFile(path.join(games.dir, 'shot', 'screenshots', 'old.png'), PNG);
    await writeFile(path.join(games.dir, 'shot', 'screenshots', '2026 новый.png'), PNG);
    await utimes(path.join(games.dir, 'shot', 'screenshots', 'old.png'), new Date(2025, 0, 1), new Date(2025, 0, 1));
    const curated = {
      packs: [
        { id: 'news', name: 'Новости', news: NEWS, server: fast.address, versions: [v('1.0')] },
        { id: 'slow', name: 'Медленный', server: slow.address, versions: [v('1.0')] },
        { id: 'down', name: 'Лежит', server: '127.0.0.1:9', versions: [v('1.0')] },
        { id: 'shot', name: 'Со скриншотом', versions: [v('1.0')] },
        { id: 'banner', name: 'С баннером', banner: PICTURE, versions: [v('1.0')] },
        { id: 'bare', name: 'Ничего', versions: [v('1.0')] },
        { id: 'evil', name: 'Чужой адрес', server: HOSTILE + ':25565', versions: [v('1.0')] },
      ],
    };
    const installed = { news: '1.0', slow: '1.0', down: '1.0', shot: '1.0', banner: '1.0' };
    const store = { playtime: { news: { ms: 5430000, last: Date.now() - 60000 }, shot: { ms: 29999 } } };
    await withPacks({ curated, installed, store, settings: { lastPack: 'slow', gameDir: games.dir }, standIns: { 'packs:check': () => ok({ count: 0, bytes: 0 }) } }, async (s) => {
      await opened(s, 'Медленный');
      await untilText(s, 'serverTitle', 'Сервер ' + slow.address);
      assert.equal(await textOf(s, 'serverStatus'), 'проверяем…');
      assert.equal(await textOf(s, 'serverPlayers'), '—');
      // Another pack is opened while the slow ping runs: its answer writes nothing.
      await s.page.click('#packList .pack-item[data-id="news"]');
      await opened(s, 'Новости');
      await waitFor('the ping', async () => (await textOf(s, 'serverStatus')).startsWith('онлайн'));
      const card = await s.page.evaluate(() => ({
        status: document.getElementById('serverStatus').textContent,
        dot: document.querySelector('#serverStatus .dot').className,
        players: document.getElementById('serverPlayers').textContent,
        names: document.getElementById('serverNames').textContent,
        subs: [...document.querySelectorAll('#packList .pack-item')].map((r) => [r.dataset.id, r.querySelector('.pack-sub').textContent]),
        news: [...document.querySelectorAll('#newsList .news-item')].map((n) => [n.querySelector('.date').textContent, n.querySelector('b').textContent, n.querySelector('.muted') && n.querySelector('.muted').textContent]),
      }));
      assert.match(card.status, /^онлайн · \d+ мс$/);
      assert.deepEqual([card.dot, card.players, card.names], ['dot', '7 / 50', `${HOSTILE}, Alex & "Steve"`]);
      assert.deepEqual(card.news, [
        ['02.01', HOSTILE, `${HOSTILE} & "q"\nстрока`],
        ['03.02', 'Новость 2', null],
        ['04.03', 'Новость 3', `${HOSTILE} & "q"\nстрока`],
        ['05.04', 'Новость 4', `${HOSTILE} & "q"\nстрока`],
      ]);
      // The slow answer comes back now (or its ping has run out); either way it writes nothing.
      slow.release();
      await sleep(1000);
      assert.equal(await textOf(s, 'serverPlayers'), '7 / 50', 'the slow answer is dropped');
      assert.deepEqual((await s.page.evaluate(() => [...document.querySelectorAll('#packList .pack-sub')].map((x) => x.textContent))).slice(0, 2), ['онлайн 7', '']);
      assert.equal(await textOf(s, 'statTime'), '1 ч 31 мин');
      assert.match(await textOf(s, 'statLast'), /^сегодня, \d\d:\d\d$|^вчера, \d\d:\d\d$/);
      assert.deepEqual(await s.page.evaluate(() => ['newsCard', 'serverCard', 'statsCard'].map((id) => !document.getElementById(id).classList.contains('hidden'))), [true, true, true]);

      const cases = [
        // id, name, server status, stats, hero class, shots:hero asked
        ['down', 'Лежит', 'недоступен', ['пока 0 мин', 'считается с версии 0.4'], false, true],
        ['shot', 'Со скриншотом', null, ['0 мин', 'считается с версии 0.4'], true, true],
        ['banner', 'С баннером', null, ['пока 0 мин', 'считается с версии 0.4'], false, false],
        ['bare', 'Ничего', null, null, false, false],
        ['evil', 'Чужой адрес', 'недоступен', null, false, false],
      ];
      for (const [id, name, status, stats, fromShot, asked] of cases) {
        const heroes = s.sentOf('shots:hero').length;
        await s.page.click(`#packList .pack-item[data-id="${id}"]`);
        await opened(s, name);
        await waitFor(`${id}: stats`, () => s.sentOf('stats:get').some((m) => argOf(m.args) === id));
        await sleep(400);
        const got = await s.page.evaluate(() => ({
          server: !document.getElementById('serverCard').classList.contains('hidden') && document.getElementById('serverStatus').textContent,
          stats: !document.getElementById('statsCard').classList.contains('hidden') && [document.getElementById('statTime').textContent, document.getElementById('statLast').textContent],
          news: !document.getElementById('newsCard').classList.contains('hidden'),
          grid: getComputedStyle(document.getElementById('infoGrid')).display,
          fromShot: document.getElementById('heroBg').classList.contains('from-shot'),
          image: document.getElementById('heroBg').style.backgroundImage,
        }));
        assert.deepEqual([got.server || null, got.stats || null, got.news, got.fromShot], [status, stats, false, fromShot], id);
        assert.equal(s.sentOf('shots:hero').length > heroes, asked, id);
        if (fromShot) assert.equal(got.image, 'url("/shot/shot/2026%20%D0%BD%D0%BE%D0%B2%D1%8B%D0%B9.png")');
        if (id === 'bare') assert.equal(got.grid, 'none', 'no card, no grid');
        if (id === 'evil') assert.equal(await textOf(s, 'serverTitle'), `Сервер ${HOSTILE}:25565`);
      }
      // The hero picture is really served by the program's own picture route.
      const served = await s.page.evaluate(async () => (await fetch('/shot/shot/2026%20%D0%BD%D0%BE%D0%B2%D1%8B%D0%B9.png')).status);
      assert.equal(served, 200);
      assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    });
  } finally {
    slow.release();
    await Promise.all([fast.close(), slow.close(), games.close()]);
  }
});

test('the worlds tab with the two-press delete and the screenshots tab', async () => {
  const games = await gameFolder();
  try {
    const saves = path.join(games.dir, 'w', 'saves');
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    yesterday.setHours(13, 7, 0, 0);
    for (const [name, size] of [[HOSTILE + ' "мир" & Co', 10485759], ['Второй', 10485760]]) {
      await mkdir(path.join(saves, name), { recursive: true });
      await writeFile(path.join(saves, name, 'level.dat'), '');
      await truncate(path.join(saves, name, 'level.dat'), size);
    }
    await writeFile(path.join(saves, 'Второй', 'icon.png'), PNG);
    await truncate(path.join(saves, 'Второй', 'level.dat'), 10485760 - PNG.length);
    for (const file of [HOSTILE + ' "мир" & Co/level.dat', 'Второй/level.dat', 'Второй/icon.png']) await utimes(path.join(saves, file), yesterday, yesterday);
    for (const name of [HOSTILE + ' "мир" & Co', 'Второй']) await utimes(path.join(saves, name), yesterday, yesterday);
    await mkdir(path.join(games.dir, 'w', 'screenshots'), { recursive: true });
    await writeFile(path.join(games.dir, 'w', 'screenshots', HOSTILE + '.png'), PNG);
    await mkdir(path.join(games.dir, 'empty'), { recursive: true });
    const curated = { packs: [{ id: 'w', name: 'Миры', versions: [v('1.0')] }, { id: 'empty', name: 'Пусто', versions: [v('1.0')] }] };
    await withPacks({ curated, installed: { w: '1.0' }, settings: { lastPack: 'w', gameDir: games.dir }, standIns: { 'packs:check': () => ok(null), 'shots:open': () => ok(null), 'worlds:open': () => ok(null), 'shots:folder': () => ok(null) } }, async (s) => {
      await opened(s, 'Миры');
      await s.page.click('#packTabs .tab[data-view="worldsView"]');
      await waitFor('the worlds', async () => (await s.page.locator('#worldList .world').count()) === 2);
      const rows = await s.page.evaluate(() =>
        [...document.querySelectorAll('#worldList .world')].map((w) => [w.querySelector('.name').textContent, w.querySelector('.muted').textContent, w.querySelector('.icon').tagName, w.querySelector('.icon').className])
      );
      const ago = 'вчера, 13:07';
      assert.deepEqual(rows.sort(), [
        [HOSTILE + ' "мир" & Co', `10.0 МБ · играли ${ago}`, 'DIV', 'icon noicon'],
        ['Второй', `10 МБ · играли ${ago}`, 'IMG', 'icon'],
      ].sort());
      assert.equal(await visible(s, 'packView'), false);

      const row = s.page.locator('#worldList .world', { hasText: 'Второй' });
      await row.locator('button', { hasText: 'Сделать копию' }).click();
      await waitFor('the copy', async () => (await row.locator('button').first().textContent()) === 'Копия готова ✓');
      assert.equal(await row.locator('button').first().isDisabled(), true);
      const trash = row.locator('button.danger');
      await trash.click();
      await sleep(200);
      assert.equal(s.sentOf('worlds:trash').length, 0, 'the first press sends nothing');
      assert.deepEqual([await trash.textContent(), await trash.getAttribute('class')], ['Точно? В корзину', 'btn small-btn danger confirm']);
      await trash.click();
      await waitFor('one world left', async () => (await s.page.locator('#worldList .world').count()) === 1);
      assert.deepEqual(s.sentOf('worlds:trash')[0].args, [{ id: 'w', name: 'Второй' }]);
      await s.page.click('#worldsFolder');
      await waitFor('worlds:open', () => s.sentOf('worlds:open').length === 1);

      await s.page.click('#packTabs .tab[data-view="shotsView"]');
      await waitFor('the shots', async () => (await s.page.locator('#shotGrid .shot').count()) === 1);
      const shot = await s.page.evaluate(() => {
        const b = document.querySelector('#shotGrid .shot');
        return [b.title, b.querySelector('img').getAttribute('src'), b.querySelector('img').naturalWidth, b.querySelector('span').textContent];
      });
      assert.equal(shot[0], 'Открыть');
      assert.equal(shot[1], '/shot/w/' + encodeURIComponent(HOSTILE + '.png').replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase()));
      await waitFor('the picture', () => s.page.evaluate(() => document.querySelector('#shotGrid img').naturalWidth === 1));
      assert.match(shot[3], /^сегодня, \d\d:\d\d$/);
      await s.page.click('#shotGrid .shot');
      await waitFor('shots:open', () => s.sentOf('shots:open').length === 1);
      assert.deepEqual(s.sentOf('shots:open')[0].args, [{ id: 'w', name: HOSTILE + '.png' }]);
      // Another pack opened while the tab is shown loads its own (empty) list.
      await s.page.click('#packList .pack-item[data-id="empty"]');
      await untilText(s, 'shotGrid', 'Скриншотов нет. В игре их делают клавишей F2.');
      await s.page.click('#packTabs .tab[data-view="worldsView"]');
      await untilText(s, 'worldList', 'Миров пока нет. Они появятся после первой игры.');
      await sleep(200);
      assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    });
  } finally {
    await games.close();
  }
});

test('pack settings with memory null, options sync, a refused save, shortcut and export', async () => {
  const leftOut = ['kubejs', 'defaultconfigs', HOSTILE, 'config/a', 'config/b', 'config/c', 'config/d'];
  const exports = [ok({ linked: 12, bundled: 3, leftOut: [] }), ok({ linked: 0, bundled: 1, leftOut }), ok(null), fail(HOSTILE)];
  const games = await gameFolder();
  await mkdir(path.join(games.dir, 'p'));
  await withPacks(
    { curated: { packs: [{ id: 'p', name: HOSTILE, versions: [v('1.0')] }] }, settings: { lastPack: 'p', memoryMb: 6144, gameDir: games.dir }, store: { packSettings: { p: { memoryMb: 8192, jvmArgs: '-Xss4m', javaPath: '/opt/j "x"' } } }, standIns: { 'packs:export': () => exports.shift() } },
    async (s, host) => {
      await opened(s, HOSTILE);
      await s.page.click('#packSettingsBtn');
      await waitFor('the dialog', () => visible(s, 'packSettingsModal'));
      const read = () =>
        s.page.evaluate(() => ({
          title: document.getElementById('psTitle').textContent,
          own: document.getElementById('psOwnMemory').checked,
          range: [document.getElementById('psMemory').value, document.getElementById('psMemory').disabled],
          value: document.getElementById('psMemVal').textContent,
          hint: document.getElementById('psMemHint').textContent,
          jvm: document.getElementById('psJvm').value,
          java: document.getElementById('psJava').value,
        }));
      let got = await read();
      assert.equal(got.title, 'Настройки: ' + HOSTILE);
      assert.deepEqual([got.own, got.range, got.value, got.jvm, got.java], [true, ['8192', false], '8.0 ГБ', '-Xss4m', '/opt/j "x"']);
      assert.match(got.hint, /^· в общих настройках 6\.0 ГБ, всего в ПК \d+ ГБ$/);
      await s.page.fill('#psMemory', '10240');
      assert.equal(await textOf(s, 'psMemVal'), '10.0 ГБ');
      await s.page.uncheck('#psOwnMemory');
      assert.equal(await s.page.isDisabled('#psMemory'), true);
      await s.page.fill('#psJvm', '  ');
      await s.page.fill('#psJava', ' /usr/bin/java ');
      // Without its own options.txt there is nothing to carry over.
      await s.page.click('#syncOptionsBtn');
      await untilText(s, 'psError', 'В этой сборке ещё нет настроек игры: запустите её хотя бы раз');
      assert.equal(await s.page.getAttribute('#psError', 'class'), 'status err');
      await writeFile(path.join(games.dir, 'p', 'options.txt'), 'key_key.jump:key.keyboard.space\n');
      await s.page.click('#syncOptionsBtn');
      await untilText(s, 'psError', 'Других установленных сборок нет');
      assert.equal(await s.page.getAttribute('#psError', 'class'), 'status muted small');
      await s.page.click('#psSave');
      await untilText(s, 'status', 'Настройки сборки сохранены');
      assert.equal(await visible(s, 'packSettingsModal'), false);
      assert.deepEqual(s.sentOf('packSettings:set').at(-1).args, [{ id: 'p', patch: { memoryMb: null, jvmArgs: '', javaPath: '/usr/bin/java' } }]);
      const own = (await host.readStore()).packSettings.p;
      assert.equal(own.memoryMb ?? null, null, 'the pack falls back to the global memory');
      // Without its own memory the range shows the global value, disabled.
      await s.page.click('#packSettingsBtn');
      await waitFor('the dialog', () => visible(s, 'packSettingsModal'));
      got = await read();
      assert.deepEqual([got.own, got.range, got.java], [false, ['6144', true], '/usr/bin/java']);
      // A refused save keeps the dialog open and says why.
      s.standIn('packSettings:set', () => fail('Закройте игру, чтобы менять настройки'));
      await s.page.click('#psSave');
      await untilText(s, 'psError', 'Закройте игру, чтобы менять настройки');
      assert.equal(await s.page.getAttribute('#psError', 'class'), 'status err');
      assert.equal(await visible(s, 'packSettingsModal'), true);
      await s.page.click('#packSettingsModal .close-modal');

      assert.equal(await visible(s, 'exportBtn'), false, 'curated packs are not exported');
      await s.page.evaluate(() => document.getElementById('exportBtn').classList.remove('hidden'));
      for (const [text, kind] of [
        ['Сборка сохранена: модов ссылками на Modrinth — 12, внутри архива — 3', 'status ok'],
        [`Сборка сохранена: модов ссылками на Modrinth — 0, внутри архива — 1. Не перенесены ссылки: kubejs, defaultconfigs, ${HOSTILE}, config/a, config/b и ещё 2`, 'status err'],
        ['', 'status '],
        [HOSTILE, 'status err'],
      ]) {
        await s.page.click('#exportBtn');
        await untilText(s, 'status', text);
        assert.equal(await s.page.getAttribute('#status', 'class'), kind);
      }
      await s.page.click('#shortcutBtn');
      await waitFor('the shortcut', async () => (await textOf(s, 'status')) !== HOSTILE);
      assert.deepEqual(s.sentOf('packs:shortcut')[0].args, ['p']);
    }
  ).finally(games.close);
});

test('the bug report: the payload, the link, a refusal', async () => {
  let refuse = false;
  const paste = await startPaste(() => (refuse ? { success: false, error: 'Лог слишком большой' } : { success: true, url: 'https://mclo.gs/Zz9' }));
  try {
    await withPacks({ curated: { packs: [{ id: 'b', name: 'Баг', versions: [v('1.0')] }] }, settings: { lastPack: 'b' }, endpoints: { 'https://api.mclo.gs': paste.url } }, async (s) => {
      await opened(s, 'Баг');
      await s.page.click('#bugBtn');
      await waitFor('the system lines', async () => (await textOf(s, 'bugPcInfo')).includes(' · '));
      assert.match(await textOf(s, 'bugPcInfo'), /^Процессор: .* · ОЗУ: .*$/);
      assert.equal(await s.page.evaluate(() => document.activeElement.id), 'bugText');
      await s.page.fill('#bugText', HOSTILE + '\nшаттл не взлетает');
      await s.page.uncheck('#bugPc');
      await s.page.click('#bugSend');
      await untilText(s, 'bugLink', 'Ссылка скопирована: https://mclo.gs/Zz9. Отправьте её в Discord сборки.');
      assert.deepEqual(s.sentOf('bug:report')[0].args, [{ id: 'b', text: HOSTILE + '\nшаттл не взлетает', withLog: true, withPc: false }]);
      assert.ok(paste.posts[0].form.get('content').includes('шаттл не взлетает'));
      assert.equal(await s.page.isDisabled('#bugSend'), true);
      await s.page.click('#bugUrl');
      await waitFor('open:external', () => s.sentOf('open:external').length === 1);
      assert.deepEqual(s.sentOf('open:external')[0].args, ['https://mclo.gs/Zz9']);
      // Opening again empties the link; the text and the boxes keep their state.
      await s.page.click('#bugModal .close-modal');
      await s.page.click('#bugBtn');
      assert.equal(await textOf(s, 'bugLink'), '');
      assert.deepEqual([await s.page.inputValue('#bugText'), await s.page.isChecked('#bugPc'), await s.page.isDisabled('#bugSend')], [HOSTILE + '\nшаттл не взлетает', false, false]);
      refuse = true;
      await s.page.click('#bugSend');
      await untilText(s, 'bugLink', 'Не удалось отправить: Лог слишком большой');
      assert.equal(await s.page.isDisabled('#bugSend'), false);
    });
  } finally {
    await paste.close();
  }
});

test('the accounts dialog: heads, select, remove, Enter, errors and the skin box for Microsoft only', async () => {
  await withPacks({}, async (s) => {
    await waitFor('the page', () => s.page.evaluate(() => typeof renderSkin === 'function'));
    await s.page.click('#accountChip');
    await waitFor('the dialog', () => visible(s, 'accountModal'));
    assert.equal(await textOf(s, 'accountList'), 'Нет аккаунтов');
    assert.equal(await visible(s, 'skinBox'), false);
    // A refused nickname goes to accError with the error look.
    await s.page.fill('#offlineName', 'no spaces!');
    await s.page.press('#offlineName', 'Enter');
    await waitFor('the refusal', async () => (await textOf(s, 'accError')) !== '');
    assert.equal(await s.page.getAttribute('#accError', 'class'), 'status error');
    assert.equal(await s.page.inputValue('#offlineName'), 'no spaces!');
    for (const name of ['Steve', 'Alex']) {
      await s.page.fill('#offlineName', name);
      await s.page.click('#offlineLogin');
      await waitFor(name, async () => (await textOf(s, 'accountList')).includes(name));
    }
    const rows = await s.page.$$eval('#accountList .account', (n) => n.map((r) => [r.querySelector('.name').textContent, r.querySelector('.type').textContent]));
    assert.deepEqual(rows, [['Steve', 'Офлайн'], ['Alex', 'Офлайн']]);
    // The heads are asked from the head service (the rig keeps them offline; a failed head
    // leaves its square empty).
    await waitFor('the heads', () => s.outside.filter((u) => /^https:\/\/mc-heads\.net\/avatar\/[0-9a-f-]{32,36}\/52$/.test(u)).length >= 2);
    assert.equal(await s.page.locator('#accountList img').count(), 0);
    // A press on a row selects it; the skin box follows 300 ms later without upload buttons.
    await s.page.click('#accountList .account:has-text("Steve") .name');
    await waitFor('Steve selected', async () => (await textOf(s, 'accName')) === 'Steve');
    await waitFor('the skin box', () => visible(s, 'skinBox'));
    assert.match(await s.page.getAttribute('#skinPreview', 'src'), /^https:\/\/mc-heads\.net\/body\/[0-9a-f-]{32,36}\/100\?t=\d+$/);
    assert.deepEqual(await s.page.$$eval('#skinBox [data-skin]', (n) => n.map((b) => b.classList.contains('hidden'))), [true, true]);
    await s.page.click('#accountList .account:has-text("Alex") .x');
    await waitFor('Alex removed', async () => (await s.page.locator('#accountList .account').count()) === 1);
    assert.equal(await textOf(s, 'accName'), 'Steve');
    assert.deepEqual(s.sentOf('auth:remove').length, 1);
  });

  // A Microsoft account cannot be signed in here: its list is scripted.
  const HEAD = '8667ba71b85a4004af54457a9734eed7';
  const skins = [ok(true), ok(null), fail(HOSTILE)];
  const standIns = {
    'auth:list': () => ok({ accounts: [{ id: 'm', name: HOSTILE, type: 'microsoft', uuid: HEAD + '")' }, { id: 'o', name: 'Offline', type: 'offline', uuid: HEAD }], selected: 'm' }),
    'auth:skin': () => skins.shift(),
    'auth:microsoft': () => fail('Вход отменён'),
  };
  await withPacks({ standIns }, async (s) => {
    await untilText(s, 'accName', HOSTILE);
    await s.page.click('#accountChip');
    await waitFor('the skin box', () => visible(s, 'skinBox'));
    assert.deepEqual(await s.page.$$eval('#skinBox [data-skin]', (n) => n.map((b) => [b.dataset.skin, b.classList.contains('hidden')])), [['classic', false], ['slim', false]]);
    assert.match(await s.page.getAttribute('#skinPreview', 'src'), /^https:\/\/mc-heads\.net\/body\/8667ba71b85a4004af54457a9734eed7%22\)\/100\?t=\d+$/);
    assert.deepEqual(await s.page.$$eval('#accountList .type', (n) => n.map((x) => x.textContent)), ['Microsoft', 'Офлайн']);
    for (const [text, kind] of [
      ['Скин загружен. В игре и на превью он обновится через пару минут.', 'status muted small'],
      ['', 'status '],
      [HOSTILE, 'status error'],
    ]) {
      await s.page.click('#skinBox [data-skin="slim"]');
      await untilText(s, 'accError', text);
      await sleep(100);
      assert.equal(await s.page.getAttribute('#accError', 'class'), kind);
    }
    assert.deepEqual(s.sentOf('auth:skin').map((m) => m.args), [['slim'], ['slim'], ['slim']]);
    await s.page.click('#msLogin');
    await untilText(s, 'accError', 'Вход отменён');
    await sleep(200);
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  });
});
