// Play on the pack page: the account check, the optional-mods dialog, the memory warning,
// progress, the log drawer, the game events, the crash dialog with its fixes and the log
// upload, stop, repair and remove. Accounts, the optional-mods choice, pack settings, memory,
// settings, removal and the upload go to the real back end. Scripted: the installed state,
// play, repair and the refusals that need a game running (none can be reached without a real
// install), and the game's own events, sent through the page's bridge as the back end sends
// them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HOSTILE, sleep, waitFor } from './rig.mjs';
import { argOf, fail, listDrawn, ok, opened, startPaste, textOf, untilText, v, withPacks } from './fixtures.mjs';

// The curated list names optional groups on its files and switches profiles off by file name.
const file = (name, optional) => ({ path: `mods/${name}.jar`, url: `https://zelto.test/${encodeURIComponent(name)}.jar`, sha1: '0'.repeat(40), size: 1, ...(optional ? { optional } : {}) });
const PROFILES = { low: { name: 'Слабый ПК', off: ['shader', '<img'] }, medium: { name: 'Средний', off: [] }, high: {} };
const PROFILE_FILES = [file('shader-pack'), file(HOSTILE), file('core')];
const CURATED = {
  packs: [
    { id: 'alpha', name: 'Альфа', versions: [v('2.0', { files: [file('biomes', 'Биомы'), file('evil', HOSTILE), file('core')] }), v('1.0')] },
    { id: 'beta', name: 'Бета', versions: [v('3.0')] },
    { id: 'prof', name: 'Профили', versions: [v('1.0', { profiles: PROFILES, files: PROFILE_FILES })] },
    { id: 'both', name: 'Оба', versions: [v('1.0', { files: [file('decor', 'Декор')], profiles: { low: { name: 'Слабый' }, high: { name: 'Сильный' } } })] },
    { id: 'empty', name: 'Пустые профили', versions: [v('1.0', { profiles: {} })] },
    { id: 'nullp', name: 'Без профилей', versions: [v('1.0', { profiles: null, files: [file('core')] })] },
  ],
};
const INSTALLED = { alpha: '2.0', beta: '3.0', prof: '1.0', both: '1.0', empty: '1.0', nullp: '1.0' };
const HARDWARE = { ramGb: 15.6, threads: 8, gpu: HOSTILE, profile: 'medium' };

// The scripted part of the back end.
function backEnd({ play = () => ok(null) } = {}) {
  return {
    standIns: {
      'packs:check': () => ok({ count: 0, bytes: 0 }),
      'sys:hardware': () => ok(HARDWARE),
      'packs:play': (args) => play(argOf(args)),
      // The folder buttons would start the desktop's file manager.
      'open:folder': () => ok(null),
      'open:crashReports': () => ok(null),
    },
  };
}

const play = (s) => ({
  label: s.page.textContent('#playBtn'),
  disabled: s.page.isDisabled('#playBtn'),
});
const playState = async (s) => {
  const p = play(s);
  return [await p.label, await p.disabled];
};
const visible = (s, id) => s.page.evaluate((x) => !document.getElementById(x).closest('.hidden'), id);
const addAccount = (s) => s.page.evaluate(() => g.loginOffline('Steve'));

test('Play: no account opens the accounts dialog, the optional dialog can cancel, memory warning, no server, a rejection resets the button', async () => {
  let answer = fail(HOSTILE);
  const be = backEnd({ play: () => answer });
  // Own memory far above any machine's free memory: the warning comes, the launch goes on.
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, store: { packSettings: { alpha: { memoryMb: 1048576 } } }, standIns: be.standIns }, async (s, host) => {
    await opened(s, 'Альфа');
    await untilText(s, 'status', 'Версия 2.0 · все файлы на месте — можно играть');
    await s.page.click('#playBtn');
    await waitFor('the accounts dialog', () => visible(s, 'accountModal'));
    assert.equal(await textOf(s, 'accountList'), 'Нет аккаунтов');
    assert.equal(s.sentOf('packs:optional').length, 0);
    // Enter in the nickname field adds the account through the real back end.
    await s.page.fill('#offlineName', 'Steve');
    await s.page.press('#offlineName', 'Enter');
    await untilText(s, 'accName', 'Steve');
    assert.equal(await s.page.inputValue('#offlineName'), '');
    assert.equal(await s.page.locator('#accountList .account.active').count(), 1);
    await s.page.click('#accountModal .close-modal');

    // No stored choice for the version's groups: the dialog comes; Cancel stops the play.
    await s.page.click('#playBtn');
    await waitFor('the optional dialog', () => visible(s, 'optionalModal'));
    const boxes = await s.page.$$eval('#optionalList input', (n) => n.map((x) => [x.type, x.value, x.checked]));
    assert.deepEqual(boxes, [['checkbox', 'Биомы', true], ['checkbox', HOSTILE, true]]);
    await s.page.click('#optionalCancel');
    await sleep(200);
    assert.equal(s.sentOf('packs:play').length, 0);
    assert.equal(await visible(s, 'optionalModal'), false);
    // A backdrop close does not go on either, and does not leave Play stuck.
    await s.page.click('#playBtn');
    await waitFor('the optional dialog', () => visible(s, 'optionalModal'));
    await s.page.mouse.click(5, 5);
    await waitFor('closed', async () => !(await visible(s, 'optionalModal')));
    await s.page.click('#playBtn');
    await waitFor('the optional dialog again', () => visible(s, 'optionalModal'));
    await s.page.click('#optionalCancel');
    await sleep(200);
    assert.equal(s.sentOf('packs:play').length, 0);

    // Saved: the choice goes to the back end and the play goes on; its rejection resets all.
    await s.page.evaluate(() => {
      document.getElementById('log').textContent = 'старый лог\n';
    });
    await s.page.click('#playBtn');
    await waitFor('the optional dialog', () => visible(s, 'optionalModal'));
    await s.page.uncheck('#optionalList input[value="Биомы"]');
    await s.page.click('#optionalSave');
    await waitFor('packs:play', () => s.sentOf('packs:play').length === 1);
    assert.deepEqual((await host.readStore()).optional.alpha, { Биомы: false, [HOSTILE]: true });
    assert.deepEqual(s.sentOf('packs:play')[0].args, [{ packId: 'alpha', version: '2.0' }], 'no server key for the Play button');
    await untilText(s, 'status', HOSTILE);
    assert.equal(await s.page.getAttribute('#status', 'class'), 'status err');
    await waitFor('the button back', async () => (await playState(s)).join() === 'Играть,false');
    assert.equal(await textOf(s, 'log'), '', 'play empties the log');
    assert.equal(await visible(s, 'progress'), false);

    // The stored choice now covers the groups: no dialog; the memory warning; the button waits.
    answer = ok(null);
    await s.page.click('#playBtn');
    await waitFor('the second play', () => s.sentOf('packs:play').length === 2);
    assert.equal(await visible(s, 'optionalModal'), false);
    assert.match(await textOf(s, 'status'), /^Свободно \d+\.\d ГБ памяти, а игре выделено 1024\.0\. Закройте браузер и другие программы, иначе игра может тормозить\.$/);
    assert.deepEqual(await playState(s), ['Установка…', true]);
    // The status line belongs to play now; the memory asks went out together before it.
    const order = s.sent.map((m) => m.ch).filter((c) => ['sys:memory', 'packSettings:get', 'packs:play'].includes(c));
    assert.deepEqual(order.slice(-3).sort(), ['packSettings:get', 'packs:play', 'sys:memory']);
    assert.equal(order.at(-1), 'packs:play');
  });
});

test('the optional-mods dialog: the pre-selected profile, the recommendation, folded lists only where there is a list, and what counts as having profiles', async () => {
  const be = backEnd();
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'prof' }, store: { optional: { prof: { old: true } } }, standIns: be.standIns }, async (s, host) => {
    await addAccount(s);
    await opened(s, 'Профили');
    assert.equal(await visible(s, 'optionalBtn'), true);
    // Only profiles: no group heading; the hardware's profile is chosen and recommended.
    await s.page.click('#optionalBtn');
    await waitFor('the dialog', () => visible(s, 'optionalModal'));
    const read = () =>
      s.page.evaluate(() => ({
        lines: [...document.querySelectorAll('#optionalList > p')].map((p) => p.textContent),
        radios: [...document.querySelectorAll('#optionalList input[type=radio]')].map((r) => [r.value, r.checked, r.closest('label').textContent]),
        summaries: [...document.querySelectorAll('#optionalList summary')].map((x) => x.textContent),
        folded: [...document.querySelectorAll('#optionalList details')].map((d) => [d.open, d.querySelector('div').textContent]),
        plain: [...document.querySelectorAll('#optionalList .profile > div.profile-mods')].map((d) => d.textContent),
        groups: [...document.querySelectorAll('#optionalList input[type=checkbox]')].map((c) => c.value),
      }));
    let got = await read();
    assert.deepEqual(got.lines, [`Ваш ПК: 16 ГБ памяти, 8 потоков, видеокарта ${HOSTILE}. Профиль можно выбрать любой.`]);
    assert.deepEqual(got.radios, [['low', false, 'Слабый ПК'], ['medium', true, 'Среднийрекомендуем'], ['high', false, 'high']]);
    // Only a list folds open: a profile that turns nothing off says so in a plain line.
    assert.deepEqual(got.summaries, ['Будет выключено модов: 2']);
    assert.deepEqual(got.folded, [[false, 'shader-pack\n' + HOSTILE]]);
    assert.deepEqual(got.plain, ['Ничего не выключается', 'Ничего не выключается']);
    assert.deepEqual(got.groups, []);
    await s.page.click('#optionalList input[value="low"]');
    await s.page.click('#optionalSave');
    await waitFor('the dialog closed', async () => !(await visible(s, 'optionalModal')));
    assert.deepEqual((await host.readStore()).optional.prof, { old: true, __profile: 'low' });
    // The stored profile wins over the hardware's.
    await s.page.click('#optionalBtn');
    await waitFor('the dialog', () => visible(s, 'optionalModal'));
    assert.deepEqual((await read()).radios.map((r) => r[1]), [true, false, false]);
    // A backdrop close answers nothing.
    await s.page.mouse.click(5, 5);
    await waitFor('closed', async () => !(await visible(s, 'optionalModal')));

    // Profiles and groups: the heading; neither the stored nor the hardware profile is a key, so
    // the last one is chosen; a rejected save leaves the dialog open with the error shown.
    await s.page.click('#packList .pack-item[data-id="both"]');
    await opened(s, 'Оба');
    s.standIn('packs:setOptional', () => fail('Закройте игру, чтобы менять набор модов'));
    await s.page.click('#playBtn');
    await waitFor('the dialog', () => visible(s, 'optionalModal'));
    got = await read();
    assert.equal(got.lines[1], 'Группы модов (выключенная группа выключена при любом профиле):');
    assert.deepEqual(got.radios.map((r) => [r[0], r[1]]), [['low', false], ['high', true]]);
    await s.page.click('#optionalSave');
    await untilText(s, 'optionalError', 'Закройте игру, чтобы менять набор модов');
    assert.equal(await visible(s, 'optionalModal'), true);
    assert.equal(s.sentOf('packs:play').length, 0);
    await s.page.click('#optionalCancel');

    // An empty profile object offers nothing: no link, and Play goes straight on every time.
    for (const [id, name] of [['empty', 'Пустые профили'], ['nullp', 'Без профилей']]) {
      const plays = s.sentOf('packs:play').length;
      await s.page.click(`#packList .pack-item[data-id="${id}"]`);
      await opened(s, name);
      assert.equal(await visible(s, 'optionalBtn'), false, id);
      await s.page.click('#playBtn');
      await waitFor(`${id} plays`, () => s.sentOf('packs:play').length === plays + 1);
      assert.equal(await visible(s, 'optionalModal'), false, id);
      await s.emit('game', { running: false, code: 0, crash: null });
      await waitFor('the button back', async () => (await playState(s)).join() === 'Играть,false');
    }
  });
});

test('progress, the log drawer and its trim, and the game texts', async () => {
  const be = backEnd();
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'beta' }, standIns: be.standIns }, async (s) => {
    await addAccount(s);
    await opened(s, 'Бета');
    await s.page.click('#playBtn');
    await waitFor('packs:play', () => s.sentOf('packs:play').length === 1);
    await s.emit('progress', { text: HOSTILE, progress: 0.999 });
    await untilText(s, 'progressText', `${HOSTILE} — 99%`);
    assert.equal(await s.page.evaluate(() => document.getElementById('progressFill').style.width), '99.9%');
    assert.equal(await visible(s, 'progress'), true);

    // Lines keep their breaks; the drawer follows the end while it is open.
    await s.page.click('#logBtn');
    await s.emit('log', 'первая');
    await s.emit('log', HOSTILE + '\n');
    await untilText(s, 'log', `первая\n${HOSTILE}\n`);
    const big = 'x'.repeat(199950 - (await textOf(s, 'log')).length - 1);
    await s.emit('log', big);
    await waitFor('the big line', async () => (await textOf(s, 'log')).length === 199950);
    const last = 'y'.repeat(150);
    await s.emit('log', last);
    await waitFor('the trim', async () => (await textOf(s, 'log')).length === 150000);
    const log = await textOf(s, 'log');
    assert.ok(log.endsWith('x\n' + last + '\n'));
    const drawer = await s.page.evaluate(() => {
      const d = document.getElementById('logDrawer');
      return d.scrollHeight - d.clientHeight - d.scrollTop;
    });
    assert.ok(drawer <= 1, 'scrolled to the end');
    await s.page.click('#logBtn');
    assert.equal(await visible(s, 'logDrawer'), false);

    // The game events: running, then the two endings; the pack is opened again every time.
    const states = s.sentOf('packs:state').length;
    await s.emit('game', { running: true, code: 0, crash: null });
    await waitFor('В игре', async () => (await playState(s)).join() === 'В игре,true');
    assert.equal(await visible(s, 'stopBtn'), true);
    assert.equal(await visible(s, 'progress'), false);
    assert.ok(s.sentOf('packs:state').length > states);
    // While the game runs the file check keeps its text.
    await untilText(s, 'status', 'Версия 3.0 · проверяем файлы…');
    await sleep(200);
    assert.equal(await textOf(s, 'status'), 'Версия 3.0 · проверяем файлы…');
    // The re-opened pack's state is held back a little, so the game's own text can be read
    // before the status rules replace it.
    s.standIn('packs:state', async () => {
      await sleep(400);
      return ok({ version: '3.0' });
    });
    for (const [event, text, kind] of [
      [{ running: false, code: 0, crash: null }, 'Игра закрыта', 'status '],
      [{ running: false, code: 137, crash: null }, 'Игра завершилась с кодом 137 — откройте лог', 'status err'],
    ]) {
      await s.emit('game', event);
      assert.deepEqual([await textOf(s, 'status'), await s.page.getAttribute('#status', 'class')], [text, kind]);
      await untilText(s, 'status', 'Версия 3.0 · все файлы на месте — можно играть');
      assert.equal(await visible(s, 'stopBtn'), false);
      assert.deepEqual(await playState(s), ['Играть', false]);
      assert.equal(await visible(s, 'crashModal'), false);
    }
  });
});

test('the crash dialog belongs to the launched pack: fixes, crash reports, upload ok and refused, no causes', async () => {
  let refuse = false;
  const paste = await startPaste(() => (refuse ? { success: false, error: HOSTILE } : { success: true, url: 'https://mclo.gs/Ab12"<x>' }));
  const be = backEnd();
  try {
    await withPacks(
      { curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha', javaPath: '/opt/java/bin/java' }, store: { optional: { alpha: { Биомы: true, [HOSTILE]: true } } }, endpoints: { 'https://api.mclo.gs': paste.url }, standIns: be.standIns },
      async (s, host) => {
        await addAccount(s);
        await opened(s, 'Альфа');
        await s.page.click('#playBtn');
        await waitFor('packs:play', () => s.sentOf('packs:play').length === 1);
        // The player looks at another pack during the install and the game.
        await s.page.click('#packList .pack-item[data-id="beta"]');
        await opened(s, 'Бета');
        await s.emit('progress', { text: 'Скачиваем', progress: 0.5 });
        await s.emit('game', { running: true, code: 0, crash: null });
        const causes = [
          { title: HOSTILE, text: 'мало памяти\n' + HOSTILE, action: { type: 'memory', label: 'Дать 6 ГБ', memoryMb: 6144 } },
          { title: 'Java', text: 'не та Java', action: { type: 'autoJava', label: HOSTILE } },
          { title: 'Моды', text: 'сломан мод', action: { type: 'folder', label: 'Открыть папку' } },
          { title: 'Без действия', text: 'просто текст', action: null },
        ];
        await s.emit('game', { running: false, code: 1, crash: { causes, tail: HOSTILE + '\nat net.minecraft', hasReport: true } });
        await waitFor('the crash dialog', () => visible(s, 'crashModal'));
        const dialog = await s.page.evaluate(() => ({
          title: document.getElementById('crashTitle').textContent,
          causes: [...document.querySelectorAll('#crashCauses .cause')].map((c) => [c.querySelector('b').textContent, c.querySelector('.cause-text').textContent, c.querySelector('button') && c.querySelector('button').className]),
          tail: document.getElementById('crashTail').textContent,
          reports: !document.getElementById('crashReports').classList.contains('hidden'),
          upload: [document.getElementById('crashUpload').textContent, document.getElementById('crashUpload').disabled],
        }));
        assert.equal(dialog.title, 'Альфа закрылась с ошибкой (код 1)');
        assert.deepEqual(dialog.causes, [
          [HOSTILE, 'мало памяти\n' + HOSTILE, 'btn small-btn primary'],
          ['Java', 'не та Java', 'btn small-btn'],
          ['Моды', 'сломан мод', 'btn small-btn'],
          ['Без действия', 'просто текст', null],
        ]);
        assert.equal(dialog.tail, HOSTILE + '\nat net.minecraft');
        assert.deepEqual(dialog.upload, ['Отправить лог (mclo.gs)', false]);
        assert.equal(dialog.reports, true);
        await s.page.click('#crashReports');
        await waitFor('open:crashReports', () => s.sentOf('open:crashReports').length === 1);
        assert.deepEqual(s.sentOf('open:crashReports')[0].args, ['alpha']);

        // Upload: the address as a link, then a refusal enables the button again.
        await s.page.click('#crashUpload');
        await untilText(s, 'crashLink', 'Ссылка на лог: https://mclo.gs/Ab12"<x> — скопирована, отправьте её в Discord');
        assert.equal(await s.page.isDisabled('#crashUpload'), true);
        assert.equal(paste.posts.length, 1);
        assert.equal(paste.posts[0].path, '/1/log');
        await s.page.click('#crashUrl');
        await waitFor('open:external', () => s.sentOf('open:external').length === 1);
        assert.deepEqual(s.sentOf('open:external')[0].args, ['https://mclo.gs/Ab12"<x>']);

        // The memory fix writes the launched pack's settings, though another pack is open.
        await s.page.click('#crashCauses .cause:nth-child(1) button');
        await untilText(s, 'status', 'Памяти теперь 6.0 ГБ — нажмите «Играть»');
        assert.equal(await visible(s, 'crashModal'), false);
        assert.equal((await host.readStore()).packSettings.alpha.memoryMb, 6144);
        assert.equal((await host.readStore()).packSettings.beta, undefined);

        // A second crash of a game started from this page with no causes, after a refusal.
        await s.page.click('#playBtn');
        await waitFor('packs:play', () => s.sentOf('packs:play').length === 2);
        assert.equal(s.sentOf('packs:play')[1].args[0].packId, 'beta');
        await s.emit('game', { running: false, code: 255, crash: { causes: [], tail: '', hasReport: false } });
        await waitFor('the crash dialog', () => visible(s, 'crashModal'));
        assert.equal(await textOf(s, 'crashTitle'), 'Бета закрылась с ошибкой (код 255)');
        assert.equal(await textOf(s, 'crashCauses'), 'Известных причин не нашлось. Отправьте лог автору сборки — по нему видно, что случилось.');
        assert.equal(await textOf(s, 'crashLink'), '');
        assert.equal(await visible(s, 'crashReports'), false);
        refuse = true;
        await s.page.click('#crashUpload');
        await untilText(s, 'crashLink', `Не удалось отправить: ${HOSTILE}`);
        assert.equal(await s.page.isDisabled('#crashUpload'), false);

        // The Java fix after a third crash: the stored path is emptied.
        await s.emit('game', { running: false, code: 1, crash: { causes: [causes[1], causes[2]], tail: '', hasReport: false } });
        await waitFor('the crash dialog', async () => (await textOf(s, 'crashTitle')) === 'Бета закрылась с ошибкой (код 1)');
        await s.page.click('#crashCauses .cause:nth-child(2) button');
        await waitFor('open:folder', () => s.sentOf('open:folder').length === 1);
        assert.deepEqual(s.sentOf('open:folder')[0].args, ['beta']);
        await s.emit('game', { running: false, code: 1, crash: { causes: [causes[1]], tail: '', hasReport: false } });
        await waitFor('the crash dialog', () => visible(s, 'crashModal'));
        await s.page.click('#crashCauses .cause button');
        await untilText(s, 'status', 'Java будет подобрана автоматически — нажмите «Играть»');
        assert.equal((await host.readStore()).settings.javaPath, '');
        assert.equal(await s.page.evaluate(() => settings.javaPath), '');
        await sleep(200);
        assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
      }
    );
  } finally {
    await paste.close();
  }
});

test('stop asks the page\'s own question first; repair reports its count; remove shows a refusal and reloads the list', async () => {
  const be = backEnd();
  const repairs = [ok({ count: 3 }), ok({ count: 0 }), fail(HOSTILE)];
  // The refusal is scripted; the removal itself is the back end's.
  const removes = [fail(HOSTILE)];
  const custom = [{ id: 'my-mine', name: 'Моя', minecraft: '1.21.1', loader: { type: 'fabric', version: '0.16.10' } }];
  await withPacks(
    { curated: CURATED, custom, installed: { ...INSTALLED, 'my-mine': 'custom' }, settings: { lastPack: 'beta' }, standIns: { ...be.standIns, 'packs:repair': () => repairs.shift(), 'packs:remove': () => removes.shift(), 'game:stop': () => ok(null) } },
    async (s, host) => {
      await opened(s, 'Бета');
      await s.emit('game', { running: true, code: 0, crash: null });
      await waitFor('the stop button', () => visible(s, 'stopBtn'));
      // The page's own question, never the web view's stock box: cancelled, then confirmed.
      const stock = [];
      s.page.on('dialog', (d) => {
        stock.push(d.message());
        return d.dismiss();
      });
      const question = () =>
        s.page.evaluate(() => {
          const box = document.querySelector('.modal:not(.hidden) .modal-box');
          return box && { title: box.querySelector('h2').textContent, text: box.querySelector('p').textContent, buttons: [...box.querySelectorAll('button')].map((b) => b.textContent) };
        });
      const ASKED = { title: 'Закрыть игру?', text: 'Несохранённый прогресс в мире может пропасть.', buttons: ['Отмена', 'Закрыть игру'] };
      await s.page.click('#stopBtn');
      assert.deepEqual(await question(), ASKED);
      await s.page.click('.modal:not(.hidden) .close-modal');
      await sleep(200);
      assert.equal(await question(), null);
      assert.equal(s.sentOf('game:stop').length, 0);
      await s.page.click('#stopBtn');
      await s.page.click('#stopConfirm');
      await waitFor('game:stop', () => s.sentOf('game:stop').length === 1);
      assert.equal(await question(), null);
      // A game that ends while its question is open takes the question with it.
      await s.page.click('#stopBtn');
      await s.emit('game', { running: false, code: 1, crash: null });
      await untilText(s, 'status', /все файлы на месте/);
      assert.equal(await question(), null);
      assert.deepEqual(stock, []);
      assert.equal(s.sentOf('game:stop').length, 1);

      for (const [text, kind] of [
        ['Исправлено файлов: 3 — сборка в порядке', 'status ok'],
        ['Все файлы целы — сборка в порядке', 'status ok'],
        [HOSTILE, 'status err'],
      ]) {
        await s.page.click('#repairBtn');
        await untilText(s, 'status', text);
        assert.equal(await s.page.getAttribute('#status', 'class'), kind);
        await waitFor('the button back', async () => (await playState(s)).join() === 'Играть,false');
      }
      assert.deepEqual(s.sentOf('packs:repair').map((m) => m.args), [[{ packId: 'beta', version: '3.0' }], [{ packId: 'beta', version: '3.0' }], [{ packId: 'beta', version: '3.0' }]]);

      await s.page.click('#packList .pack-item[data-id="my-mine"]');
      await opened(s, 'Моя');
      assert.equal(await visible(s, 'repairBtn'), false, 'custom packs are not repaired');
      await s.page.click('#removePackBtn');
      assert.equal(await textOf(s, 'rmText'), '«Моя» пропадёт из списка сборок. Файлы останутся на диске, если не отметить галочку ниже.');
      assert.equal(await s.page.isChecked('#rmFiles'), false);
      await s.page.check('#rmFiles');
      await s.page.click('#rmConfirm');
      await untilText(s, 'rmText', HOSTILE);
      await s.page.click('#removeModal .close-modal');
      await s.page.click('#removePackBtn');
      assert.equal(await s.page.isChecked('#rmFiles'), false, 'unchecked on every opening');
      const lists = s.sentOf('packs:list').length;
      await s.page.click('#rmConfirm');
      await waitFor('the list again', () => s.sentOf('packs:list').length === lists + 1);
      await waitFor('closed', async () => !(await visible(s, 'removeModal')));
      assert.deepEqual(s.sentOf('packs:remove').map((m) => m.args), [[{ id: 'my-mine', deleteFiles: true }], [{ id: 'my-mine', deleteFiles: false }]]);
      // The list opens its first pack again.
      await opened(s, 'Альфа');
      await listDrawn(s);
      assert.equal(await s.page.locator('#packList .pack-item[data-id="my-mine"]').count(), 0);
      assert.equal((await host.readStore()).customPacks.length, 0);
    }
  );
});
