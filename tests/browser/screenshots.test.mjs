// Pictures of the main page and the settings dialog in both themes and both window sizes,
// saved under <build>/artifacts/ for a person to look at.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { test } from 'node:test';
import { waitFor, withPage } from './rig.mjs';

// The pack list and the accounts are not answered by this build's back end yet: a small
// stand-in list shows how the sidebar looks with packs in it.
const PACKS = [
  { id: 'zelto-tech', name: 'Zelto Tech', group: 'zelto', minecraft: '1.20.1', loader: { type: 'forge', version: '47.2.0' } },
  { id: 'zelto-magic', name: 'Магия и приключения', group: 'zelto', minecraft: '1.21.1', loader: { type: 'neoforge' } },
  { id: 'vanilla-plus', name: 'Vanilla+', group: 'imported', minecraft: '1.21.4', loader: { type: 'fabric' } },
  { id: 'my-world', name: 'Мой мир', group: 'custom', minecraft: '1.20.1', loader: { type: 'vanilla' } },
];
const standIns = {
  'auth:list': () => ({ ok: true, value: { accounts: [{ id: 'p', name: 'Steve', type: 'offline', uuid: '8667ba71b85a4004af54457a9734eed7' }], selected: 'p' } }),
  'packs:list': () => ({ ok: true, value: PACKS }),
  'update:state': () => ({ ok: true, value: { status: 'available', current: '0.5.0', version: '0.6.0' } }),
};

for (const [width, height] of [[1100, 700], [900, 580]]) {
  for (const theme of ['dark', 'light']) {
    test(`screenshots ${theme} ${width}x${height}`, async () => {
      await withPage({ width, height, standIns, store: { settings: { theme } } }, async (s) => {
        await waitFor('the pack list', async () => (await s.page.locator('.pack-item').count()) === PACKS.length);
        await waitFor('the theme', async () => (await s.page.getAttribute('html', 'data-theme')) === theme);
        await s.page.evaluate(() => document.fonts.ready);
        // Nothing may spill out of the window at this size.
        const overflow = await s.page.evaluate(() => ({
          page: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
          titlebar: [...document.querySelectorAll('.titlebar > *')].some((e) => e.getBoundingClientRect().right > innerWidth + 0.5),
        }));
        assert.deepEqual(overflow, { page: false, titlebar: false });
        const main = await s.screenshot(`page-${theme}-${width}x${height}.png`);
        await s.page.click('#settingsBtn');
        await s.page.click('details.dev summary');
        const dialog = await s.screenshot(`settings-${theme}-${width}x${height}.png`);
        for (const file of [main, dialog]) assert.ok(statSync(file).size > 10000, file);
      });
    });
  }
}
