// Pictures of Play in progress, the log drawer, the stop question, the crash, optional-mods, accounts, pack
// settings and bug dialogs, and the pack page with its cards, in both themes and both window
// sizes, saved under <build>/artifacts/ for a person to look at. Nothing may spill out of the
// window or out of a dialog box.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { test } from 'node:test';
import { sleep, waitFor } from './rig.mjs';
import { PICTURE, ok, opened, startMinecraft, v, withPacks } from './fixtures.mjs';

const file = (name, optional) => ({ path: `mods/${name}.jar`, url: `https://zelto.test/${name}.jar`, sha1: '0'.repeat(40), size: 1, ...(optional ? { optional } : {}) });
const NEWS = [
  { date: '2026-03-04', title: 'Сервер обновлён до 2.1', text: 'Добавлены новые квесты и исправлены краши при входе.' },
  { date: '2026-02-20', title: 'Весенний ивент', text: 'С 1 по 14 марта — двойной опыт.' },
  { date: '2026-02-01', title: 'Новый спавн' },
];

const CRASH = {
  causes: [
    { title: 'Игре не хватило памяти', text: 'Java остановилась с OutOfMemoryError. Выделите игре больше памяти.', action: { type: 'memory', label: 'Выделить 6 ГБ', memoryMb: 6144 } },
    { title: 'Неподходящая Java', text: 'Мод требует Java 17, а запущена Java 8.', action: { type: 'autoJava', label: 'Подобрать Java автоматически' } },
    { title: 'Сломанный мод', text: 'create-0.5.1.jar не загрузился.', action: null },
  ],
  tail: Array.from({ length: 30 }, (_, i) => `[12:00:${String(i).padStart(2, '0')}] [Render thread/ERROR]: java.lang.OutOfMemoryError: Java heap space at net.minecraft.client.Minecraft.run(Minecraft.java:${700 + i})`).join('\n'),
  hasReport: true,
};

for (const [width, height] of [[1100, 700], [900, 580]]) {
  for (const theme of ['dark', 'light']) {
    test(`play and dialog screenshots ${theme} ${width}x${height}`, async () => {
      const server = await startMinecraft({ players: { online: 12, max: 100, sample: [{ name: 'Steve' }, { name: 'Alex' }, { name: 'Notch' }] } });
      const curated = {
        packs: [
          {
            id: 'tech',
            name: 'Zelto Tech',
            description: 'Индустриальная сборка с магией и приключениями для игры с друзьями на сервере.',
            author: 'Zelto',
            tags: ['Техно', 'Магия'],
            minecraft: '1.20.1',
            loader: { type: 'forge', version: '47.2.0' },
            banner: PICTURE,
            icon: PICTURE,
            news: NEWS,
            server: server.address,
            versions: [v('2.1', { files: [file('biomes', 'Биомы Terralith'), file('decor', 'Декор'), file('shaders-pack')], profiles: { low: { name: 'Слабый ПК', off: ['shaders'] }, medium: { name: 'Средний ПК', off: [] }, high: { name: 'Мощный ПК', off: [] } } }), v('2.0')],
          },
          { id: 'magic', name: 'Магия и приключения', minecraft: '1.21.1', loader: { type: 'neoforge' }, versions: [v('1.0')] },
        ],
      };
      const standIns = {
        'packs:check': () => ok({ count: 0, bytes: 0 }),
        'sys:hardware': () => ok({ ramGb: 15.6, threads: 12, gpu: 'NVIDIA GeForce RTX 3060', profile: 'medium' }),
        'packs:play': () => ok(null),
      };
      const store = { playtime: { tech: { ms: 45300000, last: Date.now() - 3600000 } }, packSettings: { tech: { memoryMb: 6144 } } };
      try {
        await withPacks({ width, height, curated, installed: { tech: '2.1' }, store, settings: { theme, lastPack: 'tech' }, standIns }, async (s) => {
          const shots = [];
          const shot = async (name) => {
            await s.page.evaluate(() => document.fonts.ready);
            await sleep(250); // the dialogs fade in
            const spill = await s.page.evaluate(() => {
              const box = [...document.querySelectorAll('.modal:not(.hidden) .modal-box')].find(Boolean);
              return {
                page: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
                box: box ? box.scrollWidth > box.clientWidth : false,
              };
            });
            assert.deepEqual(spill, { page: false, box: false }, name);
            shots.push(await s.screenshot(`${name}-${theme}-${width}x${height}.png`));
          };
          await opened(s, 'Zelto Tech');
          await waitFor('the cards', async () => (await s.page.textContent('#serverStatus')).startsWith('онлайн') && (await s.page.textContent('#statTime')) !== '');
          await s.page.evaluate(() => g.loginOffline('Steve').then(renderAccounts));
          await shot('pack-cards');

          await s.page.click('#accountChip');
          // Offline, the account's picture fails and the skin box is not drawn.
          await waitFor('the skin picture', () => s.page.evaluate(() => !document.getElementById('skinBox').classList.contains('hidden') && document.getElementById('skinPreview').classList.contains('failed')));
          await shot('accounts');
          await s.page.click('#accountModal .close-modal');

          await s.page.click('#optionalBtn');
          await waitFor('the optional dialog', () => s.page.isVisible('#optionalModal'));
          await shot('optional');
          await s.page.click('#optionalSave');

          await s.page.click('#packSettingsBtn');
          await waitFor('pack settings', () => s.page.isVisible('#packSettingsModal'));
          await shot('pack-settings');
          await s.page.click('#packSettingsModal .close-modal');

          await s.page.click('#bugBtn');
          await waitFor('the bug dialog', async () => (await s.page.textContent('#bugPcInfo')) !== '');
          await s.page.fill('#bugText', 'Шаттл не взлетает после перезахода на сервер');
          await shot('bug');
          await s.page.click('#bugModal .close-modal');

          await s.page.click('#playBtn');
          await waitFor('packs:play', () => s.sentOf('packs:play').length === 1);
          await s.emit('progress', { text: 'Скачиваем файлы: 412 из 1 380 · 6.2 МБ/с', progress: 0.3 });
          await s.page.evaluate(() => document.getElementById('status').scrollIntoView({ block: 'nearest' }));
          await shot('play-progress');
          for (let i = 0; i < 60; i++) await s.emit('log', `[12:00:${String(i % 60).padStart(2, '0')}] [main/INFO]: Loading mod ${i} of 214 — create-0.5.1.jar`);
          await s.page.click('#logBtn');
          await shot('log-drawer');
          await s.page.click('#logBtn');

          await s.emit('game', { running: true, code: 0, crash: null });
          await waitFor('the stop button', () => s.page.isVisible('#stopBtn'));
          await s.page.click('#stopBtn');
          await shot('stop');
          await s.page.click('#stopModal .close-modal');

          await s.emit('game', { running: false, code: 1, crash: CRASH });
          await waitFor('the crash dialog', () => s.page.isVisible('#crashModal'));
          await shot('crash');
          for (const f of shots) assert.ok(statSync(f).size > 10000, f);
        });
      } finally {
        await server.close();
      }
    });
  }
}
