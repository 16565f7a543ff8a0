// The web UI's numbers against a running app, printed as one JSON line:
// - firstPageGzipBytes: the JavaScript and CSS the first page ("/", signed in) loads, each file gzipped;
// - chatListDrawnMs: from navigation start to the chat list on screen (median and worst of several loads);
// - for the same long reply streamed twice, paced as a model writes it and at full speed ("paced",
//   "fullSpeed"):
//   - streamEventP95Ms: main-thread script work per chat_stream event (the handler and the update it causes,
//     also when the page batches it into the next animation frame), 95th percentile over the last quarter of
//     the reply; streamEventWithDrawingP95Ms adds the frame's style, layout and paint;
//   - during / after: the page's main thread while the reply streams (from sending to its chat_complete) and
//     after it (until its code is highlighted and the page has been quiet for a second): busyMs, the time
//     spent in tasks, and longestTaskMs, the longest single task, from a trace of the browser's tasks.
// usage: node ui_numbers.mjs <url> <email> <password> <paced-prompt> <full-speed-prompt> <final-words> [navigations]
import { writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { launch } from '../tests/lib/harness.mjs';
import { sendInNewChat, signIn } from '../tests/lib/pages.mjs';

const [url, email, password, pacedPrompt, fastPrompt, finalWords, navigations = '15'] = process.argv.slice(2);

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
        if (typeof event.data === 'string' && event.data.includes('"type":"chat_complete"') && !window.__streamDone) {
          window.__streamDone = true;
          performance.mark('vexo:reply-done');
        }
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

// Waits until the condition holds in the page, asking every intervalMs. The page's policy forbids the string
// evaluation that the driver's own waiting uses, so the harness asks, each time as a script of its own.
async function until(page, condition, intervalMs, argument = null, timeoutMs = 300000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await page.evaluate(condition, argument))) {
    if (Date.now() > deadline) throw new Error(`not so after ${timeoutMs} ms: ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// The renderer's top-level tasks on the page's main thread between two of its marks, from a trace of the
// "toplevel" category: the time spent in them and the longest one, in ms.
function mainThreadTasks(events, fromMark, toMark) {
  const from = events.find((e) => e.name === fromMark);
  const to = events.find((e) => e.name === toMark && e.pid === from?.pid);
  if (!from || !to) return null;
  const main = events.find((e) => e.name === 'thread_name' && e.pid === from.pid && e.args?.name === 'CrRendererMain');
  const tasks = events
    .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && e.pid === from.pid && e.tid === main?.tid)
    .filter((e) => e.ts + e.dur > from.ts && e.ts < to.ts)
    .sort((a, b) => a.ts - b.ts);
  let busy = 0;
  let longest = 0;
  let end = -Infinity;
  for (const task of tasks) {
    if (task.ts + task.dur <= end) continue; // nested in the one before
    busy += task.dur;
    longest = Math.max(longest, task.dur);
    end = task.ts + task.dur;
  }
  return { busyMs: busy / 1000, longestTaskMs: longest / 1000, spanMs: (to.ts - from.ts) / 1000 };
}

// Streams one long reply in a new chat and measures the page's main thread during and after it.
async function measureReply(page, prompt, name) {
  await page.goto(url);
  await page.locator('[data-connection="online"]').waitFor();
  // VEXO_UI_PROFILE names a file for a CPU profile of the page while it streams (for chrome's profiler), one per
  // reply ("<file>.paced", "<file>.full-speed").
  const profiler = process.env.VEXO_UI_PROFILE ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.start');
  }
  // The tasks are always traced; VEXO_UI_TRACE names a file for a whole timeline trace (script, style, layout
  // and paint), one per reply likewise.
  const tracer = await page.context().newCDPSession(page);
  const traceEvents = [];
  tracer.on('Tracing.dataCollected', ({ value }) => traceEvents.push(...value));
  const timeline = process.env.VEXO_UI_TRACE ? ',devtools.timeline,disabled-by-default-devtools.timeline' : '';
  await tracer.send('Tracing.start', { categories: `toplevel,blink.user_timing${timeline}`, transferMode: 'ReportEvents' });
  await page.evaluate(() => performance.mark('vexo:reply-sent'));
  await sendInNewChat(page, prompt);
  // Polled rarely and without reading the page, so that the harness keeps off the main thread meanwhile.
  await until(page, () => window.__streamDone === true, 1000);
  // After the reply: until its last words are drawn and every code block is highlighted, then a quiet second for
  // what idle time brings. Asked cheaply: a text search of the driver's over the whole reply would itself be the
  // longest task of the page.
  await until(
    page,
    ([words]) => {
      const reply = [...document.querySelectorAll('article[aria-label="Assistant"]')].pop();
      if (!reply || !(reply.textContent ?? '').includes(words)) return false;
      return reply.querySelectorAll('pre > code').length === reply.querySelectorAll('pre > code.hljs').length;
    },
    1000,
    [finalWords]
  );
  await page.waitForTimeout(1000);
  await page.evaluate(() => performance.mark('vexo:after-reply'));
  if (profiler) {
    const { profile } = await profiler.send('Profiler.stop');
    writeFileSync(`${process.env.VEXO_UI_PROFILE}.${name}`, JSON.stringify(profile));
  }
  const complete = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve));
  await tracer.send('Tracing.end');
  await complete;
  if (process.env.VEXO_UI_TRACE) writeFileSync(`${process.env.VEXO_UI_TRACE}.${name}`, JSON.stringify({ traceEvents }));

  const { events, frames } = await page.evaluate(() => ({ events: window.__streamEvents, frames: window.__frames }));
  const work = workPerEvent(events, frames);
  const tail = work.slice(Math.floor(work.length * 0.75));
  return {
    streamEvents: work.length,
    streamEventP95Ms: percentile(tail.map((w) => w.script), 95),
    streamEventMaxMs: Math.max(...tail.map((w) => w.script)),
    streamEventWithDrawingP95Ms: percentile(tail.map((w) => w.whole), 95),
    during: mainThreadTasks(traceEvents, 'vexo:reply-sent', 'vexo:reply-done'),
    after: mainThreadTasks(traceEvents, 'vexo:reply-done', 'vexo:after-reply')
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
    await until(page, () => performance.getEntriesByName('vexo:chat-list-drawn').length > 0, 20);
    drawn.push(await page.evaluate(() => performance.getEntriesByName('vexo:chat-list-drawn')[0].startTime));
  }
  report.chatListDrawnMs = { median: percentile(drawn, 50), worst: Math.max(...drawn) };

  // The long reply, paced and at full speed.
  await page.addInitScript(instrumentPage);
  report.paced = await measureReply(page, pacedPrompt, 'paced');
  report.fullSpeed = await measureReply(page, fastPrompt, 'full-speed');
  report.ok = true;
} catch (error) {
  report.ok = false;
  report.error = String(error?.stack ?? error);
}
await session.close();
console.log(JSON.stringify(report));
process.exit(report.ok ? 0 : 1);
