// Shared pieces of the pack-page tests: a host whose "packs:list" is the real one (the curated
// list from a loopback site, custom packs from the store), loopback fakes of the log-paste
// service and of a Minecraft server, and the waits the tests share.
import http from 'node:http';
import net from 'node:net';
import { startSite, waitFor, withPage } from './rig.mjs';

export const MANIFEST = 'https://zelto.test/modpacks.json';
export const argOf = (args) => (Array.isArray(args) ? args[0] : args);
export const ok = (value) => ({ ok: true, value });
export const fail = (value) => ({ ok: false, value });

export const v = (version, extra = {}) => ({ version, date: '2026-03-05T10:00:00Z', changelog: `Изменения ${version}`, ...extra });

// A picture given as a data: address, so nothing depends on a network.
export const PICTURE =
  'data:image/svg+xml,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32"><defs><linearGradient id="a" x2="1" y2="1"><stop offset="0" stop-color="#2a6f4e"/><stop offset="1" stop-color="#c46a2b"/></linearGradient></defs><rect width="64" height="32" fill="url(#a)"/></svg>');

// A valid 1×1 PNG for world icons and screenshots.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// `installed` (pack id -> version or null) answers "packs:state", which this build's back end
// cannot answer yet; every other command goes to the back end unless `standIns` names it.
export async function withPacks({ settings = {}, custom = [], curated = { packs: [] }, installed = {}, store = {}, endpoints = {}, ...options }, body) {
  const site = await startSite({ '/modpacks.json': curated });
  try {
    const standIns = {
      'packs:state': (args) => {
        const version = installed[argOf(args)];
        return ok(version ? { version } : null);
      },
      ...(options.standIns || {}),
    };
    await withPage(
      { ...options, store: { settings: { manifestUrl: MANIFEST, ...settings }, customPacks: custom, ...store }, standIns, endpoints: { 'https://zelto.test/': site.url + '/', ...endpoints } },
      (s, host) => body(s, host, site)
    );
  } finally {
    await site.close();
  }
}

export const listDrawn = (s) => waitFor('the pack list', async () => (await s.page.locator('#packList .pack-item').count()) > 0);
export const opened = (s, name) =>
  waitFor(`${name} opened`, async () => (await s.page.textContent('#packName')) === name && (await s.page.locator('#versionSelect option').count()) > 0);
export const textOf = (s, id) => s.page.evaluate((x) => document.getElementById(x).textContent, id);
export const untilText = (s, id, want, ms) =>
  waitFor(`#${id} = ${want}`, async () => {
    const got = await textOf(s, id);
    return want instanceof RegExp ? want.test(got) : got === want;
  }, ms);

// The log-paste service: records every posted form and answers with `reply()` ({ success,
// url } or { success: false, error }).
export async function startPaste(reply) {
  const posts = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      posts.push({ path: req.url, form: new URLSearchParams(body) });
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(reply(posts.length)));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, posts, close: () => new Promise((r) => server.close(r)) };
}

function varint(n) {
  const out = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n) byte |= 0x80;
    out.push(byte);
  } while (n);
  return Buffer.from(out);
}

// A Minecraft server that answers the status ping with `status` after `delayMs`.
// With delayMs 'held', answers only once release() is called, however slow the machine is.
export async function startMinecraft(status, delayMs = 0) {
  let release = () => {};
  const held = delayMs === 'held' ? new Promise((r) => (release = r)) : null;
  const server = net.createServer((socket) => {
    let answered = false;
    socket.on('data', () => {
      if (answered) return;
      answered = true;
      const text = Buffer.from(JSON.stringify(status), 'utf8');
      const body = Buffer.concat([varint(0), varint(text.length), text]);
      const send = () => socket.end(Buffer.concat([varint(body.length), body]));
      if (held) held.then(send);
      else setTimeout(send, delayMs);
    });
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { address: `127.0.0.1:${server.address().port}`, release: () => release(), close: () => new Promise((r) => server.close(r)) };
}
