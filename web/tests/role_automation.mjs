// A role's automation writes into the role's chat while that chat is open on the Roles page: the message shows
// without a reload, from the server's chat_message event.
// usage: node role_automation.mjs <url> <screenshot-dir> <email> <password> <role-name> <scratch-dir>
// The flow writes <scratch-dir>/chat-open once the empty chat is drawn; the test then gives the role a binding
// that runs on the scheduler's next pass.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { recordFrames, signIn } from './lib/pages.mjs';

const AUTOMATION_WAIT_MS = 180000;

await runFlow('role_automation', async ({ url, args, page, step, report }) => {
  const [email, password, roleName, scratch] = args;
  const frames = recordFrames(page);

  step('open the role chat');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Roles' }).click();
  await page.getByRole('button', { name: `Chat with ${roleName}` }).click();
  const chat = page.getByRole('region', { name: `Chat with ${roleName}` });
  await chat.getByText(`Say hello to ${roleName}.`).waitFor();
  let loads = 0;
  page.on('load', () => (loads += 1));
  writeFileSync(join(scratch, 'chat-open'), '');

  step('the automation message arrives');
  await chat.getByText('Inbox checked.').waitFor({ timeout: AUTOMATION_WAIT_MS });
  report.reloads = loads;
  report.chatMessageSessions = frames.filter((f) => f.type === 'chat_message').map((f) => f.data?.session_id);
  report.shown = await chat.locator('article').allInnerTexts();
});
