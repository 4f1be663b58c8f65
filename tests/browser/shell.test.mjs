// The page shell against the real back end: start-up order, window controls, dialogs, the
// settings dialog and its save, theme, update pill, and outside text kept as text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HOSTILE, sleep, waitFor, withPage } from './rig.mjs';

const STORED = {
  memoryMb: 8192,
  gameDir: '/games/zelto',
  javaPath: '/opt/jdk/bin/java',
  width: 1600,
  height: 900,
  fullscreen: true,
  closeOnLaunch: false,
  minimizeToTray: true,
  theme: 'light',
  uiScale: 1.1,
  backupWorlds: false,
  jvmArgs: '-XX:+UseZGC',
  channel: 'stable',
  manifestUrl: 'https://example.invalid/packs.json',
};

const emptyAccounts = () => ({ ok: true, value: { accounts: [], selected: null } });
const settingsAnswered = (s) => waitFor('the settings answer', () => s.page.evaluate(() => typeof settings === 'object' && 'memoryMb' in settings));

async function openSettings(s) {
  await settingsAnswered(s);
  await s.page.click('#settingsBtn');
  await waitFor('the settings dialog', () => s.page.isVisible('#settingsModal'));
}

test('start-up asks settings first, then accounts, then packs, with the update state beside it', async () => {
  // The real back end: whatever it answers for accounts, packs only follow a settled account step.
  await withPage({}, async (s, host) => {
    await waitFor('auth:list', () => s.sentOf('auth:list').length);
    await sleep(500);
    assert.deepEqual(s.sent[0], { id: 1, ch: 'settings:get', args: [] });
    assert.equal(host.trace[0], '{"id":1,"ch":"settings:get","args":[]}');
    assert.equal(s.sentOf('update:state').length, 1);
    const chs = s.sent.map((m) => m.ch);
    const packsAt = chs.indexOf('packs:list');
    if (packsAt >= 0) {
      assert.ok(packsAt > chs.indexOf('auth:list'));
    } else {
      // A rejected account step ends the chain there and shows its text; the page keeps working.
      assert.match(await s.page.textContent('#status'), /auth:list/);
      assert.equal(await s.page.getAttribute('#status', 'class'), 'status err');
    }
  });

  // With an account list answered, the pack step follows it; its failure is shown in the sidebar.
  await withPage({ standIns: { 'auth:list': emptyAccounts } }, async (s) => {
    await waitFor('packs:list', () => s.sentOf('packs:list').length);
    // The theme's own settings read may come anywhere; the chain's three steps keep their order.
    const chain = s.sent.map((m) => m.ch).filter((ch) => ['auth:list', 'packs:list'].includes(ch));
    assert.equal(s.sent[0].ch, 'settings:get');
    assert.deepEqual(chain, ['auth:list', 'packs:list']);
    await waitFor('the pack list', async () => !/Загрузка/.test(await s.page.textContent('#packList')));
    const sidebar = await s.page.textContent('#packList');
    // Every service is on a closed port: the curated section holds only the list's error entry.
    assert.match(sidebar, /^Сборки ZeltoНе удалось загрузить список: .+/);
    assert.equal(await s.page.textContent('#accName'), 'Войти');
  });
});

test('title bar: a press drags, a double click maximises, buttons send only their own command', async () => {
  await withPage({}, async (s) => {
    await settingsAnswered(s);
    const windowCommands = () => s.sent.filter((m) => !('id' in m)).map((m) => m.ch);
    const box = await s.page.locator('.drag').boundingBox();
    await s.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await waitFor('win:drag', () => windowCommands().length === 1);
    assert.deepEqual(windowCommands(), ['win:drag']);
    await waitFor('DragWindow', () => s.ui.some((e) => e.ui === 'DragWindow'));

    await s.page.mouse.dblclick(box.x + 10, box.y + box.height / 2);
    await waitFor('win:maximize', () => windowCommands().includes('win:maximize'));
    // The second press of a double click is not a new drag.
    assert.deepEqual(windowCommands(), ['win:drag', 'win:drag', 'win:maximize']);
    await waitFor('ToggleMaximize', () => s.ui.some((e) => e.ui === 'ToggleMaximize'));

    // The brand is part of the bar too; the settings button is not.
    await s.page.click('.brand');
    await waitFor('drag from the brand', () => windowCommands().length === 4);
    await s.page.click('#settingsBtn');
    await s.page.click('#settingsModal .close-modal');
    await s.page.dblclick('#charBtn');
    await s.page.click('#minBtn');
    await waitFor('win:minimize', () => windowCommands().includes('win:minimize'));
    assert.deepEqual(windowCommands(), ['win:drag', 'win:drag', 'win:maximize', 'win:drag', 'win:minimize']);
    await waitFor('Minimize', () => s.ui.some((e) => e.ui === 'Minimize'));

    // The close button sits in the top-right corner, where the GUI tests press it.
    const close = await s.page.locator('#closeBtn').boundingBox();
    assert.ok(close.x + close.width >= 1099 && close.y <= 0.5 && close.height === 48, JSON.stringify(close));
    await s.page.mouse.click(1100 - 23, 18);
    await waitFor('Close', () => s.ui.some((e) => e.ui === 'Close'));
    assert.equal(windowCommands().at(-1), 'win:close');
  });
});

test('dialogs close on a backdrop press and on close buttons, not on a drag out of the box', async () => {
  await withPage({}, async (s) => {
    await openSettings(s);
    const modal = await s.page.locator('#settingsModal').boundingBox();
    const boxArea = await s.page.locator('#settingsModal .modal-box').boundingBox();
    // Press inside the box, release on the backdrop.
    await s.page.mouse.move(boxArea.x + 40, boxArea.y + 40);
    await s.page.mouse.down();
    await s.page.mouse.move(modal.x + 5, modal.y + 5, { steps: 5 });
    await s.page.mouse.up();
    assert.equal(await s.page.isVisible('#settingsModal'), true);
    // A press on the backdrop itself.
    await s.page.mouse.click(modal.x + 5, modal.y + 5);
    assert.equal(await s.page.isHidden('#settingsModal'), true);

    await openSettings(s);
    await s.page.click('#settingsModal .close-modal');
    assert.equal(await s.page.isHidden('#settingsModal'), true);
    // Closing sends nothing.
    assert.equal(s.sentOf('settings:set').length, 0);
  });
});

test('the settings dialog shows the stored values', async () => {
  const cases = [
    { stored: STORED, expect: { memory: '8192', memVal: '8.0 ГБ', gameDir: '/games/zelto', javaPath: '/opt/jdk/bin/java', width: '1600', height: '900', theme: 'light', uiScale: '1.1', jvmArgs: '-XX:+UseZGC', channel: 'stable', manifestUrl: STORED.manifestUrl, checks: { fullscreen: true, closeOnLaunch: false, minimizeToTray: true, backupWorlds: false } } },
    // Nothing stored: the back end's defaults, and "dark" / "100%" where it has none.
    { stored: null, expect: { memory: '6144', memVal: '6.0 ГБ', javaPath: '', width: '1280', height: '720', theme: 'dark', uiScale: '1', jvmArgs: '', channel: 'stable', checks: { fullscreen: false, closeOnLaunch: true, minimizeToTray: false, backupWorlds: true } } },
  ];
  for (const { stored, expect } of cases) {
    await withPage(stored ? { store: { settings: stored } } : {}, async (s) => {
      await openSettings(s);
      const values = await s.page.evaluate(() =>
        Object.fromEntries(['memory', 'gameDir', 'javaPath', 'width', 'height', 'theme', 'uiScale', 'jvmArgs', 'channel', 'manifestUrl', 'curseforgeApiKey'].map((id) => [id, document.getElementById(id).value]))
      );
      for (const [id, value] of Object.entries(expect)) {
        if (id === 'checks' || id === 'memVal') continue;
        assert.equal(values[id], value, id);
      }
      assert.equal(await s.page.textContent('#memVal'), expect.memVal);
      for (const [id, checked] of Object.entries(expect.checks)) assert.equal(await s.page.isChecked('#' + id), checked, id);
      assert.equal(await s.page.getAttribute('#curseforgeApiKey', 'type'), 'password');
      assert.equal(await s.page.textContent('#uiScale option:checked'), expect.uiScale === '1.1' ? '110%' : '100%');
      // The memory label follows the slider while it moves.
      await s.page.locator('#memory').fill('3072');
      assert.equal(await s.page.textContent('#memVal'), '3.0 ГБ');
    });
  }
});

test('saving sends the exact patch, the store keeps it, and the palette switches at once', async () => {
  await withPage({ store: { settings: { ...STORED, theme: 'dark' } } }, async (s, host) => {
    await openSettings(s);
    assert.equal(await s.page.getAttribute('html', 'data-theme'), 'dark');
    await s.page.locator('#memory').fill('4096');
    await s.page.fill('#javaPath', '  /usr/lib/jvm/java-17/bin/java  ');
    await s.page.fill('#width', '');
    await s.page.fill('#height', '1080');
    await s.page.selectOption('#theme', 'light');
    await s.page.selectOption('#uiScale', '1.25');
    await s.page.uncheck('#fullscreen');
    await s.page.check('#backupWorlds');
    await s.page.fill('#jvmArgs', ' -Xss2m ');
    // Hold the save back to see the palette change before any answer arrives.
    let release;
    const held = new Promise((r) => (release = r));
    s.standIn('settings:set', async () => {
      await held;
    });
    await s.page.click('#saveSettings');
    assert.equal(await s.page.getAttribute('html', 'data-theme'), 'light');
    await waitFor('settings:set', () => s.sentOf('settings:set').length);
    await sleep(100);
    assert.equal(await s.page.isVisible('#settingsModal'), true);
    release();

    const [patch] = s.sentOf('settings:set')[0].args;
    const expected = {
      memoryMb: 4096,
      gameDir: '/games/zelto',
      javaPath: '/usr/lib/jvm/java-17/bin/java',
      width: 0,
      height: 1080,
      jvmArgs: '-Xss2m',
      manifestUrl: STORED.manifestUrl,
      curseforgeApiKey: '',
      channel: 'stable',
      theme: 'light',
      uiScale: 1.25,
      fullscreen: false,
      closeOnLaunch: false,
      backupWorlds: true,
      minimizeToTray: true,
    };
    assert.deepEqual(Object.keys(patch), Object.keys(expected));
    assert.deepEqual(patch, expected);
    await waitFor('the dialog to close', () => s.page.isHidden('#settingsModal'));
    // The back end applies the scale itself.
    await waitFor('Zoom', () => s.ui.some((e) => e.ui === 'Zoom' && e.factor === 1.25));

    const stored = (await host.readStore()).settings;
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(stored[key], value, key);
    assert.equal(await s.page.evaluate(() => settings.height), 1080);
  });
});

test('only a change of the list address, the CurseForge key or the channel reloads the page', async () => {
  const cases = [
    { name: 'no change', edit: async () => {}, reload: false },
    { name: 'memory only', edit: (p) => p.locator('#memory').fill('2048'), reload: false },
    { name: 'channel', edit: (p) => p.selectOption('#channel', 'dev'), reload: true },
    { name: 'list address', edit: (p) => p.fill('#manifestUrl', 'https://example.invalid/other.json'), reload: true },
    { name: 'CurseForge key', edit: (p) => p.fill('#curseforgeApiKey', 'cf-secret-key'), reload: true },
  ];
  for (const c of cases) {
    await withPage({ store: { settings: STORED } }, async (s, host) => {
      await openSettings(s);
      if (c.name !== 'no change' && c.name !== 'memory only') await s.page.click('details.dev summary');
      await c.edit(s.page);
      await s.page.evaluate(() => (window.__sameDocument = true));
      await s.page.click('#saveSettings');
      await waitFor('settings:set', () => s.sentOf('settings:set').length);
      if (c.reload) {
        await waitFor('a new document', () => s.sent.filter((m) => m.ch === 'settings:get' && m.id === 1).length === 2);
        assert.equal(await s.page.evaluate(() => window.__sameDocument), undefined, c.name);
      } else {
        await waitFor('the dialog to close', () => s.page.isHidden('#settingsModal'));
        await sleep(600);
        assert.equal(await s.page.evaluate(() => window.__sameDocument), true, c.name);
      }
      if (c.name === 'CurseForge key') {
        // The key is kept protected: never as its clear text in the store file.
        const stored = (await host.readStore()).settings.curseforgeApiKey;
        assert.notEqual(stored, 'cf-secret-key');
        assert.ok(!JSON.stringify(await host.readStore()).includes('cf-secret-key'));
      }
    });
  }
});

test('a rejected save keeps the dialog open with its text and the page settings unchanged', async () => {
  for (const text of ['Не удалось сохранить настройки', HOSTILE]) {
    await withPage({ store: { settings: STORED } }, async (s) => {
      await openSettings(s);
      s.standIn('settings:set', () => ({ ok: false, value: text }));
      await s.page.selectOption('#theme', 'dark');
      await s.page.fill('#height', '500');
      await s.page.click('#saveSettings');
      await waitFor('the error', async () => (await s.page.textContent('#settingsError')) === text);
      assert.equal(await s.page.isVisible('#settingsModal'), true);
      assert.equal(await s.page.evaluate(() => settings.height), 900);
      // The theme was applied anyway.
      assert.equal(await s.page.getAttribute('html', 'data-theme'), 'dark');
      assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
      assert.equal(await s.page.locator('img[src="x"]').count(), 0);
    });
  }
});

test('outside text shows literally and runs nothing', async () => {
  const store = { settings: { ...STORED, jvmArgs: HOSTILE, javaPath: HOSTILE } };
  const standIns = {
    'auth:list': () => ({ ok: true, value: { accounts: [{ id: 'a', name: HOSTILE, type: 'offline', uuid: HOSTILE }], selected: 'a' } }),
    'packs:list': () => ({ ok: false, value: HOSTILE }),
  };
  await withPage({ store, standIns }, async (s) => {
    await waitFor('the pack list error', async () => (await s.page.textContent('#packList')).includes(HOSTILE));
    assert.equal(await s.page.textContent('#accName'), HOSTILE);
    await openSettings(s);
    assert.equal(await s.page.inputValue('#jvmArgs'), HOSTILE);
    assert.equal(await s.page.inputValue('#javaPath'), HOSTILE);
    await s.emit('update', { status: 'error', current: HOSTILE, error: HOSTILE });
    assert.equal(await s.page.textContent('#updateText'), 'не удалось проверить: ' + HOSTILE);
    assert.equal(await s.page.textContent('#appVersion'), HOSTILE);
    await sleep(200);
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await s.page.locator('img[src="x"]').count(), 0);
    // The helper that builds elements refuses inline handlers outright.
    assert.equal(await s.page.evaluate(() => { try { el('img', { onerror: 'x' }); return 'built'; } catch (e) { return 'refused'; } }), 'refused');
  });
});

test('the update pill in every state', async () => {
  const cases = [
    { state: { status: 'idle', current: '0.5.0' }, button: null, text: '', check: true },
    { state: { status: 'checking', current: '0.5.0' }, button: null, text: 'проверяем обновления…', check: false },
    { state: { status: 'latest', current: '0.5.0' }, button: null, text: 'это последняя версия', check: true },
    { state: { status: 'available', current: '0.5.0', version: '0.6.0' }, button: 'Обновить до 0.6.0', text: 'доступна версия 0.6.0', check: true },
    { state: { status: 'downloading', current: '0.5.0', version: '0.6.0', percent: 41.7 }, button: 'Скачиваем обновление… 41%', disabled: true, text: 'скачиваем обновление…', check: false },
    { state: { status: 'downloading', current: '0.5.0', version: '0.6.0' }, button: 'Скачиваем обновление… 0%', disabled: true, text: 'скачиваем обновление…', check: false },
    { state: { status: 'ready', current: '0.5.0', version: '0.6.0' }, button: 'Перезапустить и обновить', ready: true, text: 'версия 0.6.0 готова к установке', check: false },
    { state: { status: 'error', current: '0.5.0', error: 'нет сети' }, button: null, text: 'не удалось проверить: нет сети', check: true },
    { state: { status: 'something-new', current: '0.5.0' }, button: null, text: '', check: true },
  ];
  await withPage({}, async (s) => {
    // The first drawing comes from the start-up "update:state".
    s.standIn('update:state', () => ({ ok: true, value: { status: 'available', current: '0.5.0', version: '0.6.0' } }));
    await s.page.reload();
    await waitFor('the pill', () => s.page.isVisible('#updateBtn'));
    assert.equal(await s.page.textContent('#updateBtn'), 'Обновить до 0.6.0');

    for (const c of cases) {
      await s.emit('update', c.state);
      const look = await s.page.evaluate(() => {
        const b = document.getElementById('updateBtn');
        return {
          visible: !b.classList.contains('hidden') && getComputedStyle(b).display !== 'none',
          text: b.textContent,
          disabled: b.disabled,
          ready: b.classList.contains('ready'),
          title: b.getAttribute('title'),
          updateText: document.getElementById('updateText').textContent,
          check: !document.getElementById('checkUpdateBtn').disabled,
          version: document.getElementById('appVersion').textContent,
        };
      });
      const name = c.state.status;
      assert.equal(look.visible, !!c.button, name);
      if (c.button) assert.equal(look.text, c.button, name);
      assert.equal(look.disabled, !!c.disabled, name);
      assert.equal(look.ready, !!c.ready, name);
      assert.equal(look.title, c.ready ? 'Лаунчер закроется и откроется уже новой версией' : null, name);
      assert.equal(look.updateText, c.text, name);
      assert.equal(look.check, c.check, name);
      assert.equal(look.version, '0.5.0', name);
    }

    // A press asks the state afresh and acts on that answer, not on the drawn one.
    const pressCases = [
      { answer: { ok: true, value: { status: 'available' } }, sends: 'update:download' },
      { answer: { ok: true, value: { status: 'ready' } }, sends: 'update:install' },
      { answer: { ok: true, value: { status: 'latest' } }, sends: null },
    ];
    await s.emit('update', { status: 'available', current: '0.5.0', version: '0.6.0' });
    for (const p of pressCases) {
      s.standIn('update:state', () => p.answer);
      s.standIn('update:download', () => ({ ok: true, value: null }));
      s.standIn('update:install', () => ({ ok: true, value: null }));
      const before = s.sent.length;
      await s.page.click('#updateBtn');
      await waitFor('update:state', () => s.sent.slice(before).some((m) => m.ch === 'update:state'));
      await sleep(150);
      const after = s.sent.slice(before).map((m) => m.ch);
      assert.deepEqual(after, p.sends ? ['update:state', p.sends] : ['update:state'], JSON.stringify(p.answer));
    }
    // A rejected step shows its text in the status line.
    s.standIn('update:state', () => ({ ok: true, value: { status: 'ready' } }));
    s.standIn('update:install', () => ({ ok: false, value: 'Закройте игру перед обновлением лаунчера' }));
    await s.page.click('#updateBtn');
    await waitFor('the status line', async () => (await s.page.textContent('#status')) === 'Закройте игру перед обновлением лаунчера');
    assert.equal(await s.page.getAttribute('#status', 'class'), 'status err');
  });
});

test('outside links go through open:external and the view stays on the page', async () => {
  await withPage({}, async (s) => {
    await settingsAnswered(s);
    const url = s.page.url();
    await s.page.click('.side-links [data-href]:first-child');
    await waitFor('open:external', () => s.sentOf('open:external').length);
    assert.deepEqual(s.sentOf('open:external')[0].args, ['https://zelto.su/']);
    await sleep(200);
    assert.equal(s.page.url(), url);
  });
});
