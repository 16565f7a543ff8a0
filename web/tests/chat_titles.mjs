// Chat titles: once the first reply ends, a chat without a title of its own (none yet, the server's "New Chat")
// is named after the first line of its first message, at most 60 characters; a title given meanwhile (here,
// from another window) wins.
// usage: node chat_titles.mjs <url> <screenshot-dir> <email> <password> <scratch-dir> <new-chat-id> <long-line>
// The test lets the held reply end once <scratch-dir>/renamed exists.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow, waitInPage } from './lib/harness.mjs';
import { apiCall, composer, lastReply, sendInNewChat, signIn, waitIdle } from './lib/pages.mjs';

await runFlow('chat_titles', async ({ url, args, page, step, report }) => {
  const [email, password, scratch, newChat, longLine] = args;
  const puts = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (request.method() === 'PUT' && path.startsWith('/api/v1/chats/')) puts.push({ chat: decodeURIComponent(path.slice(14)), body: request.postDataJSON() });
  });
  const currentTitle = () => page.getByTestId('chat-list').locator('li.current .item');
  const titled = (text) => waitInPage(page, (t) => document.querySelector('[data-testid="chat-list"] li.current .item')?.textContent?.trim() === t, text);

  step('sign in');
  await signIn(page, url, email, password);

  step('a chat named after its first line');
  report.first = await sendInNewChat(page, 'Plan the trip to Lisbon\nwith the details on this line');
  await waitIdle(page);
  await titled('Plan the trip to Lisbon');
  report.firstShown = { heading: await page.locator('h1').innerText(), renameLabel: await page.getByTestId('chat-list').locator('li.current button.small').first().getAttribute('aria-label') };

  step('a long first line');
  report.long = await sendInNewChat(page, `${longLine}\nand a second line`);
  await waitIdle(page);
  await waitInPage(page, () => {
    const text = document.querySelector('[data-testid="chat-list"] li.current .item')?.textContent?.trim();
    return !!text && text !== 'Untitled chat';
  });
  report.longShown = (await currentTitle().innerText()).trim();

  step('a title given meanwhile wins');
  report.renamed = await sendInNewChat(page, 'Original first line\nmarker-title-rename');
  await lastReply(page).getByText('Holding on').waitFor();
  await apiCall(page, 'PUT', `/chats/${encodeURIComponent(report.renamed)}`, { title: 'My own name' });
  const checked = page.waitForResponse((r) => r.request().method() === 'GET' && new URL(r.url()).pathname === `/api/v1/chats/${report.renamed}`);
  writeFileSync(join(scratch, 'renamed'), '');
  await waitIdle(page);
  await checked;

  step('a chat the server titled "New Chat"');
  await page.goto(new URL(`/?chat=${encodeURIComponent(newChat)}`, url).href);
  await page.locator('[data-connection="online"]').waitFor();
  await composer(page).fill('Budget for the new office\nsecond line');
  await composer(page).press('Enter');
  await titled('Budget for the new office');
  report.puts = puts;
});
