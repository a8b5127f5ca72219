// Starts Debian's Chromium, headless, through playwright-core: never a browser of playwright's own.
// The program is KALO_CHROMIUM or `chromium` on PATH. Playwright gives every launch a new, empty
// profile folder (its --user-data-dir) and removes it on close.
import fs from 'node:fs';
import path from 'node:path';

let playwright;
try {
  playwright = await import('playwright-core');
} catch (err) {
  throw new Error(`playwright-core is not installed: run "npm ci" in tests/browser (scripts/test does): ` +
      err.message);
}

function findOnPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    if (!folder) continue;
    const file = path.join(folder, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // Not in this folder.
    }
  }
  return '';
}

export function chromiumPath() {
  const file = process.env.KALO_CHROMIUM || findOnPath('chromium');
  if (!file) throw new Error('chromium is not installed (scripts/test installs it) and KALO_CHROMIUM is not set');
  return file;
}

export async function launchBrowser() {
  const args = [
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return playwright.chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Leaves --no-sandbox to the line above: playwright would otherwise add it for everyone.
    chromiumSandbox: true,
    args,
    timeout: 60000,
  });
}
