// Starts Debian's Chromium headless for the browser tests, or skips the test (exit 77, which
// CTest reports as skipped) with a message saying why it could not start.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const SKIP = 77;

export function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

export function fail(why) {
  console.error(`FAILED: ${why}`);
  process.exit(1);
}

/// The browser binary: $CHROMIUM when set, else chromium on PATH.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  return null;
}

/// A fresh headless Chromium; skips the test when puppeteer-core or Chromium cannot start.
export async function launch() {
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch (e) {
    skip(`puppeteer-core is not installed (run 'npm ci' in the source tree): ${e.message}`);
  }
  const executablePath = chromiumPath();
  if (!executablePath) skip("no chromium on PATH and CHROMIUM not set (Debian: apt-get install chromium)");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vh-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    // WebGL without a GPU: Chromium's software renderer, which it only offers when asked.
    '--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath, args, headless: true, pipe: true });
  } catch (e) {
    skip(`${executablePath} did not start: ${e.message.split('\n')[0]}`);
  }
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return browser;
}
