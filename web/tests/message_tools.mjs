// What a message offers: its time (full date on hover), the tokens a reply used (and the stored estimate after
// a reload), Copy, Regenerate for the last reply, Export of the chat as Markdown, "Jump to latest" while a reply
// streams below the part being read, and right-to-left text laid out by its own direction.
// usage: node message_tools.mjs <url> <screenshot-dir> <email> <password> <scratch-dir>
// The test lets the long reply end once <scratch-dir>/long-release exists.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow, waitInPage } from './lib/harness.mjs';
import { lastReply, sendInNewChat, signIn, threadMessages, waitIdle } from './lib/pages.mjs';

await runFlow('message_tools', async ({ url, args, context, page, step, report }) => {
  const [email, password, scratch] = args;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  const sent = [];
  const user = () => page.locator('article[aria-label="You"]').first();
  const readTime = (article) =>
    article.locator('time').evaluate((t) => ({ datetime: t.getAttribute('datetime'), title: t.getAttribute('title'), text: t.textContent.trim() }));

  // The page's socket passes through a route that hands frames on both ways and records what the page sends.
  // The model service here reports no token counts; a provider that does makes the server send one usage
  // event per model call: two such events go to the page before the first reply's end.
  let usageSession = null;
  await page.routeWebSocket(/\/ws$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const frame = JSON.parse(message);
      sent.push(frame);
      if (frame.type === 'chat' && frame.data?.prompt?.includes('marker-extra') && sent.filter((f) => f.type === 'chat').length === 1) {
        usageSession = frame.data.session_id;
      }
      server.send(message);
    });
    server.onMessage((message) => {
      if (usageSession && typeof message === 'string' && message.includes('"chat_complete"') && message.includes(usageSession)) {
        for (const [input, output] of [[120, 16], [180, 26]]) {
          ws.send(JSON.stringify({ type: 'usage', data: { session_id: usageSession, input_tokens: input, output_tokens: output } }));
        }
        usageSession = null;
      }
      ws.send(message);
    });
  });

  step('sign in');
  await signIn(page, url, email, password);

  step('a reply with its time and tokens');
  const prompt = 'What is the answer? marker-extra';
  report.session = await sendInNewChat(page, prompt);
  await lastReply(page).getByText('two sentences.').waitFor();
  report.before = await threadMessages(page);
  report.userTime = await readTime(user());
  report.replyTime = await readTime(lastReply(page));
  report.usage = (await lastReply(page).locator('.usage').innerText()).trim();

  step('copy the reply');
  await lastReply(page).getByRole('button', { name: 'Copy message' }).click();
  await lastReply(page).getByRole('button', { name: 'Copy message' }).filter({ hasText: 'Copied' }).waitFor();
  report.copied = await page.evaluate(() => navigator.clipboard.readText());

  step('regenerate the reply');
  const replaced = report.before[report.before.length - 1].id;
  await lastReply(page).getByRole('button', { name: 'Regenerate' }).click();
  // Done once the last reply is a stored one other than the replaced reply.
  await waitInPage(page, (old) => {
    const replies = document.querySelectorAll('.scroll article[aria-label="Assistant"]');
    const id = replies[replies.length - 1]?.getAttribute('data-message-id');
    return !!id && id !== old && !!document.querySelector('.scroll[data-running="false"][data-loading="false"]');
  }, replaced);
  report.afterRegenerate = await threadMessages(page);
  report.promptsSent = sent.filter((f) => f.type === 'chat' && f.data?.session_id === report.session).map((f) => f.data.prompt);

  step('after a reload, the stored estimate');
  await page.reload();
  await lastReply(page).locator('.usage').waitFor();
  report.estimate = (await lastReply(page).locator('.usage').innerText()).trim();
  report.estimateHint = await lastReply(page).locator('.usage').getAttribute('title');
  report.userTimeAfterReload = await readTime(user());

  step('export as Markdown');
  const downloading = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Export as Markdown' }).click();
  const download = await downloading;
  report.exportName = download.suggestedFilename();
  report.exported = readFileSync(await download.path(), 'utf8');

  step('jump to latest while a reply streams');
  await sendInNewChat(page, 'Write a lot marker-long');
  await lastReply(page).getByText('Paragraph 60 of a long answer.').waitFor();
  const scroll = page.locator('.scroll');
  await scroll.evaluate((box) => (box.scrollTop = 0));
  await page.getByRole('button', { name: 'Jump to latest' }).click();
  await page.getByRole('button', { name: 'Jump to latest' }).waitFor({ state: 'detached' });
  report.atBottom = await scroll.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight < 2);
  writeFileSync(join(scratch, 'long-release'), '');
  await waitIdle(page);

  step('right-to-left text');
  await sendInNewChat(page, 'שלום, מה שלומך? marker-rtl');
  await lastReply(page).getByText('Fine, thanks.').waitFor();
  await waitIdle(page);
  const direction = (article) =>
    article.locator('.content').evaluate((node) => ({ dir: node.getAttribute('dir'), direction: getComputedStyle(node).direction }));
  report.rtlPrompt = await direction(page.locator('article[aria-label="You"]').last());
  report.ltrReply = await direction(lastReply(page));
});
