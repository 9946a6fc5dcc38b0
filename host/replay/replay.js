// The replay page: the run's glTF in three.js, a timeline, the trace's curves and the state at
// the cursor. Everything it shows comes from the JSON block that vesselhost writes into the page.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

const data = JSON.parse(document.getElementById('replay-data').textContent);
const $ = (id) => document.getElementById(id);
/// Text for innerHTML: column names come from class configs, which may hold anything.
const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
const SPEEDS = [0.25, 0.5, 1, 2, 5, 10, 20];
// Curves are drawn in these panels; a column goes to the first whose test it passes. Tanks
// differ by orders of magnitude, so each propellant curve spans its panel on its own scale.
const PANELS = [
  // Several vessels' columns carry the vessel's name first: "Tessaron-2.qw".
  { title: 'mechanism states', test: (c) => !c.includes('[') && !/(^|\.)q[wxyz]$/.test(c) },
  { title: 'rates [rad/s]', test: (c) => c.includes('[rad/s]') },
  { title: 'propellant [kg], each on its own scale', test: (c) => c.includes('[kg]'), own: true },
];
const COLOURS = ['#2b6cb0', '#c05621', '#2f855a', '#6b46c1', '#b7791f', '#c53030', '#319795'];

const start = data.startTime;
const duration = Math.max(data.endTime - data.startTime, 1e-9);
let time = start;       // [s] simulation time at the cursor
let playing = false;
let speed = 1;

/// Value of a thinned column at simulation time t, by linear interpolation.
function valueAt(col, t) {
  const ts = col.t, vs = col.v;
  if (t <= ts[0]) return vs[0];
  if (t >= ts[ts.length - 1]) return vs[vs.length - 1];
  let lo = 0, hi = ts.length - 1;
  while (hi - lo > 1) { const mid = (lo + hi) >> 1; if (ts[mid] <= t) lo = mid; else hi = mid; }
  const u = (t - ts[lo]) / (ts[hi] - ts[lo]);
  return vs[lo] + (vs[hi] - vs[lo]) * u;
}

/// Ticks at multiples of a 1-2-5 step, about `count` of them over lo..hi.
function niceTicks(lo, hi, count) {
  const raw = (hi - lo) / Math.max(count, 1);
  if (!(raw > 0) || !Number.isFinite(raw)) return [lo];
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw * 0.999);
  const ticks = [];
  for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9 && ticks.length < 50; ++k) ticks.push(k === 0 ? 0 : k * step);
  return ticks;
}

/// A tick value with no more digits than the step needs.
const tickText = (v) => String(+v.toPrecision(6));

// ---- 3D view --------------------------------------------------------------------------------
const view = $('view');
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio || 1);
view.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x10141c);
scene.add(new THREE.HemisphereLight(0xffffff, 0x404050, 1.6));
const sun = new THREE.DirectionalLight(0xffffff, 2.2);
sun.position.set(4, 6, 8);
scene.add(sun);
const camera = new THREE.PerspectiveCamera(40, 1, 0.05, 1e5);
const controls = new OrbitControls(camera, renderer.domElement);
controls.enableDamping = false;

let mixer = null;
let runAction = null;  // the run's animation, once the glTF is read
let root = null;        // the first vessel, which the camera follows
let vesselRoots = [];   // every vessel, in the scenario's order
const lastTarget = new THREE.Vector3();

function resize() {
  const w = view.clientWidth, h = view.clientHeight;
  renderer.setSize(w, h, false);
  camera.aspect = w / Math.max(h, 1);
  camera.updateProjectionMatrix();
}

function render() {
  if (root) {
    // The camera follows the vessel: its offset from the vessel stays as the user left it.
    const target = new THREE.Vector3();
    root.getWorldPosition(target);
    camera.position.add(target.clone().sub(lastTarget));
    controls.target.copy(target);
    lastTarget.copy(target);
    controls.update();
  }
  renderer.render(scene, camera);
}

/// A grid in the plane below the vessels at the start and the axes at the origin, fixed in
/// space: they show which way is up and how far and fast the vessels go.
function addGuides(box, size) {
  const cell = Math.pow(10, Math.round(Math.log10(size / 4)));  // [m] a power of ten near a quarter of the scene
  const cells = 2 * Math.ceil(2 * size / cell);
  const grid = new THREE.GridHelper(cells * cell, cells, 0x4a5568, 0x2d3748);
  grid.position.set(box.getCenter(new THREE.Vector3()).x, box.min.y, box.getCenter(new THREE.Vector3()).z);
  grid.name = 'ground grid';
  grid.userData.guide = cell;
  const axes = new THREE.AxesHelper(size / 2);
  axes.name = 'axes';
  axes.userData.guide = size / 2;
  scene.add(grid, axes);
}

function decode(base64) {
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
  return bytes.buffer;
}

// ---- timeline -------------------------------------------------------------------------------
const scrub = $('scrub');
scrub.min = 0;
scrub.max = duration;
scrub.step = 'any';
for (const s of SPEEDS) {
  const o = document.createElement('option');
  o.value = s; o.textContent = s + '×';
  if (s === 1) o.selected = true;
  $('speed').appendChild(o);
}
$('speed').addEventListener('change', (e) => { speed = Number(e.target.value); });
$('play').addEventListener('click', () => {
  if (!playing && time >= data.endTime) time = start;
  playing = !playing;
  $('play').textContent = playing ? 'Pause' : 'Play';
});
scrub.addEventListener('input', () => { setTime(start + Number(scrub.value)); });
for (const ev of data.events) {
  const m = document.createElement('div');
  m.className = 'event';
  m.style.left = (100 * (ev.time - start) / duration) + '%';
  m.title = 't = ' + ev.time + ' s: ' + ev.text;
  m.addEventListener('click', () => setTime(ev.time));
  $('events').appendChild(m);
  // The label is the script line without its time, which the mark's place already gives.
  const label = document.createElement('div');
  label.className = 'event-label';
  label.style.left = m.style.left;
  label.title = m.title;
  label.textContent = ev.text.trim().split(/\s+/).slice(1).join(' ') || ev.text;
  label.addEventListener('click', () => setTime(ev.time));
  $('event-labels').appendChild(label);
}

/// Labels that would run into the one before go a row lower, and further down as needed.
function stackEventLabels() {
  const ends = [];  // [px] right end of the last label of each row
  const room = $('track').clientWidth;
  for (const label of $('event-labels').children) {
    // A label that would leave the track at its end reads leftwards from its mark.
    label.classList.remove('before');
    if (label.offsetLeft + label.offsetWidth > room) label.classList.add('before');
    const left = label.offsetLeft - (label.classList.contains('before') ? label.offsetWidth : 0);
    const right = left + label.offsetWidth + 4;
    let row = ends.findIndex((end) => end <= left);
    if (row < 0) row = ends.length < 2 ? ends.length : ends.indexOf(Math.min(...ends));
    ends[row] = right;
    label.style.top = (row * 12) + 'px';
  }
}

// ---- curves ---------------------------------------------------------------------------------
const panels = PANELS.map((p) => ({ ...p, cols: data.columns.filter((c) => p.test(c.name)) }))
  .filter((p) => p.cols.length);
const assigned = new Set();
for (const p of panels) p.cols = p.cols.filter((c) => !assigned.has(c) && assigned.add(c));
for (const p of panels) {
  const box = document.createElement('div');
  box.className = 'panel';
  const legend = p.cols.map((c, i) => `<span style="color:${COLOURS[i % COLOURS.length]}">■ ${esc(c.name)}</span>`).join(' ');
  box.innerHTML = `<div class="panel-title">${p.title} ${legend}</div>`;
  p.canvas = document.createElement('canvas');
  box.appendChild(p.canvas);
  $('charts').appendChild(box);
  const range = (cols) => {
    let lo = Infinity, hi = -Infinity;
    for (const c of cols) for (const v of c.v) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    const pad = hi - lo < 1e-12 ? Math.max(Math.abs(hi), 1) * 0.05 : 0;
    return [lo - pad, hi + pad];
  };
  const shared = range(p.cols);
  p.scales = p.cols.map((c) => (p.own ? range([c]) : shared));
  const drag = (e) => {
    const r = p.canvas.getBoundingClientRect();
    setTime(start + duration * Math.min(Math.max((e.clientX - r.left) / r.width, 0), 1));
  };
  p.canvas.addEventListener('pointerdown', (e) => { drag(e); p.canvas.setPointerCapture(e.pointerId); });
  p.canvas.addEventListener('pointermove', (e) => { if (e.buttons) drag(e); });
}

function drawPanels() {
  for (const p of panels) {
    const cv = p.canvas, dpr = window.devicePixelRatio || 1;
    const w = cv.clientWidth, h = cv.clientHeight;
    if (cv.width !== Math.round(w * dpr)) { cv.width = Math.round(w * dpr); cv.height = Math.round(h * dpr); }
    const g = cv.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const x = (t) => (t - start) / duration * w;
    const y = (v, [lo, hi]) => h - 4 - (v - lo) / (hi - lo) * (h - 8);
    if (!p.own) {
      p.ticks = niceTicks(p.scales[0][0], p.scales[0][1], 3);
      g.strokeStyle = '#e2e8f0';
      g.lineWidth = 1;
      for (const v of p.ticks) { const yv = y(v, p.scales[0]); g.beginPath(); g.moveTo(0, yv); g.lineTo(w, yv); g.stroke(); }
    }
    g.strokeStyle = '#d0d4dc';
    g.setLineDash([3, 3]);
    for (const ev of data.events) { g.beginPath(); g.moveTo(x(ev.time), 0); g.lineTo(x(ev.time), h); g.stroke(); }
    g.setLineDash([]);
    p.cols.forEach((c, i) => {
      g.strokeStyle = COLOURS[i % COLOURS.length];
      g.lineWidth = 1.5;
      g.beginPath();
      c.t.forEach((t, k) => (k ? g.lineTo(x(t), y(c.v[k], p.scales[i])) : g.moveTo(x(t), y(c.v[k], p.scales[i]))));
      g.stroke();
    });
    g.font = '10px sans-serif';
    if (!p.own) {
      // A shared scale: its ticks labelled, over grid lines under the curves.
      g.fillStyle = '#4a5568';
      for (const v of p.ticks) g.fillText(tickText(v), 4, Math.min(Math.max(y(v, p.scales[0]) + 3, 10), h - 2));
    } else {
      // Each curve on its own scale: its bottom and top values in its colour, side by side.
      let at = 4;
      p.cols.forEach((c, i) => {
        const [lo, hi] = p.scales[i];
        g.fillStyle = COLOURS[i % COLOURS.length];
        const top = tickText(hi), bottom = tickText(lo);
        g.fillText(top, at, 10);
        g.fillText(bottom, at, h - 2);
        at += Math.max(g.measureText(top).width, g.measureText(bottom).width) + 10;
      });
    }
    g.strokeStyle = '#e53e3e';
    g.lineWidth = 1.5;
    g.beginPath(); g.moveTo(x(time), 0); g.lineTo(x(time), h); g.stroke();
  }
}

/// The time axis under the curves: ticks and their simulation times, and the axis's name.
function drawTimeAxis() {
  const cv = $('time-axis'), dpr = window.devicePixelRatio || 1;
  const w = cv.clientWidth, h = cv.clientHeight;
  if (cv.width !== Math.round(w * dpr)) { cv.width = Math.round(w * dpr); cv.height = Math.round(h * dpr); }
  const g = cv.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  g.strokeStyle = '#718096';
  g.fillStyle = '#4a5568';
  g.font = '10px sans-serif';
  g.beginPath(); g.moveTo(0, 0.5); g.lineTo(w, 0.5); g.stroke();
  const name = 't [s]';
  const room = w - g.measureText(name).width - 8;
  for (const t of niceTicks(start, data.endTime, Math.max(2, Math.floor(w / 90)))) {
    const x = (t - start) / duration * w;
    g.beginPath(); g.moveTo(x, 0); g.lineTo(x, 5); g.stroke();
    const text = tickText(t), half = g.measureText(text).width / 2;
    if (x + half < room) g.fillText(text, Math.max(x - half, 0), 16);
  }
  g.fillText(name, room + 8, 16);
}

// ---- state at the cursor --------------------------------------------------------------------
function showState() {
  $('clock').textContent = 't = ' + time.toFixed(2) + ' s';
  scrub.value = time - start;
  const rows = [];
  for (const r of vesselRoots) {
    const p = r.position;
    rows.push([(vesselRoots.length > 1 ? r.name + ' ' : '') + 'position [m]', `${p.x.toFixed(3)}, ${p.y.toFixed(3)}, ${p.z.toFixed(3)}`]);
  }
  for (const c of data.columns) rows.push([c.name, (+valueAt(c, time).toPrecision(5)).toString()]);
  $('state').innerHTML = '<table>' + rows.map(([k, v]) => `<tr><th>${esc(k)}</th><td>${esc(v)}</td></tr>`).join('') + '</table>';
}

/// Moves everything to simulation time t.
function setTime(t) {
  time = Math.min(Math.max(t, start), data.endTime);
  // A run played to its end pauses its action (clampWhenFinished); paused, setTime would hold
  // the start pose for every later time.
  if (runAction) runAction.paused = false;
  if (mixer) mixer.setTime(time - start);
  scene.updateMatrixWorld(true);
  showState();
  drawPanels();
  render();
}

let last = null;
function tick(now) {
  if (playing && last !== null) {
    setTime(time + (now - last) / 1000 * speed);
    if (time >= data.endTime) { playing = false; $('play').textContent = 'Play'; }
  } else {
    render();
  }
  last = now;
  requestAnimationFrame(tick);
}

/// What a test (or a curious user at the console) may ask of the page.
window.replay = {
  ready: false,
  startTime: start,
  endTime: data.endTime,
  setTime,
  /// World matrices (column-major, as three.js keeps them) of every node of a mesh group of
  /// vessel `vessel` (the first by default), by group index.
  groupMatrices(vessel = 0) {
    const out = {};
    scene.traverse((o) => {
      if (o.userData && o.userData.group !== undefined && (o.userData.vessel || 0) === vessel) out[o.userData.group] = o.matrixWorld.toArray();
    });
    return out;
  },
  /// What gives the view, the curves and the timeline their scale: the 3D guides by name, the
  /// time axis's canvas, and the event marks' labels.
  guides() {
    const inView = [];
    scene.traverse((o) => { if (o.userData && o.userData.guide !== undefined) inView.push(o.name); });
    const labels = [...document.querySelectorAll('.event-label')].map((l) => l.textContent);
    return { inView, timeAxis: !!$('time-axis') && $('time-axis').width > 0, eventLabels: labels };
  },
  /// Titles of the curve panels drawn without a value on their scale.
  unlabelledPanels() {
    return panels.filter((p) => !(p.own ? p.cols.length : p.ticks && p.ticks.length >= 2)).map((p) => p.title);
  },
  /// Names of the vessels in the 3D view, each with the number of its meshes.
  vessels() {
    return vesselRoots.map((r) => { let meshes = 0; r.traverse((o) => { if (o.isMesh) ++meshes; }); return { name: r.name, meshes }; });
  },
  /// The 3D view as a grid of grey levels, `cols` by `rows`, for comparing two moments.
  viewLevels(cols, rows) {
    const c = document.createElement('canvas');
    c.width = cols; c.height = rows;
    const g = c.getContext('2d');
    g.drawImage(renderer.domElement, 0, 0, cols, rows);
    const px = g.getImageData(0, 0, cols, rows).data;
    const out = [];
    for (let i = 0; i < px.length; i += 4) out.push((px[i] + px[i + 1] + px[i + 2]) / 3);
    return out;
  },
};

window.addEventListener('resize', () => { resize(); drawPanels(); drawTimeAxis(); stackEventLabels(); render(); });

// ---- start ----------------------------------------------------------------------------------
new GLTFLoader().parse(decode(data.glb), '', (gltf) => {
  scene.add(gltf.scene);
  vesselRoots = [...gltf.scene.children];
  root = vesselRoots[0];
  // The run's animation comes after the mechanisms', which a class config could name alike.
  const clip = gltf.animations.filter((a) => a.name === data.runAnimation).pop();
  if (clip) {
    mixer = new THREE.AnimationMixer(gltf.scene);
    runAction = mixer.clipAction(clip);
    runAction.setLoop(THREE.LoopOnce, 1);
    runAction.clampWhenFinished = true;
    runAction.play();
  }
  // Frame the vessel as it is at the start, from the front, above and to the right.
  setTime(start);
  const box = new THREE.Box3().setFromObject(gltf.scene);
  const size = box.getSize(new THREE.Vector3()).length() || 1;
  addGuides(box, size);
  root.getWorldPosition(lastTarget);
  controls.target.copy(lastTarget);
  camera.position.copy(lastTarget).add(new THREE.Vector3(1.6, 1.2, 2.1).multiplyScalar(size));
  camera.near = size / 100;
  camera.far = size * 1000;
  resize();
  drawTimeAxis();
  stackEventLabels();
  setTime(start);
  window.replay.ready = true;
  requestAnimationFrame(tick);
}, (err) => { console.error('cannot read the vessel\'s glTF:', err); });

