// What the pack page and its dialogs look like at the window sizes players use: the crash
// dialog's actions in view, one Play width for every label, a readable busy label in both
// themes, the progress above the open log drawer, the statistics card's text inside it, and the
// pack controls that are off while they could do nothing. Scripted: the installed state, the file
// check, play and the free memory; the game's events go through the page's bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { sleep, waitFor } from './rig.mjs';
import { ok, opened, textOf, untilText, v, withPacks } from './fixtures.mjs';
import { OFFLINE, closeEditor } from './character-kit.mjs';

const SIZES = [
  [1100, 700],
  [900, 580],
];
const CURATED = {
  packs: [
    { id: 'alpha', name: 'Альфа', server: '127.0.0.1:9', versions: [v('2.0'), v('1.0')] },
    { id: 'beta', name: 'Бета', versions: [v('3.0')] },
  ],
};
const INSTALLED = { alpha: '2.0' };
const standIns = (extra = {}) => ({
  'packs:check': () => ok({ count: 0, bytes: 0 }),
  'packs:play': () => ok(null),
  'open:folder': () => ok(null),
  ...extra,
});
const LINE = (i) => `[12:00:${String(i % 60).padStart(2, '0')}] [Render thread/INFO] [net.minecraft.client.Minecraft/]: Loaded mod number ${i} (example-mod-${i}.jar)`;
const CAUSES = [
  { title: 'Не хватает памяти', text: 'Игре выделено 2 ГБ, а модам нужно больше.', action: { type: 'memory', label: 'Дать 6 ГБ', memoryMb: 6144 } },
  { title: 'Не та версия Java', text: 'Сборке нужна Java 21, а указана Java 17.', action: { type: 'autoJava', label: 'Подбирать Java автоматически' } },
  { title: 'Сломан мод', text: 'Мод sodium-extra не загрузился: нет зависимости sodium.', action: { type: 'mods', label: 'Открыть моды' } },
];
const TAIL = Array.from({ length: 40 }, (_, i) => LINE(i)).join('\n') + '\njava.lang.OutOfMemoryError: Java heap space';

const hidden = (s, id) => s.page.evaluate((x) => !!document.getElementById(x).closest('.hidden'), id);
const login = (s) => s.page.evaluate(() => g.loginOffline('Steve'));
// The page's box of an element, in window coordinates.
const box = (s, selector) => s.page.evaluate((q) => JSON.parse(JSON.stringify(document.querySelector(q).getBoundingClientRect())), selector);

// Shown and reachable: inside the window and not covered or clipped at its middle.
async function reachable(s, selector) {
  return s.page.evaluate((q) => {
    const node = document.querySelector(q);
    const r = node.getBoundingClientRect();
    if (!r.width || r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && node.contains(hit);
  }, selector);
}

test('the crash dialog: the actions in view at both sizes, the tail opened at its end, a short tail as tall as its lines, no empty tail', async () => {
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, standIns: standIns() }, async (s) => {
    await opened(s, 'Альфа');
    for (const [width, height] of SIZES) {
      await s.page.setViewportSize({ width, height });
      const at = `${width}x${height}`;
      await s.emit('game', { running: false, code: 1, crash: { causes: CAUSES, tail: TAIL, hasReport: true } });
      await waitFor('the crash dialog', async () => !(await hidden(s, 'crashModal')));
      for (const q of ['#crashUpload', '#crashReports', '#crashModal .close-modal', '#crashCauses .cause:first-child button']) assert.equal(await reachable(s, q), true, `${at}: ${q}`);
      const tail = await s.page.evaluate(() => {
        const t = document.getElementById('crashTail');
        return { end: t.scrollHeight - t.clientHeight - t.scrollTop, shown: t.clientHeight };
      });
      assert.ok(tail.end <= 1, `${at}: the tail opens at its end (${tail.end} px before it)`);
      assert.ok(tail.shown >= 80, `${at}: the tail shows some lines (${tail.shown} px)`);
      assert.equal(await reachable(s, '#crashTail'), true, at);
      await s.page.click('#crashModal .close-modal');

      // A three-line tail: a box as tall as its lines, no empty space under them.
      await s.emit('game', { running: false, code: 1, crash: { causes: CAUSES.slice(0, 1), tail: TAIL.split('\n').slice(-3).join('\n') + '\n', hasReport: false } });
      await waitFor('the crash dialog', async () => !(await hidden(s, 'crashModal')));
      const short = await s.page.evaluate(() => {
        const t = document.getElementById('crashTail');
        const style = getComputedStyle(t);
        const lines = (t.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)) / parseFloat(style.lineHeight);
        return { lines: Math.round(lines * 10) / 10, scrolls: t.scrollHeight > t.clientHeight };
      });
      assert.deepEqual(short, { lines: 3, scrolls: false }, `${at}: the three-line tail`);
      await s.page.click('#crashModal .close-modal');

      // No tail: no empty bar; the note and the actions.
      await s.emit('game', { running: false, code: 255, crash: { causes: [], tail: '', hasReport: false } });
      await waitFor('the crash dialog', async () => !(await hidden(s, 'crashModal')));
      assert.equal(await hidden(s, 'crashTail'), true, at);
      assert.equal(await reachable(s, '#crashUpload'), true, at);
      await s.page.click('#crashModal .close-modal');
    }
  });
});

// Text and background as the eye gets them: the button's own background over the panel, the
// text over that, both faded towards the panel by the button's opacity.
function contrastOf({ text, back, under, opacity }) {
  const parse = (c) => {
    const n = c.match(/[\d.]+/g).map(Number);
    // "rgb(r, g, b[, a])" or "color(srgb r g b[ / a])" with channels 0..1.
    const rgb = c.startsWith('color(') ? n.slice(0, 3).map((x) => x * 255) : n.slice(0, 3);
    return { rgb, a: n.length > 3 ? n[3] : 1 };
  };
  const over = (top, bottom) => top.rgb.map((x, i) => x * top.a + bottom[i] * (1 - top.a));
  const base = parse(under).rgb;
  const fill = over(parse(back), base);
  const ink = over(parse(text), fill);
  const fade = (rgb) => rgb.map((x, i) => x * opacity + base[i] * (1 - opacity));
  const lum = (rgb) => {
    const [r, g, b] = rgb.map((x) => {
      const c = x / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [lum(fade(ink)), lum(fade(fill))].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

test('the Play row: one width for every label, nothing pushed to another row, the busy label readable in both themes', async (t) => {
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, standIns: standIns() }, async (s) => {
    await login(s);
    await opened(s, 'Альфа');
    const row = () =>
      s.page.evaluate(() => {
        const play = document.getElementById('playBtn');
        const select = document.getElementById('versionSelect');
        const shown = [...document.querySelectorAll('.play-row > button')].filter((b) => b.offsetParent);
        const style = getComputedStyle(select);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const option = select.selectedOptions[0] ? select.selectedOptions[0].textContent : '';
        // The option text and the padding, which holds the page's own arrow, must fit in the list's box.
        const needed = ctx.measureText(option).width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
        return {
          label: play.textContent,
          width: play.getBoundingClientRect().width,
          clipped: play.scrollWidth > play.clientWidth,
          select: select.getBoundingClientRect().width,
          optionFits: needed <= select.clientWidth,
          // The row aligns its items at the bottom.
          rows: new Set(shown.map((b) => Math.round(b.getBoundingClientRect().bottom))).size,
        };
      });
    for (const [width, height] of SIZES) {
      await s.page.setViewportSize({ width, height });
      const at = `${width}x${height}`;
      await waitFor('Играть', async () => (await textOf(s, 'playBtn')) === 'Играть');
      const idle = await row();
      const seen = [idle];
      await s.page.selectOption('#versionSelect', '1.0');
      seen.push(await row());
      await s.page.selectOption('#versionSelect', '2.0');
      const plays = s.sentOf('packs:play').length;
      await s.page.click('#playBtn');
      await waitFor(`${at}: the Play press`, () => s.sentOf('packs:play').length === plays + 1);
      await untilText(s, 'playBtn', 'Установка…');
      seen.push(await row());
      await s.emit('game', { running: true, code: 0, crash: null });
      await waitFor('В игре', async () => (await textOf(s, 'playBtn')) === 'В игре' && !(await hidden(s, 'stopBtn')));
      seen.push(await row());
      await s.emit('game', { running: false, code: 0, crash: null });
      await waitFor('Играть', async () => (await textOf(s, 'playBtn')) === 'Играть');
      assert.deepEqual(seen.map((r) => r.label), ['Играть', 'Обновить', 'Установка…', 'В игре'], at);
      for (const r of seen) {
        assert.equal(r.width, idle.width, `${at}: «${r.label}» keeps the width`);
        assert.equal(r.clipped, false, `${at}: «${r.label}» fits`);
        assert.ok(r.select >= idle.select, `${at}: the version list is no narrower beside «${r.label}»`);
        assert.equal(r.optionFits, true, `${at}: «${r.label}» leaves «· установлена» whole`);
        assert.equal(r.rows, idle.rows, `${at}: «${r.label}» pushes no button to another row`);
      }
      if (width === 1100) assert.equal(idle.rows, 1, 'one row at 1100');
    }
    // The window's engine draws a list left to its own look in the toolkit's taller and wider box,
    // which cut «· установлена» under its arrow where this browser's box leaves it whole: every
    // list on the page is drawn by the page, the same in both.
    assert.deepEqual(await s.page.$$eval('select', (n) => [...new Set(n.map((x) => getComputedStyle(x).appearance))]), ['none']);
    // A pack that is not installed yet: «Установить» in the same width.
    const width = (await row()).width;
    await s.page.click('#packList .pack-item[data-id="beta"]');
    await opened(s, 'Бета');
    await untilText(s, 'playBtn', 'Установить');
    assert.deepEqual([(await row()).width, (await row()).clipped], [width, false]);

    // The busy look against its background, from the computed colours, in both themes.
    await s.page.click('#playBtn');
    await untilText(s, 'playBtn', 'Установка…');
    for (const theme of ['dark', 'light']) {
      await s.page.evaluate((x) => applyTheme(x), theme);
      const read = () =>
        s.page.evaluate(() => {
          const play = getComputedStyle(document.getElementById('playBtn'));
          return { text: play.color, back: play.backgroundColor, opacity: Number(play.opacity), under: getComputedStyle(document.querySelector('.panel')).backgroundColor };
        });
      // The button's colours move in a short transition: read them once they stand still.
      let colours = await read();
      await waitFor('settled colours', async () => {
        await sleep(200);
        const again = await read();
        const same = JSON.stringify(again) === JSON.stringify(colours);
        colours = again;
        return same;
      });
      const ratio = contrastOf(colours);
      t.diagnostic(`busy Play label, ${theme} theme: ${ratio.toFixed(2)} : 1 (text ${colours.text} on ${colours.back}, opacity ${colours.opacity})`);
      assert.ok(ratio >= 4.5, `${theme}: ${ratio.toFixed(2)} : 1 (${JSON.stringify(colours)})`);
    }
  });
});

test('opening the log during an install keeps the progress and the status line above the drawer, the tab bar whole or away', async () => {
  // Little free memory: the install writes its warning into the status line.
  const be = standIns({ 'sys:memory': () => ok({ free: 1048576, total: 8589934592 }) });
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, store: { packSettings: { alpha: { memoryMb: 4096 } } }, standIns: be }, async (s) => {
    await login(s);
    await opened(s, 'Альфа');
    const view = () =>
      s.page.evaluate(() => {
        const r = (id) => document.getElementById(id).getBoundingClientRect();
        const main = r('main');
        const drawer = r('logDrawer');
        const tabs = r('packTabs');
        return {
          progress: r('progress').top >= main.top && r('progress').bottom <= drawer.top,
          status: r('status').top >= main.top && r('status').bottom <= drawer.top,
          play: r('playBtn').top >= main.top && r('playBtn').bottom <= drawer.top,
          tabs: tabs.top >= main.top || tabs.bottom <= main.top,
        };
      });
    const ready = { progress: true, status: true, play: true, tabs: true };
    for (const [width, height] of SIZES) {
      for (const logFirst of [false, true]) {
        const at = `${width}x${height}, ${logFirst ? 'the log opened before the install' : 'the log opened during the install'}`;
        await s.page.setViewportSize({ width, height });
        await s.page.evaluate(() => (document.getElementById('main').scrollTop = 0));
        if (logFirst) await s.page.click('#logBtn');
        await s.page.click('#playBtn');
        await untilText(s, 'status', /^Свободно 0\.0 ГБ памяти/);
        await s.emit('progress', { text: 'Скачиваем библиотеки', progress: 0.4 });
        if (!logFirst) await s.page.click('#logBtn');
        await waitFor('the drawer', async () => !(await hidden(s, 'logDrawer')));
        assert.deepEqual(await view(), ready, at);
        await s.page.click('#logBtn');
        await s.emit('game', { running: false, code: 0, crash: null });
        await waitFor('Играть', async () => (await textOf(s, 'playBtn')) === 'Играть');
      }
    }
  });
});

test('pack controls are off while they could do nothing, as Play is', async () => {
  const CONTROLS = ['playBtn', 'joinServerBtn', 'folderBtn', 'logBtn', 'repairBtn', 'packSettingsBtn', 'bugBtn', 'shortcutBtn', 'exportBtn'];
  const NOT_WHILE_BUSY = ['playBtn', 'joinServerBtn', 'repairBtn'];
  const off = (s) => s.page.evaluate((ids) => ids.filter((id) => document.getElementById(id).disabled), CONTROLS);
  // The first offline run: no list, no pack.
  await withPacks({ curated: { packs: [] } }, async (s) => {
    await waitFor('the empty list', async () => (await textOf(s, 'packList')) === 'Сборок пока нет');
    assert.equal(await textOf(s, 'packName'), 'Выберите сборку');
    assert.deepEqual(await off(s), CONTROLS, 'no pack');
    await s.page.click('#folderBtn', { force: true });
    await s.page.click('#bugBtn', { force: true });
    assert.equal(await hidden(s, 'bugModal'), true);
    assert.equal(s.sentOf('open:folder').length, 0);
  });
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, standIns: standIns() }, async (s) => {
    await login(s);
    await opened(s, 'Альфа');
    const table = [
      ['the pack open', async () => {}, []],
      ['an install', () => s.page.click('#playBtn'), NOT_WHILE_BUSY],
      ['the game', () => s.emit('game', { running: true, code: 0, crash: null }), NOT_WHILE_BUSY],
      ['the game closed', () => s.emit('game', { running: false, code: 0, crash: null }), []],
    ];
    for (const [state, reach, want] of table) {
      await reach();
      await waitFor(state, async () => (await off(s)).join() === want.join(), 5000).catch(() => {});
      assert.deepEqual(await off(s), want, state);
    }
  });
});

test('the statistics card keeps «считается с версии 0.4» inside its border at 1100, 1400 and 1600', async () => {
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, standIns: standIns() }, async (s) => {
    await opened(s, 'Альфа');
    await untilText(s, 'statLast', 'считается с версии 0.4');
    for (const width of [1100, 1400, 1600]) {
      await s.page.setViewportSize({ width, height: 700 });
      const [card, last] = await Promise.all([box(s, '#statsCard'), box(s, '#statLast')]);
      const padding = await s.page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('statsCard')).paddingRight));
      assert.ok(last.right <= card.right - padding + 0.5, `${width}: ${last.right - (card.right - padding)} px past the card's padding`);
      assert.ok(last.left >= card.left, `${width}`);
    }
  });
});

test('the log drawer belongs to the pack page: another view closes it, and back on the pack page the Play row stays above it', async () => {
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, standIns: standIns() }, async (s) => {
    await s.page.setViewportSize({ width: 900, height: 580 });
    await login(s);
    await opened(s, 'Альфа');
    await s.page.click('#playBtn');
    await s.emit('game', { running: true, code: 0, crash: null });
    await waitFor('the game', async () => !(await hidden(s, 'stopBtn')));
    const above = async () => {
      const drawer = await box(s, '#logDrawer');
      const out = {};
      for (const q of ['#playBtn', '#stopBtn', '#logBtn']) out[q] = (await reachable(s, q)) && (await box(s, q)).bottom <= drawer.top;
      return out;
    };
    const ALL = { '#playBtn': true, '#stopBtn': true, '#logBtn': true };
    for (const view of ['worldsView', 'shotsView', 'modsView', 'assetsView', 'packSearchView']) {
      await s.page.click('#logBtn');
      await waitFor('the drawer', async () => !(await hidden(s, 'logDrawer')));
      assert.deepEqual(await above(), ALL, `${view}: the drawer opened`);
      await s.page.click(view === 'packSearchView' ? '#findPackBtn' : `#packTabs .tab[data-view="${view}"]`);
      assert.equal(await hidden(s, 'logDrawer'), true, `${view}: the drawer leaves with the pack page`);
      if (view === 'packSearchView') await s.page.click('#packList .pack-item[data-id="alpha"]');
      else await s.page.click('#packTabs .tab[data-view="packView"]');
      await waitFor('the pack page', async () => !(await hidden(s, 'packView')));
      for (const q of Object.keys(ALL)) assert.equal(await reachable(s, q), true, `${view}, back: ${q}`);
    }
    // The drawer open over the pack page, and another pack opened under it.
    await s.page.click('#logBtn');
    await s.page.evaluate(() => (document.getElementById('main').scrollTop = 0));
    await s.page.click('#packList .pack-item[data-id="beta"]');
    await opened(s, 'Бета');
    await waitFor('Play above the drawer', async () => (await above())['#playBtn']);
  });
});

// The scales the settings offer: the page is laid out in a window of the size divided by the scale.
const SCALES = ['0.9', '1', '1.1', '1.25'];

test('every offered scale at 900 x 580 and 1100 x 700: the tab bar whole, the character editor inside the window with nothing cut at its right', async () => {
  await withPacks({ curated: CURATED, installed: INSTALLED, settings: { lastPack: 'alpha' }, store: OFFLINE, standIns: standIns() }, async (s) => {
    await opened(s, 'Альфа');
    const options = await s.page.$$eval('#uiScale option', (n) => n.map((o) => o.value));
    assert.deepEqual(options, SCALES);
    for (const [width, height] of SIZES) {
      for (const scale of SCALES) {
        const at = `${width}x${height} at ${scale * 100} %`;
        await s.page.setViewportSize({ width: Math.floor(width / scale), height: Math.floor(height / scale) });
        const tabs = await s.page.evaluate(() => {
          const bar = document.getElementById('packTabs');
          const last = bar.lastElementChild.getBoundingClientRect();
          return { whole: bar.scrollWidth <= bar.clientWidth && last.right <= bar.getBoundingClientRect().right, page: document.documentElement.scrollWidth <= innerWidth };
        });
        assert.deepEqual(tabs, { whole: true, page: true }, `${at}: the tab bar`);

        // The preview's view (the rig's frame) laid exactly over the stage; its drawing is not
        // waited for.
        await s.page.click('#charBtn');
        await waitFor(`${at}: the preview over the stage`, () =>
          s.page.evaluate(() => {
            const frame = document.getElementById('__rigPreview');
            const stage = document.getElementById('charStage').getBoundingClientRect();
            const r = frame && frame.getBoundingClientRect();
            return !!r && ['left', 'top', 'width', 'height'].every((k) => Math.abs(r[k] - stage[k]) < 1);
          })
        );
        const editor = await s.page.evaluate(() => {
          const box = document.querySelector('.char-box');
          const right = document.querySelector('.char-right');
          const edge = right.getBoundingClientRect().right;
          const cut = [...right.querySelectorAll('.char-chip, .char-chip > span, .acc-card, .acc-name, .acc-kind, .acc-kind-name, button')]
            .filter((e) => e.scrollWidth > e.clientWidth || e.getBoundingClientRect().right > edge)
            .map((e) => e.textContent.trim() || e.className);
          return {
            sideways: box.scrollWidth > box.clientWidth || right.scrollWidth > right.clientWidth,
            scrolls: box.scrollHeight > box.clientHeight + 1,
            cut,
            inWindow: box.getBoundingClientRect().right <= innerWidth && box.getBoundingClientRect().bottom <= innerHeight,
          };
        });
        assert.deepEqual(editor, { sideways: false, scrolls: false, cut: [], inWindow: true }, `${at}: the editor`);
        assert.equal(await reachable(s, '#charApply'), true, `${at}: the editor's actions`);
        await closeEditor(s);
        await waitFor('the preview gone', () => s.page.evaluate(() => !document.getElementById('__rigPreview')));
      }
    }
  });
});

test('the accounts dialog at 900 x 580: an offline account with no picture draws no empty skin box, the nickname field stays in view', async () => {
  await withPacks({ curated: CURATED, store: OFFLINE }, async (s) => {
    await s.page.setViewportSize({ width: 900, height: 580 });
    await s.page.click('#accountChip');
    // Offline, the head service's picture fails (the rig keeps every outside host away).
    await waitFor('the failed picture', () => s.page.evaluate(() => document.getElementById('skinPreview').classList.contains('failed')));
    const look = await s.page.evaluate(() => ({ skinBox: document.getElementById('skinBox').getBoundingClientRect().height, scrolls: document.querySelector('#accountModal .modal-box').scrollHeight > document.querySelector('#accountModal .modal-box').clientHeight }));
    assert.deepEqual(look, { skinBox: 0, scrolls: false });
    for (const q of ['#offlineName', '#offlineLogin', '#accountModal .close-modal']) assert.equal(await reachable(s, q), true, q);
  });
});
