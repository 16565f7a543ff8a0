// The web UI's numbers against a running app, printed as one JSON line:
// - firstPageGzipBytes: the JavaScript and CSS the first page ("/", signed in) loads, each file gzipped;
// - chatListDrawnMs: from navigation start to the chat list on screen (median and worst of several loads);
// - streamEventP95Ms: main-thread script work per chat_stream event (the handler and the update it causes),
//   95th percentile over the last quarter of a long streamed reply.
// usage: node ui_numbers.mjs <url> <email> <password> <prompt> <final-words> [navigations]
import { writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { launch } from '../tests/lib/harness.mjs';
import { lastReply, sendInNewChat, signIn } from '../tests/lib/pages.mjs';

const [url, email, password, prompt, finalWords, navigations = '15'] = process.argv.slice(2);

// Times each chat_stream frame from the socket's handler to the end of the microtasks it queued, where the
// page's update runs.
function instrumentSocket() {
  const durations = [];
  window.__streamWork = durations;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    set onmessage(handler) {
      super.onmessage = (event) => {
        const stream = typeof event.data === 'string' && event.data.includes('"type":"chat_stream"');
        if (typeof event.data === 'string' && event.data.includes('"type":"chat_complete"')) window.__streamDone = true;
        const start = performance.now();
        handler.call(this, event);
        if (stream) queueMicrotask(() => queueMicrotask(() => durations.push(performance.now() - start)));
      };
    }
  };
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : null;
}

const session = await launch();
const report = {};
try {
  const page = session.context.pages()[0] ?? (await session.context.newPage());
  await signIn(page, url, email, password);

  // First page: a fresh tab without cached files.
  const first = await session.context.newPage();
  const client = await first.context().newCDPSession(first);
  await client.send('Network.setCacheDisabled', { cacheDisabled: true });
  const assets = [];
  first.on('response', async (response) => {
    const type = response.request().resourceType();
    if (type === 'script' || type === 'stylesheet') assets.push(response.body().then((b) => gzipSync(b).length));
  });
  await first.goto(url);
  await first.locator('[data-testid="chat-list"]').waitFor({ state: 'attached' });
  await first.waitForLoadState('networkidle');
  const sizes = await Promise.all(assets);
  report.firstPageFiles = sizes.length;
  report.firstPageGzipBytes = sizes.reduce((a, b) => a + b, 0);
  await first.close();

  // Navigation to the chat list drawn, server and files warm.
  const drawn = [];
  for (let i = 0; i < Number(navigations); i++) {
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName('vexo:chat-list-drawn').length > 0);
    drawn.push(await page.evaluate(() => performance.getEntriesByName('vexo:chat-list-drawn')[0].startTime));
  }
  report.chatListDrawnMs = { median: percentile(drawn, 50), worst: Math.max(...drawn) };

  // A long streamed reply.
  await page.addInitScript(instrumentSocket);
  await page.goto(url);
  await page.locator('[data-connection="online"]').waitFor();
  // VEXO_UI_PROFILE names a file for a CPU profile of the page while it streams (for chrome's profiler).
  const profiler = process.env.VEXO_UI_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.start');
  }
  await sendInNewChat(page, prompt);
  // Polled rarely and without reading the page, so that the harness keeps off the main thread meanwhile.
  await page.waitForFunction(() => window.__streamDone === true, null, { polling: 1000, timeout: 300000 });
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
    writeFileSync(process.env.VEXO_UI_PROFILE, JSON.stringify(profile));
  }
  await lastReply(page).getByText(finalWords).waitFor();
  const work = await page.evaluate(() => window.__streamWork);
  const tail = work.slice(Math.floor(work.length * 0.75));
  report.streamEvents = work.length;
  report.streamEventP95Ms = percentile(tail, 95);
  report.streamEventMaxMs = Math.max(...tail);
  report.ok = true;
} catch (error) {
  report.ok = false;
  report.error = String(error?.stack ?? error);
}
await session.close();
console.log(JSON.stringify(report));
process.exit(report.ok ? 0 : 1);
