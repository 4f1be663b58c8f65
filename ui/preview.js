// The character's 3D preview (preview.html): a document of its own, shown over the editor's
// stage in a view of its own, so that everything WebGL holds ends with it. It gets the editor's
// state over a BroadcastChannel and answers with its readiness and the accessory pictures.
import * as THREE from './vendor/three.module.js';
import { EffectComposer } from './vendor/addons/EffectComposer.js';
import { RenderPass } from './vendor/addons/RenderPass.js';
import { UnrealBloomPass } from './vendor/addons/UnrealBloomPass.js';
import { OutputPass } from './vendor/addons/OutputPass.js';
import { RoomEnvironment } from './vendor/addons/RoomEnvironment.js';
import {
  ACC_IDS,
  AccessoryModel,
  BLOOM_THRESHOLD,
  BONES,
  GLOW,
  LIMBS,
  accessoryPose,
  angDiff,
  boxGeometryData,
  clamp,
  colorText,
  featherRoll,
  headGoal,
  loadAtlas,
  pointerLook,
  recolourAtlas,
  shineOf,
  wheelDist,
} from './character_model.js';

const $ = (id) => document.getElementById(id);
const channel = new BroadcastChannel('zelto-preview');
const post = (m) => channel.postMessage(m);

// The editor's state as last sent: arm model, final skin pixels, accessories worn and their
// colours, the colours of the pictures the editor already has, and the editor window's size.
const st = { variant: 'classic', skin: new Uint8ClampedArray(64 * 64 * 4), acc: {}, have: {}, view: { w: 1100, h: 700 } };
let atlasInfo = null;
const worn = (id) => Boolean(st.acc[id] && st.acc[id].on);
const colourOf = (id) => (st.acc[id] && st.acc[id].color) || null;

// The editor is this program's own page, but its messages are still checked for shape.
function readState(m) {
  st.variant = m.variant === 'slim' ? 'slim' : 'classic';
  if (m.skin instanceof Uint8ClampedArray && m.skin.length === 64 * 64 * 4) st.skin = m.skin;
  const acc = {};
  const have = {};
  for (const id of ACC_IDS) {
    const e = m.acc && m.acc[id];
    if (e && typeof e === 'object') acc[id] = { on: e.on === true, ...(colorText(e.color) ? { color: colorText(e.color) } : {}) };
    if (m.have && id in m.have) have[id] = colorText(m.have[id]);
  }
  st.acc = acc;
  st.have = have;
  if (m.view && Number.isFinite(m.view.w) && Number.isFinite(m.view.h)) st.view = { w: Math.max(1, m.view.w), h: Math.max(1, m.view.h) };
  placeStage(m.frame);
  document.documentElement.setAttribute('data-theme', m.theme === 'light' ? 'light' : 'dark');
}

// This view covers only the part of the editor's stage the player sees (the dialog may have
// scrolled it partly away): the stage keeps its whole size, placed where it lies.
function placeStage(f) {
  if (!f || typeof f !== 'object' || ![f.x, f.y, f.w, f.h].every(Number.isFinite) || f.w < 1 || f.h < 1) return;
  Object.assign($('charStage').style, { position: 'fixed', left: f.x + 'px', top: f.y + 'px', width: f.w + 'px', height: f.h + 'px' });
}

function canvasOf(w, h, draw) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  draw(c.getContext('2d'), w, h);
  return c;
}

function radialCanvas(size, stops) {
  return canvasOf(size, size, (ctx) => {
    const grad = ctx.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2);
    for (const [at, color] of stops) grad.addColorStop(at, color);
    ctx.fillStyle = grad;
    ctx.fillRect(0, 0, size, size);
  });
}

const preview = {
  running: false,
  az: 0,
  home: 0,
  dist: 92,
  last: 0,
  drag: null,
  walk: 0,
  walkOn: false,
  look: { x: 0, y: 0, time: -Infinity },
  head: { x: 0, y: 0 },
  composerOn: true, // the benchmark compares frames with and without post-processing

  // Builds the scene on the stage and starts drawing. This document lives for one opening of the
  // editor: closing it ends the view and the process that drew it, which is what gives the
  // memory of WebGL, its driver and compiled shaders back.
  start() {
    const stage = $('charStage');
    const w = Math.max(1, stage.clientWidth);
    const h = Math.max(1, stage.clientHeight);
    this.build(stage, w, h);
    const s = this.s;
    stage.prepend(s.renderer.domElement);
    s.resize.observe(stage);

    this.running = true;
    s.t0 = performance.now();
    s.prev = s.t0;
    s.frames = 0;
    this.refresh();
    for (const id of ACC_IDS) s.spring[id] = { v: worn(id) ? 1 : 0, vel: 0 };
    this.poseAccessories(0, 0);
    // The editor keeps the pictures of earlier openings; only missing ones and those drawn in
    // another colour are drawn.
    this.drawThumbs(ACC_IDS.filter((id) => !(id in st.have) || st.have[id] !== colourOf(id)));
    s.marked.clear();
    this.raf = requestAnimationFrame((now) => this.frame(now));
  },

  build(stage, w, h) {
    const s = (this.s = { spring: {}, own: {}, marked: new Set(), lastThumbs: 0, variant: null, frames: 0 });

    const renderer = (s.renderer = new THREE.WebGLRenderer({ antialias: false, alpha: true, powerPreference: 'high-performance' }));
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.setSize(w, h);
    renderer.toneMapping = THREE.NeutralToneMapping;
    renderer.toneMappingExposure = 1.05;
    renderer.shadowMap.enabled = true;
    renderer.shadowMap.type = THREE.PCFShadowMap;

    const scene = (s.scene = new THREE.Scene());
    const bg = new THREE.CanvasTexture(
      canvasOf(512, 512, (ctx, cw, ch) => {
        const lin = ctx.createLinearGradient(0, 0, 0, ch);
        lin.addColorStop(0, '#2b231d');
        lin.addColorStop(0.6, '#15110e');
        lin.addColorStop(1, '#0b0908');
        ctx.fillStyle = lin;
        ctx.fillRect(0, 0, cw, ch);
        const rad = ctx.createRadialGradient(cw / 2, ch * 0.4, 0, cw / 2, ch * 0.4, cw * 0.55);
        rad.addColorStop(0, 'rgba(255,122,47,.26)');
        rad.addColorStop(1, 'rgba(255,122,47,0)');
        ctx.fillStyle = rad;
        ctx.fillRect(0, 0, cw, ch);
      })
    );
    bg.colorSpace = THREE.SRGBColorSpace;
    scene.background = s.background = bg;
    const pmrem = new THREE.PMREMGenerator(renderer);
    const room = new RoomEnvironment();
    scene.environment = pmrem.fromScene(room, 0.04).texture;
    scene.environmentIntensity = 0.45;
    room.dispose();
    pmrem.dispose();

    const camera = (s.camera = new THREE.PerspectiveCamera(30, w / h, 1, 600));

    scene.add(new THREE.HemisphereLight(0xfff1e0, 0x2a1a10, 0.6));
    const key = new THREE.DirectionalLight(0xffe4c8, 2.6);
    key.position.set(22, 56, 38);
    key.target.position.set(0, 14, 0);
    key.castShadow = true;
    Object.assign(key.shadow.camera, { left: -28, right: 28, top: 30, bottom: -30, near: 20, far: 140 });
    key.shadow.camera.updateProjectionMatrix();
    key.shadow.mapSize.set(1024, 1024);
    key.shadow.bias = -0.0004;
    key.shadow.normalBias = 0.04;
    key.shadow.radius = 5;
    scene.add(key, key.target);
    s.lights = [key];
    for (const [color, intensity, pos] of [
      [0xff8a3d, 3.2, [-40, 34, -30]],
      [0x86b4ff, 2.2, [40, 26, -34]],
      [0xc8d8ff, 0.45, [-30, 10, 40]],
    ]) {
      const light = new THREE.DirectionalLight(color, intensity);
      light.position.set(...pos);
      scene.add(light);
    }

    // The stage set.
    const set = (s.set = []);
    const add = (obj) => (scene.add(obj), set.push(obj), obj);
    const pedestal = add(new THREE.Mesh(new THREE.CylinderGeometry(15, 16.5, 2.4, 72), new THREE.MeshStandardMaterial({ color: 0x221d19, roughness: 0.75, metalness: 0.1 })));
    pedestal.position.y = -1.2;
    pedestal.receiveShadow = true;
    const ringMat = (s.ringMat = new THREE.MeshBasicMaterial({ color: new THREE.Color(0xff7a2f).multiplyScalar(2.2), toneMapped: true }));
    const ring = add(new THREE.Mesh(new THREE.TorusGeometry(15.05, 0.16, 8, 128), ringMat));
    ring.rotation.x = -Math.PI / 2;
    ring.position.y = 0.02;
    const disc = (radius, segments, material, y) => {
      const m = add(new THREE.Mesh(new THREE.CircleGeometry(radius, segments), material));
      m.rotation.x = -Math.PI / 2;
      m.position.y = y;
      return m;
    };
    const texture = (canvas) => {
      const t = new THREE.CanvasTexture(canvas);
      t.colorSpace = THREE.SRGBColorSpace;
      return t;
    };
    const floorFade = new THREE.CanvasTexture(radialCanvas(256, [[0, '#fff'], [0.35, '#999'], [1, '#000']]));
    disc(70, 64, new THREE.MeshStandardMaterial({ color: 0x16120f, roughness: 0.9, alphaMap: floorFade, transparent: true, depthWrite: false }), -2.4).receiveShadow = true;
    disc(34, 64, new THREE.MeshBasicMaterial({ map: texture(radialCanvas(256, [[0, 'rgba(255,122,47,.32)'], [0.5, 'rgba(255,122,47,.1)'], [1, 'rgba(255,122,47,0)']])), transparent: true, blending: THREE.AdditiveBlending, depthWrite: false }), -2.38);
    disc(10, 48, new THREE.MeshBasicMaterial({ map: texture(radialCanvas(128, [[0, 'rgba(0,0,0,.5)'], [0.55, 'rgba(0,0,0,.22)'], [1, 'rgba(0,0,0,0)']])), transparent: true, depthWrite: false }), 0.03);

    // Sparks rising around the pedestal.
    const count = 42;
    const positions = new Float32Array(count * 3);
    s.sparkSpeed = new Float32Array(count);
    for (let i = 0; i < count; i++) {
      const a = Math.random() * Math.PI * 2;
      const r = 8 + Math.random() * 16;
      positions.set([Math.cos(a) * r, Math.random() * 44, Math.sin(a) * r], i * 3);
      s.sparkSpeed[i] = 1.2 + Math.random() * 2;
    }
    const sparkGeo = new THREE.BufferGeometry();
    sparkGeo.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    const dot = texture(radialCanvas(64, [[0, 'rgba(255,255,255,1)'], [0.4, 'rgba(255,255,255,.5)'], [1, 'rgba(255,255,255,0)']]));
    s.sparks = add(
      new THREE.Points(sparkGeo, new THREE.PointsMaterial({ size: 0.9, map: dot, color: new THREE.Color(0xffa060).multiplyScalar(1.6), transparent: true, opacity: 0.75, blending: THREE.AdditiveBlending, depthWrite: false }))
    );

    // The body, built in Minecraft model space under a root turned upside down.
    s.skinCanvas = canvasOf(64, 64, () => {});
    const skinTex = (s.skinTex = new THREE.CanvasTexture(s.skinCanvas));
    Object.assign(skinTex, { magFilter: THREE.NearestFilter, minFilter: THREE.NearestFilter, generateMipmaps: false, colorSpace: THREE.SRGBColorSpace });
    s.innerMat = new THREE.MeshStandardMaterial({ map: skinTex, alphaTest: 0.5, roughness: 0.78 });
    s.outerMat = new THREE.MeshStandardMaterial({ map: skinTex, alphaTest: 0.5, roughness: 0.78, side: THREE.DoubleSide });
    const root = (s.root = new THREE.Group());
    root.rotation.x = Math.PI;
    root.position.y = 24;
    scene.add(root);
    s.bones = {};
    for (const [name, pos] of Object.entries(BONES)) {
      const bone = new THREE.Group();
      bone.position.set(...pos);
      root.add(bone);
      s.bones[name] = bone;
    }
    s.limbs = [];
    this.buildLimbs();

    this.buildAccessories();

    // Post-processing: half-float multisampled target, bloom on what is brighter than 1.
    const pr = renderer.getPixelRatio();
    const target = new THREE.WebGLRenderTarget(w * pr, h * pr, { type: THREE.HalfFloatType, samples: 4 });
    const composer = (s.composer = new EffectComposer(renderer, target));
    s.passes = [new RenderPass(scene, camera), new UnrealBloomPass(new THREE.Vector2(w, h), 0.35, 0.2, BLOOM_THRESHOLD), new OutputPass()];
    for (const pass of s.passes) composer.addPass(pass);

    s.resize = new ResizeObserver(() => {
      const cw = stage.clientWidth;
      const ch = stage.clientHeight;
      if (!cw || !ch || !this.running) return;
      renderer.setSize(cw, ch);
      composer.setSize(cw, ch);
      camera.aspect = cw / ch;
      camera.updateProjectionMatrix();
    });
  },

  buildLimbs() {
    const s = this.s;
    for (const mesh of s.limbs) {
      mesh.parent.remove(mesh);
      mesh.geometry.dispose();
    }
    s.limbs = [];
    const slim = st.variant === 'slim';
    s.bones.rightArm.position.y = s.bones.leftArm.position.y = slim ? 2.5 : 2;
    for (const limb of LIMBS) {
      const from = slim && limb.slimFrom ? limb.slimFrom : limb.from;
      const size = slim && limb.slimSize ? limb.slimSize : limb.size;
      for (const [uv, growth, material] of [
        [limb.inner, 0, s.innerMat],
        [limb.outer, limb.growth, s.outerMat],
      ]) {
        const mesh = new THREE.Mesh(boxGeometry(from, size, growth, uv, 64), material);
        mesh.castShadow = mesh.receiveShadow = true;
        s.bones[limb.bone].add(mesh);
        s.limbs.push(mesh);
      }
    }
    s.variant = st.variant;
  },

  buildAccessories() {
    const s = this.s;
    const atlas = (s.atlasTex = this.atlasTexture(atlasInfo.img));
    s.mats = {};
    for (const id of ACC_IDS) {
      const [metalness, roughness] = shineOf(id);
      const glasses = id === 'glasses';
      s.mats[id] = {
        lit: new THREE.MeshStandardMaterial({ map: atlas, side: THREE.DoubleSide, metalness, roughness, alphaTest: glasses ? 0.02 : 0.5, transparent: glasses }),
        glow: new THREE.MeshBasicMaterial({ map: atlas, alphaTest: 0.5, side: THREE.DoubleSide, color: new THREE.Color().setScalar(GLOW) }),
        // The haze stays under the bloom threshold: it shines on its own, and a bloomed haze
        // would spread over half the stage.
        pulse: new THREE.MeshBasicMaterial({ map: atlas, transparent: true, blending: THREE.AdditiveBlending, side: THREE.DoubleSide, depthWrite: false, color: new THREE.Color().setScalar(0.7) }),
      };
    }
    const starTex = new THREE.CanvasTexture(
      canvasOf(64, 64, (ctx) => {
        const grad = ctx.createRadialGradient(32, 32, 0, 32, 32, 32);
        grad.addColorStop(0, 'rgba(255,255,255,1)');
        grad.addColorStop(0.25, 'rgba(255,255,255,.45)');
        grad.addColorStop(1, 'rgba(255,255,255,0)');
        ctx.fillStyle = grad;
        ctx.fillRect(0, 0, 64, 64);
        ctx.fillStyle = 'rgba(255,255,255,.9)';
        ctx.fillRect(31, 4, 2, 56);
        ctx.fillRect(4, 31, 56, 2);
      })
    );
    starTex.colorSpace = THREE.SRGBColorSpace;
    const starMat = new THREE.SpriteMaterial({ map: starTex, color: new THREE.Color(0xfff2c8).multiplyScalar(3), blending: THREE.AdditiveBlending, transparent: true, depthWrite: false });
    s.groups = [];
    s.stars = [];
    const byName = {};
    for (const def of AccessoryModel.model.groups) {
      const obj = new THREE.Group();
      obj.rotation.order = 'ZYX';
      const parent = def.parent ? byName[def.parent].obj : s.bones[def.bone];
      parent.add(obj);
      const boxes = [];
      for (const b of def.boxes) {
        const mats = s.mats[def.acc];
        const mesh = new THREE.Mesh(boxGeometry(b.from, b.size, 0, b.uv, AccessoryModel.model.texture[0], atlasInfo.width), b.anim === 'pulse' ? mats.pulse : b.glow ? mats.glow : mats.lit);
        mesh.position.set(...b.pivot);
        mesh.rotation.order = 'ZYX';
        mesh.rotation.set(...b.rot);
        mesh.castShadow = !b.glow && b.anim !== 'pulse';
        obj.add(mesh);
        boxes.push({ mesh, def: b });
        if (def.acc === 'crown' && b.glow) {
          const star = new THREE.Sprite(starMat);
          star.position.set(b.from[0] + b.size[0] / 2, b.from[1] + b.size[1] / 2, b.from[2] + b.size[2] / 2);
          star.scale.set(0, 0, 1);
          star.visible = false;
          mesh.add(star);
          s.stars.push({ star, phase: Math.random() * 20, speed: 0.7 + Math.random() * 0.8 });
        }
      }
      const entry = { def, obj, boxes, top: !def.parent };
      byName[def.name] = entry;
      s.groups.push(entry);
    }
  },

  atlasTexture(image) {
    const t = new THREE.Texture(image);
    Object.assign(t, { magFilter: THREE.NearestFilter, minFilter: THREE.NearestFilter, generateMipmaps: false, colorSpace: THREE.SRGBColorSpace });
    t.needsUpdate = true;
    return t;
  },

  refresh() {
    const s = this.s;
    if (s.variant !== st.variant) this.buildLimbs();
    s.skinCanvas.getContext('2d').putImageData(new ImageData(st.skin, 64, 64), 0, 0);
    s.skinTex.needsUpdate = true;
    this.applyColors();
  },

  // Each accessory's own recoloured atlas, rebuilt only when its colour changes.
  applyColors() {
    const s = this.s;
    for (const id of ACC_IDS) {
      const chosen = st.acc[id] && st.acc[id].color;
      const entry = atlasInfo.info[id];
      const own = s.own[id];
      if (!chosen || chosen.toLowerCase() === entry.refHex.toLowerCase()) {
        if (own) {
          own.texture.dispose();
          delete s.own[id];
          this.setMap(id, s.atlasTex);
          s.marked.add(id);
        }
        continue;
      }
      if (own && own.color === chosen) continue;
      const px = recolourAtlas(atlasInfo.px, entry, chosen);
      const c = document.createElement('canvas');
      c.width = atlasInfo.width;
      c.height = atlasInfo.height;
      c.getContext('2d').putImageData(new ImageData(px, c.width, c.height), 0, 0);
      const texture = this.atlasTexture(c);
      if (own) own.texture.dispose();
      s.own[id] = { color: chosen, texture };
      this.setMap(id, texture);
      s.marked.add(id);
    }
  },

  setMap(id, texture) {
    for (const m of Object.values(this.s.mats[id])) {
      m.map = texture;
      m.needsUpdate = true;
    }
  },

  poseAccessories(t, dt) {
    const s = this.s;
    const flags = { cap: worn('cap'), crown: worn('crown') };
    const h = Math.min(dt, 1 / 30);
    for (const id of ACC_IDS) {
      const sp = s.spring[id];
      const goal = worn(id) ? 1 : 0;
      sp.vel += ((goal - sp.v) * 220 - sp.vel * 17) * h;
      sp.v += sp.vel * h;
      if (goal === 0 && sp.v < 0.02) sp.v = sp.vel = 0;
    }
    for (const { def, obj, boxes, top } of s.groups) {
      const pose = accessoryPose(def, t, flags);
      obj.position.set(...pose.pos);
      obj.rotation.set(...pose.rot);
      obj.scale.set(...pose.scale);
      if (top) {
        const v = s.spring[def.acc].v;
        obj.visible = v > 0.01;
        obj.scale.multiplyScalar(Math.max(v, 0.001));
      }
      for (const { mesh, def: b } of boxes) if (b.anim === 'feather') mesh.rotation.z = featherRoll(b, pose.side, t);
    }
    const pulse = 0.45 + 0.08 * Math.sin(t * 0.15);
    const glow = GLOW + 0.05 * Math.sin(t * 0.15);
    for (const id of ACC_IDS) {
      s.mats[id].pulse.opacity = pulse;
      if (id.startsWith('halo')) s.mats[id].glow.color.setScalar(glow);
    }
    for (const star of s.stars) {
      const k = 2.4 * Math.max(0, Math.sin(t * 0.05 * star.speed + star.phase)) ** 14;
      star.star.scale.set(k, k, 1);
      star.star.visible = k > 0.001;
    }
  },

  frame(now) {
    if (!this.running) return;
    const s = this.s;
    this.raf = requestAnimationFrame((n) => this.frame(n));
    const sec = (now - s.t0) / 1000;
    const dt = Math.min(0.1, Math.max(0, (now - s.prev) / 1000));
    s.prev = now;
    const ms = performance.now();

    if (!this.drag) {
      const since = ms - this.last;
      const idle = since > 2500;
      const goal = this.home + (idle ? Math.sin(((since - 2500) / 1000) * 0.35) * 0.55 : 0);
      this.az += angDiff(goal, this.az) * Math.min(1, dt * (idle ? 1.5 : 7));
    }
    s.camera.position.set(Math.sin(this.az) * this.dist, 20.5 + this.dist * 0.12, Math.cos(this.az) * this.dist);
    s.camera.lookAt(0, 20.5, 0);

    const br = Math.sin(sec * 1.9);
    this.walk += ((this.walkOn ? 1 : 0) - this.walk) * Math.min(1, dt * 4);
    const wk = this.walk;
    const still = 1 - wk;
    const sw = Math.cos(sec * 6);
    const b = s.bones;
    s.root.position.y = 24 + br * 0.12 * still + Math.abs(Math.sin(sec * 6)) * 0.5 * wk;
    s.root.rotation.z = Math.sin(sec * 0.6) * 0.015 * still;
    b.rightLeg.rotation.x = sw * 0.75 * wk;
    b.leftLeg.rotation.x = -sw * 0.75 * wk;
    const arm = -sw * 0.6 * wk + Math.sin(sec * 0.9) * 0.05 * still;
    b.rightArm.rotation.x = arm;
    b.leftArm.rotation.x = -arm;
    b.rightArm.rotation.z = 0.06 + br * 0.03 * still;
    b.leftArm.rotation.z = -(0.06 + br * 0.03 * still);

    const goal = headGoal({ az: this.az, look: this.look, now: ms, sec });
    const k = Math.min(1, dt * 5);
    this.head.y += (-goal.hy - this.head.y) * k;
    this.head.x += (goal.hx - this.head.x) * k;
    b.head.rotation.set(this.head.x + br * 0.02 * still, this.head.y, 0);

    this.poseAccessories(sec * 20, dt);

    s.ringMat.color.setRGB(1, 0.195, 0.028).multiplyScalar(2 + 0.5 * Math.sin(sec * 1.5));
    const pos = s.sparks.geometry.attributes.position;
    for (let i = 0; i < s.sparkSpeed.length; i++) pos.array[i * 3 + 1] = (pos.array[i * 3 + 1] + s.sparkSpeed[i] * dt) % 44;
    pos.needsUpdate = true;

    if (s.marked.size && ms - s.lastThumbs > 200) {
      this.drawThumbs([...s.marked]);
      s.marked.clear();
    }

    if (this.composerOn) s.composer.render(dt);
    else s.renderer.render(s.scene, s.camera);
    s.frames++;
    if (s.frames === 1) {
      $('charStage').classList.add('ready');
      post({ type: 'ready' });
    }
  },

  drawThumbs(ids) {
    const s = this.s;
    const cam = s.camera.clone();
    const hidden = [...s.limbs, ...s.set];
    const wasVisible = hidden.map((o) => o.visible);
    for (const o of hidden) o.visible = false;
    const saved = s.groups.map(({ obj }) => [obj.visible, obj.scale.clone()]);
    s.scene.background = null;
    const clear = s.renderer.getClearAlpha();
    s.renderer.setClearColor(0x000000, 0);
    // The body is hidden, so the shadow map would only cost time; it is not redrawn here.
    s.renderer.shadowMap.autoUpdate = false;
    const canvas = s.renderer.domElement;
    const side = Math.min(canvas.width, canvas.height);
    const out = canvasOf(128, 128, () => {});
    const ctx = out.getContext('2d');
    const pics = {};
    for (const id of ids) {
      const tops = s.groups.filter((e) => e.top);
      for (const e of tops) {
        e.obj.visible = e.def.acc === id;
        if (e.def.acc === id) e.obj.scale.set(1, 1, 1);
      }
      s.root.updateMatrixWorld(true);
      const bounds = new THREE.Box3();
      for (const e of tops) if (e.def.acc === id) bounds.expandByObject(e.obj);
      const sphere = bounds.getBoundingSphere(new THREE.Sphere());
      const fov = THREE.MathUtils.degToRad(cam.fov);
      const half = Math.min(Math.atan(Math.tan(fov / 2) * cam.aspect), fov / 2);
      const distance = (sphere.radius * 1.08) / Math.sin(half);
      const a = id === 'wings' ? Math.PI + 0.5 : 0.55;
      cam.position.set(sphere.center.x + Math.sin(a) * distance, sphere.center.y + distance * 0.3, sphere.center.z + Math.cos(a) * distance);
      cam.lookAt(sphere.center);
      s.renderer.render(s.scene, cam);
      ctx.clearRect(0, 0, 128, 128);
      ctx.drawImage(canvas, (canvas.width - side) / 2, (canvas.height - side) / 2, side, side, 0, 0, 128, 128);
      pics[id] = { colour: colourOf(id), url: out.toDataURL('image/png') };
    }
    s.groups.forEach(({ obj }, i) => {
      obj.visible = saved[i][0];
      obj.scale.copy(saved[i][1]);
    });
    hidden.forEach((o, i) => (o.visible = wasVisible[i]));
    s.scene.background = s.background;
    s.renderer.setClearColor(0x000000, clear);
    s.renderer.shadowMap.autoUpdate = true;
    s.lastThumbs = performance.now();
    if (ids.length) post({ type: 'thumbs', pics });
  },
};


function boxGeometry(from, size, growth, uv, T, pixels) {
  const data = boxGeometryData(from, size, growth, uv, T, pixels);
  const geo = new THREE.BufferGeometry();
  geo.setAttribute('position', new THREE.Float32BufferAttribute(data.positions, 3));
  geo.setAttribute('normal', new THREE.Float32BufferAttribute(data.normals, 3));
  geo.setAttribute('uv', new THREE.Float32BufferAttribute(data.uvs, 2));
  geo.setIndex(data.indices);
  return geo;
}

function markView(home) {
  $('charFront').classList.toggle('active', home === 0);
  $('charBack').classList.toggle('active', home !== 0);
}

function wireStage() {
  const stage = $('charStage');
  $('charFront').addEventListener('click', () => {
    preview.home = 0;
    preview.last = performance.now();
    markView(0);
  });
  $('charBack').addEventListener('click', () => {
    preview.home = Math.PI;
    preview.last = performance.now();
    markView(Math.PI);
  });
  $('charPose').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-p]');
    if (!b) return;
    preview.walkOn = b.dataset.p === 'walk';
    for (const x of $('charPose').querySelectorAll('button')) x.classList.toggle('active', x === b);
  });
  stage.addEventListener('pointerdown', (e) => {
    if (e.target.closest('.char-hud')) return;
    preview.drag = { x: e.clientX, az: preview.az };
    stage.setPointerCapture(e.pointerId);
    stage.classList.add('used');
  });
  stage.addEventListener('pointermove', (e) => {
    // The head follows the pointer here as over the rest of the editor, in the editor's measure.
    const r = stage.getBoundingClientRect();
    look(pointerLook(e.clientX - r.width / 2, 0.3 * r.height - e.clientY, st.view.w, st.view.h));
    if (!preview.drag) return;
    preview.az = preview.home = preview.drag.az - (e.clientX - preview.drag.x) * 0.012;
    preview.last = performance.now();
  });
  const release = () => {
    if (!preview.drag) return;
    preview.drag = null;
    preview.last = performance.now();
  };
  stage.addEventListener('pointerup', release);
  stage.addEventListener('pointercancel', release);
  stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      preview.dist = wheelDist(preview.dist, e.deltaY);
      preview.last = performance.now();
      stage.classList.add('used');
    },
    { passive: false }
  );
  // The hint goes 5 s after the opening.
  setTimeout(() => stage.classList.add('hint-gone'), 5000);
}

function look({ x, y }) {
  preview.look.x = x;
  preview.look.y = y;
  preview.look.time = performance.now();
}

let starting = null;
async function begin() {
  try {
    atlasInfo = await loadAtlas();
    // The editor's colour inputs show each accessory's own colour while none is chosen.
    post({ type: 'atlas', ref: Object.fromEntries(ACC_IDS.map((id) => [id, atlasInfo.info[id].refHex])) });
    preview.start();
  } catch (e) {
    post({ type: 'error', text: String((e && e.message) || e) });
  }
}

channel.onmessage = (e) => {
  const m = e.data;
  if (!m || typeof m !== 'object') return;
  if (m.type === 'state') {
    readState(m);
    if (!starting) starting = begin();
    else if (preview.running) preview.refresh();
  } else if (m.type === 'frame') {
    placeStage(m);
  } else if (m.type === 'look' && Number.isFinite(m.x) && Number.isFinite(m.y)) {
    look({ x: clamp(m.x, -1, 1), y: clamp(m.y, -1, 1) });
  }
};

wireStage();
post({ type: 'hello' });

// For the benchmark and the browser tests: the preview's state, read-only use.
window.__preview = { preview, st, atlasInfo: () => atlasInfo };
