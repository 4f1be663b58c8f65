// Answers that come late, after another pack was opened, and refusals, each said where the
// player is looking. Two packs over real folders: «Альфа» with a world, a screenshot and
// 12 ч 35 мин of play; «Бета» with a world of its own, a server and no play. The rig holds one
// answer back (the back end's, or a stand-in's where the back end cannot be reached), the test
// switches packs, then lets the answer go.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { waitFor } from './rig.mjs';
import { PNG, argOf, fail, ok, opened, startMinecraft, textOf, v, withPacks } from './fixtures.mjs';

const JEI = { id: 'jei', name: 'JEI', icon: null, url: '', author: 'mezz', summary: 'Рецепты', downloads: 1000 };

async function withTwoPacks(body) {
  const games = await mkdtemp(path.join(os.tmpdir(), 'zelto-games-'));
  const server = await startMinecraft({ players: { online: 3, max: 20 } });
  try {
    for (const [pack, world] of [['a', 'Мир Альфы'], ['b', 'Мир Беты']]) {
      await mkdir(path.join(games, pack, 'saves', world), { recursive: true });
      await writeFile(path.join(games, pack, 'saves', world, 'level.dat'), '');
    }
    await mkdir(path.join(games, 'a', 'screenshots'), { recursive: true });
    await writeFile(path.join(games, 'a', 'screenshots', 'закат.png'), PNG);
    const optional = { path: 'mods/decor.jar', url: 'https://zelto.test/decor.jar', sha1: '0'.repeat(40), size: 1, optional: 'Декор' };
    const curated = {
      packs: [
        { id: 'a', name: 'Альфа', versions: [v('1.0', { files: [optional] })] },
        { id: 'b', name: 'Бета', server: server.address, versions: [v('1.0')] },
      ],
    };
    const standIns = {
      'packs:check': () => ok({ count: 0, bytes: 0 }),
      'mods:search': (args) => ok({ items: [JEI], total: 1, pageSize: 20, mc: '1.20.1', loader: argOf(args).packId === 'a' ? 'forge' : 'fabric' }),
      'mods:all': () => ok([]),
      'mods:updates': () => ok([]),
      'mods:install': () => ok({ installed: ['JEI'], missing: 0 }),
    };
    const store = { playtime: { a: { ms: 45300000, last: Date.now() - 3600000 } } };
    await withPacks({ curated, installed: { a: '1.0', b: '1.0' }, store, settings: { lastPack: 'b', gameDir: games }, standIns }, (s) => body(s, server));
  } finally {
    await server.close();
    await rm(games, { recursive: true, force: true });
  }
}

const NAMES = { a: 'Альфа', b: 'Бета' };
async function open(s, id) {
  await s.page.click(`#packList .pack-item[data-id="${id}"]`);
  await opened(s, NAMES[id]);
}
const showTab = (s, view) => s.page.click(`#packTabs .tab[data-view="${view}"]`);
const forA = (args) => argOf(args) === 'a';
const worldNames = (s) => s.page.$$eval('#worldList .world .name', (n) => n.map((x) => x.textContent));
const jeiRow = (s) =>
  s.page.evaluate(() => {
    const msg = document.getElementById('msg-jei');
    const row = msg && msg.closest('.mod-row');
    return row && [document.getElementById('modsTarget').textContent.includes('«Бета»'), row.querySelector('button').textContent, msg.textContent];
  });

test('a late answer of the pack left is dropped: nothing of it is drawn on, or acts on, the pack opened since', async () => {
  await withTwoPacks(async (s, server) => {
    await opened(s, 'Бета');
    // Each case: the pack and tab shown first, the answer held back, what asks it, what is done
    // before it is let go (by default «Бета» opened), and what the page must show of «Бета»
    // while it is held and still after it has been let go.
    const cases = [
      { name: 'the worlds of «Альфа»', view: 'worldsView', hold: ['worlds:list', forA], ask: (s) => open(s, 'a'), shows: async (s) => JSON.stringify(await worldNames(s)) === '["Мир Беты"]' },
      {
        name: 'the worlds of «Бета», with the list of «Альфа» shown',
        from: 'a',
        view: 'worldsView',
        hold: ['worlds:list', (args) => argOf(args) === 'b'],
        before: async (s) => waitFor('the worlds of «Альфа»', async () => (await worldNames(s)).includes('Мир Альфы')),
        ask: (s) => open(s, 'b'),
        leave: async () => {},
        shows: async (s) => !(await worldNames(s)).includes('Мир Альфы'),
        after: async (s) => waitFor('the worlds of «Бета»', async () => JSON.stringify(await worldNames(s)) === '["Мир Беты"]'),
      },
      { name: 'the screenshots of «Альфа»', view: 'shotsView', hold: ['shots:list', forA], ask: (s) => open(s, 'a'), shows: async (s) => (await textOf(s, 'shotGrid')) === 'Скриншотов нет. В игре их делают клавишей F2.' },
      { name: 'the play time of «Альфа»', view: 'packView', hold: ['stats:get', forA], ask: (s) => open(s, 'a'), shows: async (s) => (await textOf(s, 'statTime')) === 'пока 0 мин' },
      {
        name: 'the screenshot hero of «Альфа» while the ping of «Бета» is out',
        from: 'a',
        view: 'packView',
        hold: ['server:ping', (args) => argOf(args) === server.address],
        before: (s) => waitFor('the hero of «Альфа»', () => s.page.evaluate(() => document.getElementById('heroBg').classList.contains('from-shot'))),
        ask: (s) => open(s, 'b'),
        leave: async () => {},
        shows: (s) => s.page.evaluate(() => !document.getElementById('heroBg').classList.contains('from-shot') && document.getElementById('heroBg').style.backgroundImage === 'none'),
      },
      {
        name: 'an install of JEI into «Альфа»',
        from: 'a',
        view: 'modsView',
        hold: ['mods:install', (args) => argOf(args).packId === 'a'],
        ask: async (s) => {
          await waitFor('the JEI row of «Альфа»', async () => (await textOf(s, 'modsTarget')).includes('«Альфа»') && (await s.page.locator('#msg-jei').count()) === 1);
          await s.page.click('#modList .mod-row button');
        },
        leave: async (s) => {
          await open(s, 'b');
          await waitFor('the JEI row of «Бета»', async () => ((await jeiRow(s)) || [])[0] === true);
          await s.emit('mod-progress', { id: 'jei', text: 'Скачиваем JEI…' });
        },
        shows: async (s) => JSON.stringify(await jeiRow(s)) === '[true,"Установить",""]',
      },
      {
        name: 'the optional mods of «Альфа»',
        view: 'packView',
        hold: ['packs:optional', forA],
        ask: async (s) => {
          await open(s, 'a');
          await waitFor('the link', () => s.page.isVisible('#optionalBtn'));
          await s.page.click('#optionalBtn');
        },
        shows: async (s) => !(await s.page.isVisible('#optionalModal')),
      },
      {
        name: 'the settings of «Альфа»',
        view: 'packView',
        hold: ['packSettings:get', forA],
        ask: async (s) => {
          await open(s, 'a');
          await s.page.click('#packSettingsBtn');
        },
        shows: async (s) => !(await s.page.isVisible('#packSettingsModal')),
      },
    ];
    for (const c of cases) {
      await open(s, c.from || 'b');
      await showTab(s, c.view);
      if (c.before) await c.before(s);
      const held = s.hold(...c.hold);
      await c.ask(s);
      await held.asked;
      await (c.leave || ((s) => open(s, 'b')))(s);
      // «Бета» has all its own answers before the held one comes.
      await s.settled();
      await waitFor(`${c.name}: «Бета» as it should be while the answer is held`, () => c.shows(s), 5000);
      await held.release();
      await s.settled();
      if (c.after) await c.after(s);
      assert.equal(await c.shows(s), true, `${c.name}: «Бета» as it should be after the answer`);
      assert.equal(await textOf(s, 'packName'), 'Бета', c.name);
    }
    // Nothing was ever sent for «Альфа» while «Бета» was shown.
    assert.deepEqual(s.sentOf('worlds:trash').concat(s.sentOf('shots:open')), []);
  });
});

test('a refusal on a tab or in a dialog is said there, not on the hidden pack page, and a later success clears an old one', async () => {
  await withTwoPacks(async (s) => {
    await open(s, 'a');
    const firstWorld = '#worldList .world:first-child';
    // Each case: the tab shown (or null), the command refused and its text, what the player
    // presses, and the line that must say it.
    const cases = [
      { view: 'worldsView', refuse: ['worlds:backup', 'На диске не хватает места для копии'], press: (s) => s.page.click(`${firstWorld} button:has-text("Сделать копию")`), line: 'worldsStatus' },
      {
        view: 'worldsView',
        refuse: ['worlds:trash', 'Закройте игру, чтобы удалять миры'],
        press: async (s) => {
          await s.page.click(`${firstWorld} button.danger`);
          await s.page.click(`${firstWorld} button.danger`);
        },
        line: 'worldsStatus',
        then: async (s) => assert.deepEqual(await s.page.$eval(`${firstWorld} button.danger`, (b) => [b.textContent, b.disabled]), ['Удалить', false]),
      },
      { view: 'worldsView', refuse: ['worlds:open', 'Не удалось открыть папку миров'], press: (s) => s.page.click('#worldsFolder'), line: 'worldsStatus' },
      { view: 'shotsView', refuse: ['shots:open', 'Не удалось открыть скриншот'], press: (s) => s.page.click('#shotGrid .shot'), line: 'shotsStatus' },
      { view: 'shotsView', refuse: ['shots:folder', 'Не удалось открыть папку скриншотов'], press: (s) => s.page.click('#shotsFolder'), line: 'shotsStatus' },
      {
        view: 'packView',
        refuse: ['packs:setOptional', 'Закройте игру, чтобы менять набор модов'],
        press: async (s) => {
          await s.page.click('#optionalBtn');
          await waitFor('the optional dialog', () => s.page.isVisible('#optionalList input'));
          await s.page.click('#optionalSave');
        },
        line: 'optionalError',
        then: async (s) => {
          assert.equal(await s.page.evaluate(() => !!document.getElementById('optionalError').closest('#optionalModal .modal-box')), true);
          assert.equal(await s.page.isVisible('#optionalModal'), true, 'the dialog stays open');
          await s.page.click('#optionalCancel');
        },
      },
      {
        // The nickname is refused by the back end itself; the next one is taken.
        view: 'packView',
        press: async (s) => {
          await s.page.click('#accountChip');
          await s.page.fill('#offlineName', 'no spaces!');
          await s.page.click('#offlineLogin');
          await waitFor('the refused nickname', async () => (await s.page.getAttribute('#accError', 'class')) === 'status error');
          await s.page.fill('#offlineName', 'Steve');
          await s.page.click('#offlineLogin');
          await waitFor('Steve', async () => (await textOf(s, 'accName')) === 'Steve');
        },
        line: 'accError',
        said: '',
        then: async (s) => {
          assert.equal(await s.page.getAttribute('#accError', 'class'), 'status ');
          await s.page.click('#accountModal .close-modal');
        },
      },
    ];
    let shown = 'packView';
    for (const c of cases) {
      // The tab is loaded again only when it changes, so no press lands on a row being replaced.
      if (c.view !== shown) await showTab(s, (shown = c.view));
      if (c.view === 'worldsView') await waitFor('the world', () => s.page.isVisible(firstWorld));
      if (c.view === 'shotsView') await waitFor('the screenshot', () => s.page.isVisible('#shotGrid .shot'));
      const status = await textOf(s, 'status');
      if (c.refuse) s.standIn(c.refuse[0], () => fail(c.refuse[1]));
      const said = c.said ?? c.refuse[1];
      await c.press(s);
      await waitFor(`${c.line}: ${said}`, async () => (await textOf(s, c.line)) === said && (c.refuse ? s.sentOf(c.refuse[0]).length > 0 : true));
      if (said) assert.equal(await s.page.isVisible('#' + c.line), true, `${c.line} is in view`);
      assert.equal(await textOf(s, 'status'), status, `${c.line}: the pack page's line is left alone`);
      if (c.then) await c.then(s);
    }
    // A tab's old refusal goes when the tab is loaded again.
    await showTab(s, 'worldsView');
    await waitFor('the worlds line emptied', async () => (await textOf(s, 'worldsStatus')) === '');
  });
});
