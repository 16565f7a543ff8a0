// Search on the chat page: the sidebar field filters the chat list by title, looking through the further
// pages of the list as well; Ctrl+K puts the cursor there. "Find in this chat" finds the open chat's messages
// through the server's message search ("%" and "_" are wildcards there), marks and highlights them, and moves
// between them.
// usage: node chat_search.mjs <url> <screenshot-dir> <email> <password> <find-chat-id>
import { runFlow, waitInPage } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('chat_search', async ({ url, args, page, step, report }) => {
  const [email, password, findChat] = args;
  const requests = [];
  page.on('request', (request) => {
    const address = new URL(request.url());
    if (address.pathname === '/api/v1/chats' || address.pathname === '/api/v1/chats/search') {
      requests.push({ path: address.pathname, query: Object.fromEntries(address.searchParams) });
    }
  });
  const list = page.getByTestId('chat-list');
  const titles = () => list.locator('li .item').allInnerTexts();

  step('sign in');
  await signIn(page, url, email, password);
  await list.locator('li .item').first().waitFor();
  report.firstPage = (await titles()).length;

  step('filter by title');
  const filter = page.locator('#chat-search');
  await filter.fill('budget');
  await list.locator('li .item', { hasText: 'Quarterly budget review' }).waitFor();
  await page.getByText('Looking through all chats…').waitFor({ state: 'detached' });
  report.budget = await titles();
  await filter.fill('FILLER chat 0');
  report.fillers = await titles();
  await filter.fill('no chat is called this');
  await list.getByText('No chat titles match.').waitFor();
  report.none = await titles();
  await filter.fill('');
  report.listOffsets = requests.filter((r) => r.path === '/api/v1/chats').map((r) => Number(r.query.offset));

  step('Ctrl+K');
  await page.locator('h1').click();
  await page.keyboard.press('Control+K');
  report.ctrlK = await page.evaluate(() => document.activeElement?.id);

  step('find in this chat');
  await page.goto(new URL(`/?chat=${encodeURIComponent(findChat)}`, url).href);
  await page.locator('article[data-message-id]').nth(3).waitFor();
  await page.getByRole('button', { name: 'Find in this chat' }).click();
  report.findFocused = await page.evaluate(() => document.activeElement?.id);
  const field = page.getByRole('searchbox', { name: 'Find in this chat' });
  // What the page shows once it has marked the matches of `text`, moved to match `at`: the count, the message
  // moved to, the marked messages and the highlighted texts.
  const found = async (text, at) => {
    await waitInPage(page, (v) => document.querySelector('[data-painted]')?.getAttribute('data-painted') === v, `${text}#${at}`);
    return page.evaluate(() => {
      const texts = (name) => Array.from(CSS.highlights.get(name) ?? []).map((range) => range.toString());
      return {
        count: document.querySelector('.find [role="status"]')?.textContent?.trim(),
        current: document.querySelector('[data-find="current"]')?.getAttribute('data-message-id') ?? null,
        marked: Array.from(document.querySelectorAll('[data-find]')).map((n) => n.getAttribute('data-message-id')),
        highlighted: texts('find-match'),
        highlightedCurrent: texts('find-current')
      };
    });
  };
  const search = async (text) => {
    await field.fill(text);
    await field.press('Enter');
    return found(text, 0);
  };
  report.wildcardOne = await search('al_ha');
  await page.getByRole('button', { name: 'Next match' }).click();
  report.next = await found('al_ha', 1);
  await page.getByRole('button', { name: 'Previous match' }).click();
  await page.getByRole('button', { name: 'Previous match' }).click();
  report.wrapped = await found('al_ha', 2);
  report.wildcardMany = await search('start%May');
  report.literal = await search('beta plan');
  report.nothing = await search('gamma');
  report.searches = requests.filter((r) => r.path === '/api/v1/chats/search').map((r) => r.query);

  step('close find');
  await field.press('Escape');
  await page.getByRole('button', { name: 'Find in this chat' }).waitFor();
  report.marksAfterClose = await page.evaluate(() => document.querySelectorAll('[data-find]').length + (CSS.highlights.get('find-match')?.size ?? 0));
});
