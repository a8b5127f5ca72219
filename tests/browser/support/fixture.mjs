// The fixture of a browser test file: before its tests a Site (data root and lighttpd) and a headless
// Chromium; after them both are stopped, also when a test failed. Each test gets fresh browser
// contexts (one per signed-in person), has every page error counted as a failure, and leaves a
// screenshot of each page it opened when it fails.
import {after, before, it} from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import {launchBrowser} from './chromium.mjs';
import {BUILD_DIR, Site} from './site.mjs';

export const ADMIN = {name: 'admin', password: 'admin-Secret-1', admin: true};
export const ALICE = {name: 'alice', password: 'alice-Secret-2', admin: false};
export const BOB = {name: 'bob', password: 'bob-Secret-3', admin: false};

export const SCREENSHOT_DIR = process.env.KALO_SCREENSHOT_DIR || path.join(BUILD_DIR, 'screenshots');
// Files the page saved, kept for a look after the run.
export const DOWNLOAD_DIR = path.join(BUILD_DIR, 'browser-downloads');
const TEST_TIMEOUT_MS = 90000;
const ACTION_TIMEOUT_MS = 15000;

// setup(site) runs once the server is up, to add connections and fake servers.
export function useSite({users, setup = async () => {}}) {
  const env = {site: null, browser: null, failed: false};
  let contexts = [];
  let pages = [];
  let pageErrors = [];

  before(async () => {
    env.site = await Site.start({users});
    await setup(env.site);
    env.browser = await launchBrowser();
  });

  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.site) await env.site.stop({keep: env.failed});
  });

  // A page in a context of its own, so every person has their own cookie.
  env.newPage = async (viewport = {width: 1280, height: 800}) => {
    const context = await env.browser.newContext({baseURL: env.site.url, viewport, acceptDownloads: true});
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    contexts.push(context);
    const page = await context.newPage();
    pages.push(page);
    page.on('pageerror', (err) => pageErrors.push(`page error: ${err.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') pageErrors.push(`console error: ${message.text()}`);
    });
    return page;
  };

  env.screenshot = async (page, name) => {
    fs.mkdirSync(SCREENSHOT_DIR, {recursive: true});
    const file = path.join(SCREENSHOT_DIR, `${name}.png`);
    await page.screenshot({path: file, fullPage: true});
    return file;
  };

  // it() with the fixture's bookkeeping around fn(env).
  env.test = (name, fn) => it(name, {timeout: TEST_TIMEOUT_MS}, async () => {
    contexts = [];
    pages = [];
    pageErrors = [];
    const slug = name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '');
    // Pictures of an earlier failure of this test would mislead.
    if (fs.existsSync(SCREENSHOT_DIR)) {
      for (const file of fs.readdirSync(SCREENSHOT_DIR)) {
        if (file.startsWith(`failed-${slug}-`)) fs.rmSync(path.join(SCREENSHOT_DIR, file), {force: true});
      }
    }
    try {
      await fn(env);
      if (pageErrors.length > 0) throw new Error(`the page reported errors:\n${pageErrors.join('\n')}`);
    } catch (err) {
      env.failed = true;
      for (const [index, page] of pages.entries()) {
        await env.screenshot(page, `failed-${slug}-${index + 1}`).catch(() => {});
      }
      throw err;
    } finally {
      for (const context of contexts) await context.close().catch(() => {});
    }
  });

  return env;
}
