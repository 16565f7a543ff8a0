// A long reply that arrives at once is drawn a slice at a time: once its last words show, every section is
// there, in order, with its code highlighted; the same after a reload, from the stored message.
// usage: node long_reply.mjs <url> <screenshot-dir> <email> <password> <final-words>
import { runFlow } from './lib/harness.mjs';
import { lastReply, sendInNewChat, signIn, waitIdle } from './lib/pages.mjs';

// What the reply shows: its section headings in order, its code blocks, and how many are highlighted.
function drawn(reply) {
  return reply.evaluate((el) => ({
    headings: [...el.querySelectorAll('h2')].map((h) => h.textContent),
    code: el.querySelectorAll('pre > code').length,
    highlighted: el.querySelectorAll('pre > code.hljs').length
  }));
}

await runFlow('long_reply', async ({ url, args, page, step, report }) => {
  const [email, password, finalWords] = args;
  await signIn(page, url, email, password);

  step('the reply');
  await sendInNewChat(page, 'A long one at once marker-long');
  const reply = lastReply(page);
  await reply.getByText(finalWords).waitFor();
  await waitIdle(page);
  // The last words are drawn after everything before them; the highlighting follows in idle time.
  report.atFinalWords = await drawn(reply);
  await reply.locator('pre > code:not(.hljs)').first().waitFor({ state: 'detached', timeout: 60000 });
  report.streamed = await drawn(reply);

  step('after a reload');
  await page.reload();
  await lastReply(page).getByText(finalWords).waitFor();
  report.stored = await drawn(lastReply(page));
});
