// The replay page in headless Chromium, opened from file:// in a folder of its own with the
// network cut: node replay_test.mjs PAGE POSES SCREENSHOT FLEET
//   - it loads without a console error and makes no request but for the page itself;
//   - scrubbed to each time of POSES (the host's own poses, from host_poses), every group's node
//     has the host's transform;
//   - the 3D view at the end shows the vessel where the start showed background: the
//     unfolded arrays (replay-start.png and replay-end.png are the two pictures); the page
//     weighs under 2 MB; SCREENSHOT is the page mid-run, for the README;
//   - the 3D view has a ground grid and axes, the curves a time axis and a scale in every
//     panel, and every event mark a label;
//   - FLEET, the page of a flight of two probes, shows both, each with meshes of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fail, launch } from './browser.mjs';

const [pageFile, posesFile, screenshot, fleetFile] = process.argv.slice(2);
const MAX_PAGE_BYTES = 2 * 1024 * 1024;
const ROTATION_TOLERANCE = 1e-5;  // matrix elements: float32 keys
const POSITION_TOLERANCE = 1e-5;  // [m]

const poses = JSON.parse(fs.readFileSync(posesFile, 'utf8'));
const browser = await launch();
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vh-replay-'));
const page = path.join(folder, 'replay.html');
fs.copyFileSync(pageFile, page);
const fleetPage = path.join(folder, 'fleet.html');
fs.copyFileSync(fleetFile, fleetPage);
const url = 'file://' + page;
const problems = [];
const bytes = fs.statSync(page).size;
console.log(`page: ${(bytes / 1048576).toFixed(2)} MB`);
if (bytes >= MAX_PAGE_BYTES) problems.push(`the page weighs ${bytes} bytes, not under 2 MB`);
try {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1280, height: 860 });
  await tab.setOfflineMode(true);
  await tab.setRequestInterception(true);
  tab.on('request', (r) => {
    const u = r.url();
    if (u === url || u === 'file://' + fleetPage || u.startsWith('data:') || u.startsWith('blob:')) return r.continue();
    problems.push(`requested ${u}`);
    r.abort();
  });
  tab.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  tab.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await tab.goto(url);
  await tab.waitForFunction('window.replay && window.replay.ready', { timeout: 30000 });

  const guides = await tab.evaluate(() => ({ ...window.replay.guides(), marks: document.querySelectorAll('.event').length }));
  console.log(`guides: ${guides.inView.join(', ')}; time axis ${guides.timeAxis}; event labels ${guides.eventLabels.join(' | ')}`);
  for (const name of ['ground grid', 'axes'])
    if (!guides.inView.includes(name)) problems.push(`the 3D view has no ${name}`);
  if (!guides.timeAxis) problems.push('no time axis under the curves');
  if (!guides.marks || guides.eventLabels.length !== guides.marks || guides.eventLabels.some((l) => !l.trim()))
    problems.push(`${guides.marks} event marks but labels ${JSON.stringify(guides.eventLabels)}`);
  const unlabelled = await tab.evaluate(() => window.replay.unlabelledPanels());
  if (unlabelled.length) problems.push(`panels without a scale: ${unlabelled.join(', ')}`);

  let worstR = 0, worstT = 0, checked = 0;
  for (const pose of poses) {
    const got = await tab.evaluate((t) => { window.replay.setTime(t); return window.replay.groupMatrices(); }, pose.time);
    for (const [group, m] of Object.entries(pose.groups)) {
      const e = got[group];
      if (!e) { problems.push(`no node for group ${group}`); continue; }
      // host: rows of [R | t]; three.js: column-major 4x4.
      for (let r = 0; r < 3; ++r) {
        for (let c = 0; c < 3; ++c) worstR = Math.max(worstR, Math.abs(e[c * 4 + r] - m[r * 4 + c]));
        worstT = Math.max(worstT, Math.abs(e[12 + r] - m[r * 4 + 3]));
      }
      ++checked;
    }
  }
  console.log(`${checked} group poses at ${poses.length} times: worst rotation element ${worstR.toExponential(2)}, worst position ${worstT.toExponential(2)} m`);
  if (!checked) problems.push('no pose checked');
  if (worstR > ROTATION_TOLERANCE) problems.push(`rotation off by ${worstR}`);
  if (worstT > POSITION_TOLERANCE) problems.push(`position off by ${worstT} m`);

  const COLS = 64, ROWS = 48;
  const levels = async (t) => tab.evaluate((t, c, r) => { window.replay.setTime(t); return window.replay.viewLevels(c, r); }, t, COLS, ROWS);
  const { startTime, endTime } = await tab.evaluate(() => ({ startTime: window.replay.startTime, endTime: window.replay.endTime }));
  const a = await levels(startTime);
  await tab.screenshot({ path: 'replay-start.png' });
  const b = await levels(endTime);
  await tab.screenshot({ path: 'replay-end.png' });
  // The corner shows the background; the arrays unfold into cells that were background.
  const background = a[0];
  let unfolded = 0;
  for (let i = 0; i < a.length; ++i)
    if (Math.abs(a[i] - background) < 4 && Math.abs(b[i] - background) > 24) ++unfolded;
  console.log(`${unfolded} of ${a.length} cells of the view show the vessel at the end and background at the start`);
  if (unfolded < a.length / 100) problems.push('the view at the end hardly differs from the start');

  await tab.evaluate((t) => window.replay.setTime(t), startTime + 0.55 * (endTime - startTime));
  await tab.screenshot({ path: screenshot });

  await tab.goto('file://' + fleetPage);
  await tab.waitForFunction('window.replay && window.replay.ready', { timeout: 30000 });
  const fleet = await tab.evaluate(() => window.replay.vessels());
  console.log(`fleet page: ${fleet.map((v) => `${v.name} with ${v.meshes} meshes`).join(', ')}`);
  if (fleet.length !== 2 || fleet.some((v) => !v.meshes)) problems.push(`the fleet page shows ${JSON.stringify(fleet)}, not two vessels with meshes`);
  const firstGroups = await tab.evaluate(() => window.replay.groupMatrices(0));
  const secondGroups = await tab.evaluate(() => window.replay.groupMatrices(1));
  const apart = Object.keys(firstGroups).filter((g) => secondGroups[g] && Math.abs(secondGroups[g][12] - firstGroups[g][12]) > 5);
  if (!apart.length) problems.push('the two vessels of the fleet page stand in one place');
  await tab.screenshot({ path: 'replay-fleet.png' });
} finally {
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
if (problems.length) fail(problems.join('\n'));
console.log('replay page: loads offline, poses match the host, the arrays unfold');
