// Runs that end although the page missed their end. (1) The server stops during a reply and starts again: once
// the page has reconnected it asks whether the chat still runs, clears it on "idle" and takes a message at
// once. (2) The hub drops events for the connection (among them the run's chat_complete) and says so with
// events_lost: the page asks again and shows the stored reply.
// usage: node run_recovery.mjs <url> <screenshot-dir> <email> <password> <scratch-dir>
// The flow writes <scratch-dir>/restart-now once a reply streams (the test then restarts the app) and
// <scratch-dir>/lost-release once the second reply streams (the test then lets it end).
// The page's socket passes through a route here that hands frames on both ways, so that the flow can see them
// and, for (2), hold back what the hub would have dropped.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { composer, lastReply, messageText, sendInNewChat, signIn, threadMessages } from './lib/pages.mjs';

await runFlow('run_recovery', async ({ url, args, page, step, report }) => {
  const [email, password, scratch] = args;
  const fromPage = [];
  const toPage = [];
  // (2): the chat whose chat_complete the hub "drops".
  const lost = { session: null, dropped: false, injected: false };

  await page.routeWebSocket(/\/ws$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      try {
        fromPage.push(JSON.parse(message));
      } catch {
        // not a frame of ours
      }
      server.send(message);
    });
    // After the dropped chat_complete the flow asks the server itself until the run has left its registry, so
    // that the page's own question afterwards has one possible answer. Those answers are the flow's own.
    let probing = false;
    server.onMessage((message) => {
      let frame = null;
      try {
        frame = JSON.parse(message);
      } catch {
        // handed on as it is
      }
      if (probing && frame?.type === 'stream_status' && frame.data?.session_id === lost.session) {
        if (frame.data.status === 'running') {
          server.send(JSON.stringify({ type: 'check_stream', data: { session_id: lost.session } }));
          return;
        }
        probing = false;
        lost.injected = true;
        ws.send(JSON.stringify({ type: 'events_lost', data: { count: 1 } }));
        return;
      }
      if (frame?.type === 'chat_complete' && lost.session && frame.data?.session_id === lost.session && !lost.dropped) {
        lost.dropped = true;
        probing = true;
        server.send(JSON.stringify({ type: 'check_stream', data: { session_id: lost.session } }));
        return;
      }
      if (frame) toPage.push(frame);
      ws.send(message);
    });
  });

  const checks = (session) => fromPage.filter((f) => f.type === 'check_stream' && f.data?.session_id === session).length;
  const idleAnswers = (session) =>
    toPage.filter((f) => f.type === 'stream_status' && f.data?.session_id === session && f.data?.status === 'idle').length;

  step('sign in');
  await signIn(page, url, email, password);

  step('a reply streams when the server stops');
  const restarted = await sendInNewChat(page, 'Start something long marker-restart');
  report.restartSession = restarted;
  await lastReply(page).getByText('Half an answer').waitFor();
  writeFileSync(join(scratch, 'restart-now'), '');
  await page.locator('[data-connection="offline"], [data-connection="connecting"]').first().waitFor({ timeout: 60000 });

  step('reconnected, the chat is no longer running');
  await page.locator('[data-connection="online"]').waitFor({ timeout: 120000 });
  await page.locator('.scroll[data-running="false"]').waitFor({ state: 'attached' });
  report.restartChecks = checks(restarted);
  report.restartIdleAnswers = idleAnswers(restarted);
  await page.getByRole('button', { name: 'Send' }).waitFor();

  step('the composer takes a message at once');
  await composer(page).fill('And now something short marker-after');
  await composer(page).press('Enter');
  await lastReply(page).getByText('Back again.').waitFor({ timeout: 60000 });
  report.afterRestart = await threadMessages(page);

  step('events are lost at the end of a reply');
  lost.session = await sendInNewChat(page, 'Tell me everything marker-lost');
  report.lostSession = lost.session;
  await lastReply(page).getByText('The first half').waitFor();
  writeFileSync(join(scratch, 'lost-release'), '');
  await page.locator('.scroll[data-running="false"][data-loading="false"]').waitFor({ state: 'attached', timeout: 60000 });
  report.lost = { dropped: lost.dropped, injected: lost.injected, checks: checks(lost.session), idleAnswers: idleAnswers(lost.session) };
  report.lostReply = (await messageText(lastReply(page).locator('.content'))).trim();
  await page.getByRole('button', { name: 'Send' }).waitFor();
});
