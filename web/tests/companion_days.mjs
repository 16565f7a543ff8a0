// The companion chat by day: a message sent in the companion chat today, then the sidebar's day list (as the
// server counts the days) and one earlier day opened alone, then the whole companion chat again.
// usage: node companion_days.mjs <url> <screenshot-dir> <email> <password> <earlier-day> <earlier-text>
// <earlier-text> is a text of <earlier-day> that the thread shows once that day is open.
import { runFlow } from './lib/harness.mjs';
import { composer, lastReply, signIn, waitIdle } from './lib/pages.mjs';

// The messages the thread shows, in order, with their role and their rendered text.
function shownMessages(page) {
  return page.locator('.scroll article').evaluateAll((articles) =>
    articles.map((a) => ({ role: a.getAttribute('aria-label'), text: a.querySelector('.markdown')?.textContent?.trim() ?? '' }))
  );
}

await runFlow('companion_days', async ({ url, args, page, step, report }) => {
  const [email, password, earlierDay, earlierText] = args;

  step('sign in');
  await signIn(page, url, email, password);

  step('a message in the companion chat');
  await page.getByRole('button', { name: 'Companion chat' }).click();
  await page.waitForURL((u) => !!u.searchParams.get('chat'));
  report.companion = new URL(page.url()).searchParams.get('chat');
  await composer(page).fill('Good morning marker-companion');
  await composer(page).press('Enter');
  await lastReply(page).getByText('Companion reply for today.').waitFor();
  await waitIdle(page);

  step('the day list');
  await page.locator('details.days summary').click();
  const days = page.getByRole('list', { name: 'Companion days' });
  await days.locator('li button').nth(2).waitFor();
  await page.locator('[data-testid="companion-days"][aria-busy="false"]').waitFor();
  report.days = await days.locator('li button').allInnerTexts();

  step('one day alone');
  await days.getByRole('button', { name: earlierDay }).click();
  await page.waitForURL((u) => u.searchParams.get('day') === earlierDay);
  // The whole chat shown before holds the earlier text too: the day is shown once today's reply is gone.
  await page.locator('.scroll article').getByText('Companion reply for today.').waitFor({ state: 'detached' });
  await page.locator('.scroll article').getByText(earlierText).waitFor();
  report.dayView = await shownMessages(page);
  report.dayMarkedCurrent = (await days.getByRole('button', { name: earlierDay }).getAttribute('aria-current')) === 'page';

  step('the whole companion chat again');
  await page.getByRole('button', { name: 'Companion chat' }).click();
  await page.waitForURL((u) => !u.searchParams.get('day'));
  await page.locator('.scroll article').getByText('Companion reply for today.').waitFor();
  report.wholeChat = await shownMessages(page);
});
