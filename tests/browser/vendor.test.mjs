// The vendored three.js loads as modules from the page's own origin, and the page's policy is
// the one it declares and is enforced.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage, startHost, withPage } from './rig.mjs';

const POLICY = "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; font-src 'self'";

test('three.js and the add-ons import from the page origin', async () => {
  await withPage({}, async (s, host) => {
    const found = await s.page.evaluate(async () => {
      const base = new URL('vendor/', location.href).href;
      const three = await import(base + 'three.module.js');
      const addons = {};
      for (const [file, name] of [
        ['EffectComposer', 'EffectComposer'], ['RenderPass', 'RenderPass'], ['UnrealBloomPass', 'UnrealBloomPass'],
        ['OutputPass', 'OutputPass'], ['RoomEnvironment', 'RoomEnvironment'], ['ShaderPass', 'ShaderPass'],
        ['MaskPass', 'MaskPass'], ['Pass', 'FullScreenQuad'], ['CopyShader', 'CopyShader'],
        ['LuminosityHighPassShader', 'LuminosityHighPassShader'], ['OutputShader', 'OutputShader'],
      ]) {
        addons[file] = typeof (await import(base + 'addons/' + file + '.js'))[name];
      }
      return { revision: three.REVISION, scene: typeof three.Scene, addons };
    });
    assert.equal(found.revision, '187');
    assert.equal(found.scene, 'function');
    for (const [file, type] of Object.entries(found.addons)) assert.ok(type === 'function' || type === 'object', `${file}: ${type}`);
    // Served as scripts, like every embedded asset.
    const res = await fetch(host.url + '/vendor/addons/UnrealBloomPass.js');
    assert.equal(res.headers.get('content-type'), 'text/javascript; charset=utf-8');
    assert.ok(!/from 'three'/.test(await res.text()));
  });
});

test('the page declares its policy and the browser enforces it', async () => {
  const host = await startHost();
  try {
    const s = await openPage(host);
    assert.equal(await s.page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content'), POLICY);
    assert.equal(await s.page.locator('script:not([src])').count(), 0);
    assert.equal(await s.page.locator('[onclick], [onload], [onerror], [onmousedown]').count(), 0);
    // An inline script is refused and reported; the rig catches the report.
    await s.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.append(script);
    });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await s.page.evaluate(() => window.__inlineRan), undefined);
    assert.ok(s.problems.some((p) => p.startsWith('policy violation: script-src')), s.problems.join('\n'));
    await s.close({ allowProblems: true });
  } finally {
    await host.stop();
  }
});
