// Runs one browser flow against a running app: `node <flow>.mjs <url> <screenshot-dir> [flow arguments...]`.
// Starts Debian's chromium headless with a fresh profile and no background networking, runs the flow, saves
// a screenshot of the last page, and prints one JSON line: {"ok": true, ...what the flow reports} or
// {"ok": false, "error", "step"}. The exit code is 0 when the flow passed.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const TIMEOUT_MS = 30000;

export function chromiumArgs() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync'
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// Waits until fn(arg), run in the page, returns something truthy, and returns that. The page's policy refuses
// evaluating strings, which Playwright's own waitForFunction does; a plain evaluate is allowed.
export async function waitInPage(page, fn, arg, timeout = TIMEOUT_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`waitInPage: no result within ${timeout} ms: ${fn}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Launches chromium with a fresh profile; the returned close() also removes the profile.
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'vexo-chromium-'));
  // The fresh profile reaches chromium as its --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VEXO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs(),
    timeout: TIMEOUT_MS,
    viewport: { width: 1100, height: 760 }
  });
  context.setDefaultTimeout(TIMEOUT_MS);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    }
  };
}

// flow(ctx) gets {url, args, context, page, step(name), report}; what it puts into report is printed.
export async function runFlow(name, flow) {
  const [url, shotDir, ...args] = process.argv.slice(2);
  if (!url || !shotDir) {
    console.error(`usage: node ${name}.mjs <url> <screenshot-dir> [arguments...]`);
    process.exit(2);
  }
  const report = { pageErrors: [] };
  let current = 'launch';
  let session;
  let page;
  let ok = false;
  try {
    session = await launch();
    page = session.context.pages()[0] ?? (await session.context.newPage());
    page.on('pageerror', (error) => report.pageErrors.push(String(error)));
    await flow({ url, args, context: session.context, page, step: (s) => (current = s), report });
    ok = true;
  } catch (error) {
    report.error = String(error?.stack ?? error);
    report.step = current;
  }
  if (page) {
    try {
      mkdirSync(shotDir, { recursive: true });
      await page.screenshot({ path: join(shotDir, `${name}.png`), fullPage: true });
    } catch (error) {
      report.screenshotError = String(error);
    }
  }
  await session?.close();
  console.log(JSON.stringify({ ok, ...report }));
  process.exit(ok ? 0 : 1);
}
