// The web UI's numbers against a running app, printed as one JSON line:
// - firstPageGzipBytes: the JavaScript and CSS the first page ("/", signed in) loads, each file gzipped;
// - chatListDrawnMs: from navigation start to the chat list on screen (median and worst of several loads);
// - streamEventP95Ms: main-thread script work per chat_stream event (the handler and the update it causes,
//   also when the page batches it into the next animation frame), 95th percentile over the last quarter of a
//   long streamed reply; streamEventWithDrawingP95Ms adds the frame's style, layout and paint.
// usage: node ui_numbers.mjs <url> <email> <password> <prompt> <final-words> [navigations]
import { writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { launch } from '../tests/lib/harness.mjs';
import { lastReply, sendInNewChat, signIn } from '../tests/lib/pages.mjs';

const [url, email, password, prompt, finalWords, navigations = '15'] = process.argv.slice(2);

// Times the main-thread work of each chat_stream frame: the socket's handler with the microtasks it queued,
// and the animation frame that draws it: the script of its animation-frame callbacks (with their microtasks,
// where a batched update runs) and its whole work, from the first callback to the end of its rendering
// (style, layout, paint: a message posted from that callback arrives once the frame is done). A page that
// draws in animation frames and one that draws at once are measured alike; a frame's work is counted whole
// for every event it draws.
function instrumentPage() {
  const events = [];
  const frames = [];
  window.__streamEvents = events;
  window.__frames = frames;
  const channel = new MessageChannel();
  let frame = null;
  channel.port1.onmessage = () => {
    frame.work = performance.now() - frame.start;
    frames.push(frame);
    frame = null;
  };
  const afterMicrotasks = (start, done) => queueMicrotask(() => queueMicrotask(() => done(performance.now() - start)));
  const nativeFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    nativeFrame((time) => {
      if (frame === null) {
        frame = { start: performance.now(), script: 0, work: 0 };
        channel.port2.postMessage(0);
      }
      const current = frame;
      const start = performance.now();
      callback(time);
      afterMicrotasks(start, (ms) => (current.script += ms));
    });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    set onmessage(handler) {
      super.onmessage = (event) => {
        const stream = typeof event.data === 'string' && event.data.includes('"type":"chat_stream"');
        if (typeof event.data === 'string' && event.data.includes('"type":"chat_complete"')) window.__streamDone = true;
        const start = performance.now();
        handler.call(this, event);
        if (!stream) return;
        afterMicrotasks(start, (ms) => {
          events.push({ at: start, work: ms });
          // Makes sure the frame after the event is measured even when the page asks for none.
          window.requestAnimationFrame(() => {});
        });
      };
    }
  };
}

// Per event: the script it causes (its handler and the first frame after it) and, with the frame's
// rendering, the whole main-thread work.
function workPerEvent(events, frames) {
  return events.map((event) => {
    const frame = frames.find((f) => f.start >= event.at) ?? { script: 0, work: 0 };
    return { script: event.work + frame.script, whole: event.work + frame.work };
  });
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
  await page.addInitScript(instrumentPage);
  await page.goto(url);
  await page.locator('[data-connection="online"]').waitFor();
  // VEXO_UI_PROFILE names a file for a CPU profile of the page while it streams (for chrome's profiler).
  const profiler = process.env.VEXO_UI_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.start');
  }
  // VEXO_UI_TRACE names a file for a timeline trace of the stream (script, style, layout and paint).
  const tracer = process.env.VEXO_UI_TRACE ? await page.context().newCDPSession(page) : null;
  const traceEvents = [];
  if (tracer) {
    tracer.on('Tracing.dataCollected', ({ value }) => traceEvents.push(...value));
    await tracer.send('Tracing.start', {
      categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing',
      transferMode: 'ReportEvents'
    });
  }
  await sendInNewChat(page, prompt);
  // Polled rarely and without reading the page, so that the harness keeps off the main thread meanwhile.
  await page.waitForFunction(() => window.__streamDone === true, null, { polling: 1000, timeout: 300000 });
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
    writeFileSync(process.env.VEXO_UI_PROFILE, JSON.stringify(profile));
  }
  if (tracer) {
    const complete = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve));
    await tracer.send('Tracing.end');
    await complete;
    writeFileSync(process.env.VEXO_UI_TRACE, JSON.stringify({ traceEvents }));
  }
  await lastReply(page).getByText(finalWords).waitFor();
  const { events, frames } = await page.evaluate(() => ({ events: window.__streamEvents, frames: window.__frames }));
  const work = workPerEvent(events, frames);
  const tail = work.slice(Math.floor(work.length * 0.75));
  report.streamEvents = work.length;
  report.streamEventP95Ms = percentile(tail.map((w) => w.script), 95);
  report.streamEventMaxMs = Math.max(...tail.map((w) => w.script));
  report.streamEventWithDrawingP95Ms = percentile(tail.map((w) => w.whole), 95);
  report.ok = true;
} catch (error) {
  report.ok = false;
  report.error = String(error?.stack ?? error);
}
await session.close();
console.log(JSON.stringify(report));
process.exit(report.ok ? 0 : 1);
