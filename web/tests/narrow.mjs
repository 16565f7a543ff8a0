// A narrow window (390 x 844): on the chat page the chat list folds behind a "Chats" button and the composer
// with Send stays on screen, and nothing is wider than the window there (a reply with a long word, a wide code
// block, a wide table and a long link included) or on any management page.
// usage: node narrow.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { measureFit } from './lib/layout.mjs';
import { composer, lastReply, signIn, waitIdle } from './lib/pages.mjs';

const MANAGEMENT = ['/memories', '/skills', '/schedules', '/agent', '/roles', '/workflows', '/integrations', '/store', '/cloud', '/settings'];

await runFlow('narrow', async ({ url, args, page, step, report }) => {
  const [email, password] = args;
  await page.setViewportSize({ width: 390, height: 844 });
  // Without the slide, the unfolded list is measured where it stays.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const inWindow = (locator) =>
    locator.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    });

  step('sign in');
  await signIn(page, url, email, password);

  step('the chat page');
  // The page opens on a new chat; the composer is right there.
  await composer(page).fill('Show me wide things marker-wide');
  await composer(page).press('Enter');
  await lastReply(page).getByText('The end of the wide reply.').waitFor();
  await waitIdle(page);
  const sidebar = page.locator('#chat-sidebar');
  report.chat = {
    fit: await measureFit(page),
    sendInWindow: await inWindow(page.getByRole('button', { name: 'Send' })),
    composerInWindow: await inWindow(page.getByRole('textbox', { name: 'Message' })),
    sidebarHidden: !(await sidebar.isVisible()),
    toggleVisible: await page.getByRole('button', { name: 'Chats' }).isVisible()
  };

  step('the chat list unfolds and folds');
  await page.getByRole('button', { name: 'Chats' }).click();
  await page.locator('#chat-search:focus').waitFor();
  report.unfolded = {
    expanded: await page.getByRole('button', { name: 'Chats' }).getAttribute('aria-expanded'),
    listInWindow: await inWindow(sidebar),
    fit: await measureFit(page)
  };
  await page.getByRole('button', { name: 'New chat' }).click();
  await sidebar.waitFor({ state: 'hidden' });
  await page.getByRole('button', { name: 'Chats' }).click();
  await page.locator('#chat-search:focus').waitFor();
  await page.keyboard.press('Escape');
  await sidebar.waitFor({ state: 'hidden' });
  report.focusAfterEscape = await page.evaluate(() => document.activeElement?.textContent?.trim());
  await page.keyboard.press('Control+K');
  await page.locator('#chat-search:focus').waitFor();
  report.ctrlKUnfolds = await sidebar.isVisible();
  await page.keyboard.press('Escape');

  step('the management pages');
  report.pages = {};
  for (const path of MANAGEMENT) {
    await page.goto(new URL(path, url).href);
    await page.locator(`[data-page="${path.slice(1)}"]`).waitFor();
    await page.locator('[data-connection="online"]').waitFor();
    await page.waitForLoadState('networkidle');
    report.pages[path] = await measureFit(page);
  }
});
