// Notices: a message the cloud passes on and the outcome of the app changes it asks for show as notices on
// the management pages and stay, until dismissed, on the chat page.
// usage: node notices.mjs <url> <screenshot-dir> <email> <password> <scratch-dir>
// The flow writes <scratch-dir>/listening once the page is connected; the test then has the cloud deliver.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { recordFrames, signIn } from './lib/pages.mjs';

const NOTICE_TYPES = ['comm_message', 'tool_event', 'tool_error', 'tool_quarantined'];

await runFlow('notices', async ({ url, args, page, step, report }) => {
  const [email, password, scratch] = args;
  const frames = recordFrames(page);

  step('sign in, open the agent page');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Agent' }).click();
  await page.locator('[data-page="agent"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();
  writeFileSync(join(scratch, 'listening'), '');

  step('the notices appear');
  const notices = page.getByRole('list', { name: 'Notices' });
  await notices.locator('[data-notice]').nth(2).waitFor({ timeout: 60000 });
  const read = async () =>
    notices.locator('[data-notice]').evaluateAll((items) =>
      items.map((item) => ({
        title: item.querySelector('strong')?.textContent ?? '',
        text: item.querySelector('p')?.textContent ?? '',
        tone: item.className.includes('error') ? 'error' : 'info'
      }))
    );
  report.notices = await read();
  report.frames = frames.filter((f) => NOTICE_TYPES.includes(f.type));

  step('dismiss one; the rest follow to the chat page');
  const first = report.notices[0].title;
  await notices.getByRole('button', { name: `Dismiss ${first}` }).click();
  await notices.locator('[data-notice]').nth(1).waitFor();
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Chats' }).click();
  await page.locator('[data-page="chat"]').waitFor();
  report.onChatPage = await page.getByRole('list', { name: 'Notices' }).locator('[data-notice] strong').allInnerTexts();
});
