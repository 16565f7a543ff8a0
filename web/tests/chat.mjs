// A chat: a rich reply streamed in several chunks renders as HTML; a tool call shows its card and result;
// Stop ends a slow stream and the composer works again; after a reload during a stream the chat shows as
// running (Stop disabled, the run belongs to the old connection) until it completes.
// usage: node chat.mjs <url> <screenshot-dir> <email> <password> <scratch-dir>
// The test releases the rich reply's end once <scratch-dir>/rich-seen exists, the tool run's end once
// <scratch-dir>/tool-seen exists and the reload stream once <scratch-dir>/reloaded exists.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { composer, lastReply, messageText, recordFrames, sendInNewChat, signIn, waitIdle } from './lib/pages.mjs';

await runFlow('chat', async ({ url, args, page, step, report }) => {
  const [email, password, scratch] = args;
  const frames = recordFrames(page);
  const streamEvents = (session) => frames.filter((f) => f.type === 'chat_stream' && f.data?.session_id === session);

  step('sign in');
  await signIn(page, url, email, password);

  step('a rich reply');
  const rich = await sendInNewChat(page, 'Show me the plan marker-rich');
  await lastReply(page).getByText('The end.').waitFor();
  // Marks the reply as drawn while it streamed, then lets the run end: the stored reply keeps the drawing.
  await lastReply(page).evaluate((el) => (el.__drawnWhileStreaming = true));
  writeFileSync(join(scratch, 'rich-seen'), '');
  await waitIdle(page);
  await lastReply(page).locator('pre code.hljs').waitFor();
  report.rich = await lastReply(page).evaluate((el) => ({
    text: el.innerText,
    strong: el.querySelectorAll('strong').length,
    listItems: el.querySelectorAll('ul > li').length,
    codeBlocks: el.querySelectorAll('pre > code').length,
    copyButtons: el.querySelectorAll('pre button.copy-code').length,
    paragraphs: el.querySelectorAll('p').length,
    drawnWhileStreaming: el.__drawnWhileStreaming === true
  }));
  report.richChunks = streamEvents(rich).length;
  report.richSession = rich;

  step('a tool call');
  report.toolSession = await sendInNewChat(page, 'Please save the note marker-tool');
  const card = page.locator('details.tool[data-tool="os"]').last();
  await card.waitFor();
  await lastReply(page).getByText('Saved the note.').waitFor();
  // The test holds the run open until now, so this is the live reply (not yet the stored one): its texts and
  // its card as drawn.
  report.toolReplyOrder = await lastReply(page).evaluate((el) =>
    Array.from(el.querySelectorAll('.markdown, details.tool')).map((n) => (n.matches('details.tool') ? 'tool' : n.textContent?.trim()))
  );
  writeFileSync(join(scratch, 'tool-seen'), '');
  await waitIdle(page);
  // A finished card is folded; the user opens it to read the result.
  if (!(await card.evaluate((el) => el.open))) await card.locator('summary').click();
  await card.locator('pre.output').waitFor();
  report.toolCard = { status: (await card.locator('.status').innerText()).trim(), output: await card.locator('pre.output').innerText() };

  step('stop a slow stream');
  report.stopSession = await sendInNewChat(page, 'Tell me a long story marker-stop');
  await lastReply(page).getByText('Starting a very long answer').waitFor();
  const stop = page.getByRole('button', { name: 'Stop' });
  report.stopEnabled = await stop.isEnabled();
  await stop.click();
  await waitIdle(page);
  await page.getByRole('button', { name: 'Send' }).waitFor();
  await composer(page).fill('still usable');
  report.composerAfterStop = await composer(page).inputValue();
  await composer(page).fill('');

  step('reload during a stream');
  const reload = await sendInNewChat(page, 'Keep going marker-reload');
  report.reloadSession = reload;
  await lastReply(page).getByText('Still working on it').waitFor();
  await page.reload();
  await page.locator('[data-connection="online"]').waitFor();
  writeFileSync(join(scratch, 'reloaded'), '');
  await page.locator('.scroll[data-running="true"]').waitFor({ state: 'attached' });
  report.stopDisabledAfterReload = await page.getByRole('button', { name: 'Stop' }).isDisabled();
  await waitIdle(page, 60000);
  report.afterReload = await messageText(lastReply(page));
  report.reloadCompleted = frames.some((f) => f.type === 'chat_complete' && f.data?.session_id === reload);
});
