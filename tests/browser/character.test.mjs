// The character editor: the pure rules as tables, the dialog against the real back end, and the
// generated accessory model.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { OFFLINE, cards, closeEditor, inPreview, internals, microsoft, msg, openEditor, pngOf, previewFrame, repoDir } from './character-kit.mjs';
import { HOSTILE, sleep, waitFor, withPage } from './rig.mjs';

test('pure rules: recolouring, noise, box unwrap, offsets, zoom and the head', async () => {
  await withPage({}, async (s) => {
    const r = await internals(
      s,
      `(m) => {
        // Skin region: three opaque grey pixels of luminance 100, 250, 250 (mean 200), the rest
        // transparent; one transparent pixel inside the region must stay untouched.
        const base = new Uint8ClampedArray(64 * 64 * 4);
        const put = (x, y, v, a = 255) => base.set([v, v, v, a], (y * 64 + x) * 4);
        put(12, 14, 100); put(13, 14, 250); put(14, 14, 250); put(15, 14, 90, 7);
        const out = m.recolour(base, { skin: '#ffffff', hair: '#ff0000' });
        const at = (x, y) => Array.from(out.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4));
        const means = m.regionMeans(base);
        const noise = [];
        for (let y = 0; y < 64; y++) for (let x = 0; x < 64; x++) noise.push([x, y, Math.sin(x * 127.1 + y * 311.7) * 43758.5453, m.noiseHash(x, y)]);
        const skin = m.defaultSkin();
        const box = m.boxGeometryData([-4, -8, -4], [8, 8, 8], 0.5, [0, 0], 64);
        const crownGroup = m._internals.model.model.groups.find((g) => g.name === 'crown');
        const haloGroup = m._internals.model.model.groups.find((g) => g.name === 'halo');
        const capGroup = m._internals.model.model.groups.find((g) => g.name === 'cap');
        const pose = (g, flags) => m.accessoryPose(g, 0, flags);
        // The halo's lowest edge at the bottom of its bob against the tops of the crown's
        // jewelled points (y points down), with the crown alone and lifted by a cap.
        const clearance = (cap) => {
          const halo = Math.max(...[0, 1, 3].map((k) => m.accessoryPose(haloGroup, (k * Math.PI) / 2 / 0.08, { crown: true, cap }).pos[1])) + Math.max(...haloGroup.boxes.map((b) => b.from[1] + b.size[1]));
          const jewels = crownGroup.boxes.filter((b) => b.glow).map((b) => b.from[1]);
          return Math.min(...jewels) + pose(crownGroup, { cap }).pos[1] - halo;
        };
        const head = (az, age) => m.headGoal({ az, look: { x: 0.5, y: 0.2, time: 1000 }, now: 1000 + age, sec: 0 }).looking;
        return {
          px: [at(12, 14), at(13, 14), at(15, 14)],
          hairMean: means.hair,
          noise: noise.filter(([, , v]) => v < 0).slice(0, 50).map(([x, y, v, h]) => [v - Math.floor(v), h]),
          noiseRange: noise.every(([, , , h]) => h >= 0 && h < 1),
          skin00: Array.from(skin.slice((0 * 64 + 8) * 4, (0 * 64 + 8) * 4 + 4)),
          hash80: m.noiseHash(8, 0),
          skinOutside: Array.from(skin.slice(0, 4)),
          box: { positions: box.positions.slice(0, 12), uvs: box.uvs.slice(0, 8), back: box.uvs.slice(8, 16), top: box.uvs.slice(32, 40), indices: box.indices.slice(0, 6), count: box.indices.length },
          halo: [pose(haloGroup, {}).pos[1], pose(haloGroup, { crown: true }).pos[1]],
          clearance: [clearance(false), clearance(true)],
          crown: [pose(crownGroup, {}), pose(crownGroup, { cap: true })],
          capPose: pose(capGroup, { crown: true }).pos,
          wheel: [[92, -1], [92, 1], [52, -1], [145, 1], [150, 1], [50, -3], [92, 0]].map(([d, delta]) => m.wheelDist(d, delta)),
          head: [head(0, 100), head(Math.PI, 100), head(1.7, 100), head(-1.9, 100), head(0, 2600)],
          labels: [m.ACC.halo.label, m.ACC.wings_angel.label, m.ACC.cap.label, Object.keys(m.ACC).length],
        };
      }`
    );
    // 255 x 100 / 200 = 127.5 rounds to 128 (#80); brighter pixels cap at 255; a pixel under
    // alpha 8 keeps its colour; a region with no visible pixel has no mean.
    assert.deepEqual(r.px, [[128, 128, 128, 255], [255, 255, 255, 255], [90, 90, 90, 7]]);
    assert.equal(r.hairMean, null);
    // The fractional part of a negative product is still x - floor(x), inside 0..1.
    assert.ok(r.noise.length > 10);
    for (const [want, got] of r.noise) assert.equal(got, want);
    assert.ok(r.noiseRange);
    const want = Math.round(0x5a * (0.93 + 0.12 * r.hash80));
    assert.deepEqual(r.skin00, [want, Math.round(0x3b * (0.93 + 0.12 * r.hash80)), Math.round(0x21 * (0.93 + 0.12 * r.hash80)), 255]);
    assert.deepEqual(r.skinOutside, [0, 0, 0, 0]);
    // The head's outer box: corners grown by 0.5, front face at z0 from the (8, 8) square, the
    // back from (24, 8), the top from (8, 0); UVs a quarter of a texel inside, so a face
    // seen edge-on never reaches the neighbouring texels.
    assert.deepEqual(r.box.positions, [-4.5, -8.5, -4.5, 4.5, -8.5, -4.5, 4.5, 0.5, -4.5, -4.5, 0.5, -4.5]);
    const uv = (u, v) => [u / 64, 1 - v / 64];
    const close = (got, expected) => got.forEach((g, i) => assert.ok(Math.abs(g - expected[i]) < 1e-9, `${got} vs ${expected}`));
    close(r.box.uvs, [...uv(8.25, 8.25), ...uv(15.75, 8.25), ...uv(15.75, 15.75), ...uv(8.25, 15.75)]);
    close(r.box.back, [...uv(24.25, 8.25), ...uv(31.75, 8.25), ...uv(31.75, 15.75), ...uv(24.25, 15.75)]);
    close(r.box.top, [...uv(8.25, 0.25), ...uv(15.75, 0.25), ...uv(15.75, 7.75), ...uv(8.25, 7.75)]);
    assert.deepEqual(r.box.indices, [0, 3, 2, 0, 2, 1]);
    assert.equal(r.box.count, 36);
    // A worn crown puts the halo 2.5 higher up the head (y points down), and clear of the
    // crown's points also when a cap lifts the crown by 1.2 and widens it in x and z only.
    assert.ok(Math.abs(r.halo[0] - r.halo[1] - 2.5) < 1e-9);
    for (const c of r.clearance) assert.ok(c > 0.2, `the halo cuts the crown's points: ${r.clearance}`);
    assert.ok(Math.abs(r.crown[0].pos[1] - r.crown[1].pos[1] - 1.2) < 1e-9);
    assert.deepEqual(r.crown[0].scale, [1, 1, 1]);
    assert.deepEqual(r.crown[1].scale, [1.1, 1, 1.1]);
    assert.deepEqual(r.capPose, [0, 0, 0]);
    r.wheel.forEach((got, i) => assert.ok(Math.abs(got - [84.64, 99.36, 50, 150, 150, 50, 92][i]) < 1e-9, `wheel ${i}: ${got}`));
    // From behind (or past 1.8 rad) the head no longer follows the pointer; nor once it rested.
    assert.deepEqual(r.head, [true, false, true, false, false]);
    assert.deepEqual(r.labels, ['Нимб: золотой', 'Крылья: ангела', 'Кепка', 11]);
  });
});

test('the generated accessory model: two lines, 28 groups parents first, 803 boxes, a 1024 x 1024 atlas, the same bytes every run', async () => {
  await withPage({}, async (s, host) => {
    const text = await (await fetch(host.url + '/vendor/cosmetics-model.js')).text();
    const lines = text.split('\n');
    assert.equal(lines.length, 3);
    assert.equal(lines[2], '');
    assert.match(lines[0], /^\/\/ .*[Gg]enerated/);
    assert.ok(lines[1].startsWith('export default {') && lines[1].endsWith('};'));
    // The same generator run again gives the bytes the build embedded.
    const out = mkdtempSync(path.join(os.tmpdir(), 'zelto-model-'));
    try {
      execFileSync(process.execPath, [path.join(repoDir, 'tools/gen-cosmetics-model.mjs'), out]);
      assert.ok(readFileSync(path.join(out, 'vendor/cosmetics-model.js'), 'utf8') === text, 'the generator is not deterministic or the build is stale');
    } finally {
      rmSync(out, { recursive: true, force: true });
    }
    const m = JSON.parse(lines[1].slice('export default '.length, -1));
    assert.deepEqual(m.model.texture, [256, 256]);
    const want = [
      ['halo', 'halo', 'head', '', 52], ['halo_dark', 'halo_dark', 'head', '', 56], ['halo_frost', 'halo_frost', 'head', '', 40],
      ['cap', 'cap', 'head', '', 13], ['glasses', 'glasses', 'head', '', 18], ['antenna', 'antenna', 'head', '', 6],
      ['antenna_ball', 'antenna', 'head', 'antenna', 4], ['antenna_tilt1', 'antenna', 'head', 'antenna_ball', 0],
      ['antenna_ring1', 'antenna', 'head', 'antenna_tilt1', 12], ['antenna_tilt2', 'antenna', 'head', 'antenna_ball', 0],
      ['antenna_ring2', 'antenna', 'head', 'antenna_tilt2', 14],
    ];
    for (const [kind, arm, hand] of [['wings', 16, 21], ['wings_demon', 16, 21], ['wings_dark', 40, 50], ['wings_angel', 40, 50]]) {
      want.push([`${kind}_left`, kind, 'body', '', arm], [`${kind}_left_hand`, kind, 'body', `${kind}_left`, hand]);
      want.push([`${kind}_right`, kind, 'body', '', arm], [`${kind}_right_hand`, kind, 'body', `${kind}_right`, hand]);
    }
    want.push(['crown', 'crown', 'head', '', 80]);
    assert.deepEqual(m.model.groups.map((g) => [g.name, g.acc, g.bone, g.parent, g.boxes.length]), want);
    const seen = new Set();
    for (const g of m.model.groups) {
      assert.ok(!g.parent || seen.has(g.parent), `${g.name} comes before its parent`);
      seen.add(g.name);
    }
    const boxes = m.model.groups.flatMap((g) => g.boxes.map((b) => ({ ...b, group: g.name, acc: g.acc })));
    const count = (anim) => boxes.filter((b) => b.anim === anim).length;
    assert.deepEqual([boxes.length, count(''), count('feather'), count('pulse')], [803, 430, 336, 37]);
    assert.ok(boxes.filter((b) => b.anim === 'feather').every((b) => b.acc === 'wings_dark' || b.acc === 'wings_angel'));
    for (const name of ['halo', 'halo_dark', 'halo_frost']) assert.equal(boxes.filter((b) => b.group === name && b.anim === 'pulse').length, 12);
    assert.equal(boxes.filter((b) => b.group === 'antenna_ball' && b.anim === 'pulse').length, 1);
    // Every unwrap lies inside the texture, and every accessory has real boxes with some glow
    // where it should shine.
    for (const b of boxes) {
      const [w, h, d] = b.size;
      assert.ok(b.uv[0] >= 0 && b.uv[1] >= 0 && b.uv[0] + 2 * (w + d) <= 256 && b.uv[1] + h + d <= 256, `${b.group} unwrap outside the texture`);
      assert.ok(w > 0 && h > 0 && d > 0);
    }
    for (const acc of ['halo', 'halo_dark', 'halo_frost', 'antenna', 'crown']) assert.ok(boxes.some((b) => b.acc === acc && b.glow), acc);
    const size = await s.page.evaluate(
      (atlas) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
          img.onerror = () => resolve(null);
          img.src = atlas;
        }),
      m.atlas
    );
    assert.ok(m.atlas.startsWith('data:image/png;base64,'));
    assert.deepEqual(size, [1024, 1024]);
  });
});

test('without an account the editor shows only how to sign in, and a failing char:get only its message', async () => {
  await withPage({ width: 900, height: 580 }, async (s) => {
    // What a player can see and press in the dialog.
    const shown = () =>
      s.page.evaluate(() => {
        const box = document.querySelector('.char-box');
        const visible = (e) => e.getClientRects().length > 0;
        return { signIn: visible(document.getElementById('charSignIn')), sections: visible(box.querySelector('.char-grid')), buttons: [...box.querySelectorAll(':scope > .row button')].filter(visible).map((b) => b.textContent) };
      });
    await s.page.click('#charBtn');
    await waitFor('the sign-in view', async () => (await shown()).signIn);
    assert.deepEqual(await shown(), { signIn: true, sections: false, buttons: ['Закрыть'] });
    assert.match(await s.page.textContent('#charSignIn'), /Войдите через Microsoft или добавьте офлайн-ник/);
    // No preview is asked for: nothing to show it for.
    assert.equal(s.ui.filter((e) => e.ui === 'ShowPreview').length, 0);
    // Its button leads to the accounts dialog in place of the editor.
    await s.page.click('#charSignInBtn');
    assert.deepEqual([await s.page.isVisible('#accountModal'), await s.page.isVisible('#charModal')], [true, false]);
    await s.page.click('#accountModal .close-modal');
    s.standIn('char:get', () => ({ ok: false, value: 'Хранилище недоступно' }));
    await s.page.click('#charBtn');
    await waitFor('the rejection', async () => (await msg(s)).text === 'Хранилище недоступно');
    assert.equal((await msg(s)).err, true);
    assert.deepEqual(await shown(), { signIn: false, sections: false, buttons: ['Закрыть'] });
    assert.equal(s.sentOf('char:apply').length + s.sentOf('char:save').length, 0);
  });
});

test('the editor fits the window: no scrolling to its actions at 1100 x 700 and 900 x 580', async () => {
  for (const [width, height] of [[1100, 700], [900, 580]]) {
    await withPage({ store: OFFLINE, width, height }, async (s) => {
      await openEditor(s);
      const fit = await s.page.evaluate(() => {
        const box = document.querySelector('.char-box');
        const r = document.getElementById('charApply').getBoundingClientRect();
        return { scrolls: box.scrollHeight > box.clientHeight + 1, actionsInView: r.top >= 0 && r.bottom <= window.innerHeight, boxInView: box.getBoundingClientRect().bottom <= window.innerHeight };
      });
      assert.deepEqual(fit, { scrolls: false, actionsInView: true, boxInView: true }, `${width} x ${height}`);
    });
  }
});

test('accessory cards: toggling, arrows, keyboard, colours and one char:set after a burst', async () => {
  await withPage({ store: OFFLINE }, async (s, host) => {
    await openEditor(s);
    let c = await cards(s);
    assert.deepEqual(c.halo, { t: 'halo', on: false, pressed: 'false', kind: 'Золотой' });
    assert.equal(c.cap.kind, null);
    // Unworn: the arrow only shows the next kind; "‹" from the first kind wraps to the last.
    await s.page.click('.acc-card[data-slot="halo"] button[data-step="1"]');
    c = await cards(s);
    assert.deepEqual(c.halo, { t: 'halo_dark', on: false, pressed: 'false', kind: 'Тёмный' });
    await s.page.click('.acc-card[data-slot="wings"] button[data-step="-1"]');
    assert.equal((await cards(s)).wings.t, 'wings_angel');
    assert.equal(await s.page.textContent('#charPalTarget'), 'Крылья: ангела');
    // A press on the card wears the kind shown; worn, the arrow switches the worn kind at once.
    await s.page.click('.acc-card[data-slot="halo"] .acc-name');
    await s.page.click('.acc-card[data-slot="halo"] button[data-step="-1"]');
    c = await cards(s);
    assert.deepEqual(c.halo, { t: 'halo', on: true, pressed: 'true', kind: 'Золотой' });
    // Keyboard: Enter and Space on the focused card toggle it.
    await s.page.focus('.acc-card[data-slot="cap"]');
    await s.page.keyboard.press('Enter');
    assert.equal((await cards(s)).cap.on, true);
    await s.page.keyboard.press(' ');
    assert.equal((await cards(s)).cap.on, false);
    assert.equal(await s.page.getAttribute('.acc-card[data-slot="cap"]', 'class'), 'acc-card active');
    // The colour input makes the slot's kind active without toggling it; the palette then colours it.
    await s.page.click('.acc-card[data-slot="glasses"] .acc-color');
    await s.page.keyboard.press('Escape');
    assert.equal((await cards(s)).glasses.on, false);
    assert.equal(await s.page.textContent('#charPalTarget'), 'Очки');
    await s.page.click('#charPalette button[data-c="#d9342b"]');
    assert.equal(await s.page.inputValue('.acc-card[data-slot="glasses"] .acc-color'), '#d9342b');

    // A burst of colour dragging sends one char:set, with the last colour.
    await sleep(400);
    const before = s.sentOf('char:set').length;
    await s.page.evaluate(() => {
      const input = document.querySelector('.char-chip[data-t="skin"] input');
      for (let i = 0; i < 30; i++) {
        input.value = '#' + (0x102030 + i).toString(16);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await sleep(700);
    const sets = s.sentOf('char:set').slice(before);
    assert.equal(sets.length, 1);
    await waitFor('the stored state', async () => (await host.readStore()).character?.['off:steve']?.colors?.skin === '#10204d');
    const stored = (await host.readStore()).character['off:steve'];
    assert.deepEqual(stored.acc.halo, { on: true });
    assert.equal(stored.acc.halo_dark.on, false);
    assert.equal(stored.acc.glasses.color, '#d9342b');
    assert.equal(stored.base, null);
    assert.equal(await s.page.textContent('#charPalTarget'), 'Кожа');

    // Reopening reads the stored state; picks stay for the page's life.
    await closeEditor(s);
    await openEditor(s);
    c = await cards(s);
    assert.deepEqual([c.halo.on, c.wings.t, c.glasses.on], [true, 'wings_angel', false]);
    assert.equal(await s.page.inputValue('.char-chip[data-t="skin"] input'), '#10204d');
    await s.page.click('#charReset');
    assert.deepEqual(await msg(s), { text: 'Цвета и аксессуары сброшены.', err: false });
    c = await cards(s);
    assert.deepEqual([c.halo.on, c.wings.t], [false, 'wings']);
  });
});

test('the seen part of the stage: none under its question or a dialog above the editor, all of it again after; a dialog below changes nothing', async () => {
  await withPage({ store: OFFLINE }, async (s) => {
    await openEditor(s);
    const seen = () => s.ui.filter((e) => e.ui === 'ShowPreview').at(-1).rect.visible;
    const whole = await s.page.evaluate(() => document.getElementById('charStage').getBoundingClientRect().toJSON());
    const isWhole = (v) => ['x', 'y', 'width', 'height'].every((k) => Math.abs(v[k] - whole[k]) < 1);
    await waitFor('all of the stage seen', async () => isWhole(seen()));
    const layer = (id, open) => s.page.evaluate(({ id, open }) => document.getElementById(id).classList.toggle('hidden', !open), { id, open });
    for (const id of ['crashModal', 'settingsModal']) {
      await layer(id, true);
      await waitFor(`none seen under ${id}`, async () => seen().width === 0);
      await layer(id, false);
      await waitFor(`all seen after ${id}`, async () => isWhole(seen()));
    }
    // The accounts dialog comes earlier in the page: open, it lies under the editor.
    const before = s.ui.length;
    await layer('accountModal', true);
    await sleep(300);
    assert.ok(isWhole(seen()));
    await layer('accountModal', false);
    // The offline player's «Применить к аккаунту» asks «Сохранить PNG?» over the stage.
    await s.page.click('#charApply');
    await waitFor('none seen under the question', async () => seen().width === 0);
    await s.page.click('#charConfirmNo');
    await waitFor('all seen after the answer', async () => isWhole(seen()));
    assert.equal(s.ui.slice(before).filter((e) => e.ui === 'HidePreview').length, 0);
  });
});

test('the colour dots show each kind\'s reference colour from the first opening, the one the preview measures', async () => {
  await withPage({ store: OFFLINE }, async (s) => {
    // The preview's document is held back: nothing of its measurement has arrived yet.
    let held = null;
    await s.context.route('**/preview.html', (route) => {
      held = route;
    });
    await s.page.click('#charBtn');
    await waitFor('the preview asked for', async () => held !== null && s.ui.some((e) => e.ui === 'ShowPreview'), 30000);
    const dots = () => s.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.acc-card')].map((c) => [c.dataset.t, c.querySelector('.acc-color').value])));
    const table = await internals(s, '(m) => m.REF_HEX');
    const first = await dots();
    assert.deepEqual(first, Object.fromEntries(Object.keys(first).map((id) => [id, table[id]])));
    await held.fallback();
    await waitFor('the measurement', async () => (await internals(s, '(m) => m._internals.refHex()')) !== null, 60000);
    assert.deepEqual(await internals(s, '(m) => m._internals.refHex()'), table);
    assert.deepEqual(await dots(), first);
  });
});

test('accessory recolouring: its reference colour keeps the shared atlas, another colour gets an own picture', async () => {
  await withPage({ store: OFFLINE }, async (s) => {
    await openEditor(s);
    const own = () => inPreview(s, '(p) => Object.keys(p.preview.s.own)');
    // The atlas is decoded and measured in the preview's document alone.
    const atlas = (body) => previewFrame(s).evaluate(`import('./character_model.js').then((m) => (${body})(m, window.__preview.atlasInfo()))`);
    const state = () => atlas(`(m, a) => ({ ref: a.info.crown.refHex, hue: a.info.crown.hue, n: a.info.crown.pixels.length })`);
    const { ref, hue, n } = await state();
    assert.ok(n > 0);
    assert.ok(hue >= 30 && hue <= 60, `the crown's dominant hue is gold, not ${hue}`);
    assert.equal(await s.page.inputValue('.acc-card[data-slot="crown"] .acc-color'), ref);
    const setColor = (color) =>
      s.page.evaluate((color) => {
        const input = document.querySelector('.acc-card[data-slot="crown"] .acc-color');
        input.value = color;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, color);
    await setColor('#3fa9f5');
    await waitFor('the own picture', async () => (await own()).join() === 'crown');
    // The same colour in upper case is the reference: the own picture goes.
    await internals(s, `(m) => { m._internals.st.acc.crown.color = ${JSON.stringify(ref.toUpperCase())}; m._internals.preview.send(); }`);
    await waitFor('the shared atlas', async () => (await own()).length === 0);
    const recoloured = await atlas(
      `(m, a) => {
        const e = a.info.crown;
        const out = m.recolourAtlas(a.px, e, '#ffffff');
        const inBand = e.pixels[0];
        let outside = -1;
        for (let i = 0; i < e.mask.length && outside < 0; i++) if (e.mask[i] && a.px[i * 4 + 3] >= 8 && !e.pixels.includes(i)) outside = i;
        const same = (i) => [0, 1, 2, 3].every((c) => out[i * 4 + c] === a.px[i * 4 + c]);
        return { changed: !same(inBand), jewelKept: outside >= 0 && same(outside) };
      }`
    );
    assert.deepEqual(recoloured, { changed: true, jewelKept: true });
    // White feathers have no hue of their own: their light pixels take the colour, the bones
    // stay as they are.
    const angel = await atlas(
      `(m, a) => {
        const e = a.info.wings_angel;
        let opaque = 0;
        for (let i = 0; i < e.mask.length; i++) if (e.mask[i] && a.px[i * 4 + 3] >= 8) opaque++;
        const out = m.recolourAtlas(a.px, e, '#3fa9f5');
        const i = e.pixels[0];
        return { share: e.pixels.length / opaque, blue: out[i * 4 + 2] > out[i * 4] + 60 };
      }`
    );
    assert.ok(angel.share > 0.6 && angel.share < 1, JSON.stringify(angel));
    assert.equal(angel.blue, true);
  });
});

test('base skins: a 64 x 32 file and an unreadable one are refused, transparent hair keeps its default chip', async () => {
  await withPage({ store: OFFLINE }, async (s, host) => {
    await openEditor(s);
    const small = await pngOf(s, 64, 32, '[200, 100, 50, 255]');
    // Hair rectangles transparent, everything else opaque grey.
    const bald = await pngOf(s, 64, 64, '((x >= 8 && x < 16 && y < 10) || (x < 8 && y >= 8 && y < 13) || (x >= 16 && x < 24 && y >= 8 && y < 13) || (x >= 24 && x < 32 && y >= 8 && y < 16)) ? [0, 0, 0, 0] : [120, 120, 120, 255]');
    // The file chooser cannot be driven in the test host, so char:open answers from the test.
    let answer;
    s.standIn('char:open', () => answer);
    for (const [value, text] of [
      [small, 'Нужен PNG размером 64×64'],
      ['data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA', 'Не удалось прочитать PNG'],
      ['https://example.com/skin.png', 'Не удалось прочитать PNG'],
    ]) {
      answer = { ok: true, value };
      await s.page.click('#charOpen');
      await waitFor(text, async () => (await msg(s)).text === text);
      assert.equal((await msg(s)).err, true);
    }
    assert.equal(await internals(s, '(m) => m._internals.st.baseUrl'), null);
    answer = { ok: true, value: null };
    await s.page.click('#charOpen');
    await sleep(200);
    assert.equal((await msg(s)).text, 'Не удалось прочитать PNG');

    answer = { ok: true, value: bald };
    await s.page.click('#charOpen');
    await waitFor('the loaded base', async () => (await msg(s)).text === 'PNG загружен.');
    assert.equal(await s.page.inputValue('.char-chip[data-t="hair"] input'), '#5a3b21');
    assert.equal(await s.page.inputValue('.char-chip[data-t="clothes"] input'), '#787878');
    await s.page.click('.char-chip[data-t="hair"] span');
    await s.page.click('#charPalette button[data-c="#ff7ac8"]');
    const same = await internals(s, '(m) => { const st = m._internals.st; const out = m.recolour(st.base, st.colors); return st.colors.hair === "#ff7ac8" && out.every((v, i) => v === st.base[i]); }');
    assert.equal(same, true);
    await waitFor('the stored base', async () => (await host.readStore()).character?.['off:steve']?.base === bald);
  });
});

test('an offline apply never sends char:apply and offers to save the PNG', async () => {
  await withPage({ store: OFFLINE }, async (s) => {
    await openEditor(s);
    // The save chooser cannot be driven in the test host: char:save answers from the test.
    s.standIn('char:save', (arg) => ({ ok: true, value: typeof arg[0] === 'string' && arg[0].startsWith('data:image/png;base64,') }));
    // The question is the dialog's own: the web view's stock one never opens.
    const stock = [];
    s.page.on('dialog', (d) => {
      stock.push(d.message());
      return d.dismiss();
    });
    const question = async () => ({
      shown: await s.page.isVisible('#charConfirm'),
      title: await s.page.textContent('#charConfirmTitle'),
      text: await s.page.textContent('#charConfirmText'),
      ok: await s.page.textContent('#charConfirmOk'),
      picture: await s.page.isVisible('#charConfirmImg'),
    });
    const offline = { shown: true, title: 'Сохранить PNG?', text: 'Вы вошли офлайн, загрузить скин на аккаунт нельзя. Сохранить PNG на диск?', ok: 'Сохранить PNG', picture: false };
    await s.page.click('#charApply');
    assert.deepEqual(await msg(s), { text: 'Загрузка на аккаунт доступна только при входе через Microsoft.', err: true });
    assert.deepEqual(await question(), offline);
    await s.page.click('#charConfirmNo');
    assert.equal(await s.page.isVisible('#charConfirm'), false);
    await s.page.click('#charApply');
    assert.deepEqual(await question(), offline);
    await s.page.click('#charConfirmOk');
    await waitFor('the save', async () => (await msg(s)).text === 'Скин сохранён.');
    assert.deepEqual(stock, []);
    assert.equal(s.sentOf('char:apply').length, 0);
    assert.equal(s.sentOf('char:save').length, 1);
    assert.equal(await s.page.locator('#charConfirm:not(.hidden)').count(), 0);
    // A question left open goes with the dialog (a press on the backdrop) and saves nothing.
    await s.page.click('#charApply');
    await s.page.mouse.click(4, 4);
    await openEditor(s);
    assert.equal(await s.page.isVisible('#charConfirm'), false);
    assert.equal(s.sentOf('char:save').length, 1);
  });
});

test('a Microsoft account: an outside stored base is ignored, the name stays text, a failed upload offers the PNG', async () => {
  const store = microsoft({ character: { 'ms:0f1e': { variant: 'slim', base: 'https://example.com/x.png', colors: { eyes: '#ABCDEF', bogus: '#000000', skin: 'red' }, acc: { crown: { on: true, color: '#00ff00' }, nope: { on: true } } } } });
  await withPage({ store }, async (s) => {
    await openEditor(s);
    // No stored PNG base: the account skin is fetched quietly, and the offline services fail it.
    await waitFor('the quiet fetch', async () => (await msg(s)).text.startsWith('Скин из профиля не загрузился: '));
    assert.equal(s.sentOf('char:accountSkin').length, 1);
    assert.ok(!s.outside.some((u) => u.includes('example.com')));
    assert.equal(await internals(s, '(m) => m._internals.st.baseUrl'), null);
    assert.equal(await s.page.inputValue('.char-chip[data-t="eyes"] input'), '#abcdef');
    assert.equal(await s.page.getAttribute('#charVariant button[data-v="slim"]', 'class'), 'active');
    assert.deepEqual(await internals(s, '(m) => [m._internals.st.colors, Object.keys(m._internals.st.acc)]'), [{ eyes: '#abcdef' }, ['crown']]);

    const stock = [];
    s.page.on('dialog', (d) => {
      stock.push(d.message());
      return d.dismiss();
    });
    await s.page.click('#charApply');
    assert.equal(await s.page.textContent('#charConfirmTitle'), 'Загрузить скин?');
    assert.equal(await s.page.textContent('#charConfirmText'), `Аккаунт: ${HOSTILE}. Руки: тонкие. Аксессуары на скин не попадают — они для сборки Quorvane. Текущий скин аккаунта будет заменён.`);
    assert.ok((await s.page.getAttribute('#charConfirmImg', 'src')).startsWith('data:image/png;base64,'));
    await s.page.click('#charConfirmNo');
    assert.equal(await s.page.locator('#charConfirm.hidden').count(), 1);
    await s.page.click('#charApply');
    await s.page.click('#charConfirmOk');
    await waitFor('the failed upload', async () => (await s.page.textContent('#charConfirmTitle')) === 'Сохранить PNG?' && (await s.page.isVisible('#charConfirm')));
    assert.equal(await s.page.textContent('#charConfirmText'), 'Не удалось загрузить скин на аккаунт. Сохранить PNG на диск?');
    assert.equal(await s.page.isVisible('#charConfirmImg'), false);
    await s.page.click('#charConfirmNo');
    assert.deepEqual(stock, []);
    const sent = s.sentOf('char:apply');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].args[0].variant, 'slim');
    assert.ok(sent[0].args[0].dataUrl.startsWith('data:image/png;base64,'));
    assert.equal((await msg(s)).err, true);
    assert.equal(await s.page.locator('#charConfirm.hidden').count(), 1);
    assert.equal(await s.page.isEnabled('#charApply'), true);
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  });
});
