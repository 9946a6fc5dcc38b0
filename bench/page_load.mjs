// The replay page's weight and opening time in headless Chromium, against an empty page opened
// the same way in the same run: node bench/page_load.mjs PAGE [RUNS]
// Prints one table row and a JSON line. "Open" is navigation start to the page's own ready flag
// (glTF parsed, first frame drawn); the empty page's is navigation start to its load event.
// Each run is a fresh tab of one browser; the median of RUNS (default 7) is taken.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../tests/browser/browser.mjs';

const [pageFile, runsArg] = process.argv.slice(2);
if (!pageFile) {
  console.error('usage: node bench/page_load.mjs PAGE [RUNS]');
  process.exit(2);
}
const runs = Number(runsArg || 7);
const LIMIT_BYTES = 2 * 1024 * 1024;
const LIMIT_MS = 2000;

const browser = await launch();
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vh-page-load-'));
const page = path.join(folder, 'replay.html');
const empty = path.join(folder, 'empty.html');
fs.copyFileSync(pageFile, page);
fs.writeFileSync(empty, '<!DOCTYPE html><html><head><meta charset="utf-8"><title>empty</title></head><body></body></html>\n');
const bytes = fs.statSync(page).size;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function openMs(file, ready) {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1280, height: 860 });
  await tab.goto('file://' + file);
  if (ready) await tab.waitForFunction(ready, { timeout: 30000 });
  const ms = await tab.evaluate((ready) => (ready ? performance.now() : performance.timing.loadEventEnd - performance.timing.navigationStart), ready);
  await tab.close();
  return ms;
}
const emptyMs = [], pageMs = [];
// Interleaved, so that a slow moment of the machine weighs on both alike.
for (let i = 0; i < runs; ++i) {
  emptyMs.push(await openMs(empty, null));
  pageMs.push(await openMs(page, 'window.replay && window.replay.ready'));
}
await browser.close();
fs.rmSync(folder, { recursive: true, force: true });

const e = median(emptyMs), p = median(pageMs);
const ratio = p / Math.max(e, 1);
const pass = bytes < LIMIT_BYTES && p < LIMIT_MS;
console.log(`| replay page open / empty page open, headless Chromium | ${ratio.toFixed(3)} | page < 2 MB, open < 2 s | ${pass ? 'pass' : 'FAIL'} | ${p.toFixed(0)} ms vs ${e.toFixed(0)} ms, ${(bytes / 1048576).toFixed(2)} MB, median of ${runs} |`);
console.log(JSON.stringify({ name: 'replay_page_open_ratio', ratio, page_ms: p, empty_ms: e, page_bytes: bytes, runs, pass }));
process.exit(pass ? 0 : 1);
