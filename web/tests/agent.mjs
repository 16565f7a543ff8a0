// The agent page: status and lanes shown; an advisor created and changed, a seeded one deleted, a duplicate
// name refused with the server's message; a seeded session's messages read and the session deleted; a
// message sent into a channel, and one refused for a channel without a conversation; the default and
// fallback models saved. Lanes without a limit say so, the channel field says where ids come from, and the
// two model forms (here and in Settings) say what each sets and lead to each other.
// usage: node agent.mjs <url> <screenshot-dir> <email> <password> <seeded-advisor> <seeded-session-title>
import { runFlow } from './lib/harness.mjs';
import { focused } from './lib/dialogs.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('agent', async ({ url, args, page, step, report }) => {
  const [email, password, seededAdvisor, seededSession] = args;

  step('sign in, open the agent page');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Agent' }).click();
  await page.locator('[data-page="agent"]').waitFor();

  step('status, system and lanes');
  const status = page.locator('[data-section="status"]');
  await status.locator('[data-agent-state]').waitFor();
  report.agentState = await status.locator('[data-agent-state]').getAttribute('data-agent-state');
  report.version = (await status.locator('[data-version]').innerText()).trim();
  await status.locator('tr[data-lane]').first().waitFor();
  report.lanes = await status.locator('tr[data-lane]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-lane')));
  report.laneAtOnce = Object.fromEntries(
    await status.locator('tr[data-lane]').evaluateAll((rows) =>
      rows.map((r) => [r.getAttribute('data-lane'), r.querySelector('[data-at-once]')?.textContent?.trim()])
    )
  );

  const advisors = page.locator('[data-section="advisors"]');
  const dialog = page.getByRole('dialog');

  step('create an advisor');
  await advisors.locator(`[data-advisor="${seededAdvisor}"]`).waitFor();
  await advisors.getByRole('button', { name: 'New advisor' }).click();
  await dialog.getByLabel('Name').fill('critic');
  await dialog.getByLabel('Role').fill('reviewer');
  await dialog.getByLabel('Description').fill('Looks for holes in a plan');
  await dialog.getByLabel('Persona').fill('Be blunt.');
  await dialog.getByLabel('Priority').fill('70');
  await dialog.getByLabel('Time limit (seconds)').fill('45');
  await dialog.getByRole('button', { name: 'Create advisor' }).click();
  await advisors.locator('[data-advisor="critic"]').waitFor();
  await dialog.waitFor({ state: 'detached' });

  step('a taken name is refused with a readable message');
  await advisors.getByRole('button', { name: 'New advisor' }).click();
  await dialog.getByLabel('Name').fill(seededAdvisor);
  await dialog.getByRole('button', { name: 'Create advisor' }).click();
  report.duplicateError = (await dialog.getByRole('alert').innerText()).trim();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });

  step('edit the advisor');
  await advisors.getByRole('button', { name: 'Edit critic' }).click();
  report.editNameDisabled = await dialog.getByLabel('Name').isDisabled();
  await dialog.getByLabel('Priority').fill('80');
  await dialog.getByLabel('Persona').fill('Be blunt, and kind.');
  await dialog.getByLabel('Enabled').uncheck();
  await dialog.getByLabel('May read memories').check();
  await dialog.getByRole('button', { name: 'Save advisor' }).click();
  await dialog.waitFor({ state: 'detached' });
  await advisors.locator('[data-advisor="critic"]').getByText('priority 80').waitFor();

  step('delete the seeded advisor');
  await advisors.getByRole('button', { name: `Delete ${seededAdvisor}` }).click();
  await dialog.waitFor();
  report.deleteAdvisorFocus = await focused(page, `Delete ${seededAdvisor}?`);
  await dialog.getByRole('button', { name: 'Delete advisor' }).click();
  await advisors.locator(`[data-advisor="${seededAdvisor}"]`).waitFor({ state: 'detached' });
  report.advisorsShown = await advisors.locator('[data-advisor]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-advisor')));

  step('read a session and delete it');
  const sessions = page.locator('[data-section="sessions"]');
  await sessions.getByRole('button', { name: `Messages of ${seededSession}` }).click();
  const list = dialog.getByRole('list', { name: 'Session messages' });
  await list.locator('li[data-role]').first().waitFor();
  report.sessionMessages = await list.locator('li[data-role] p').allInnerTexts();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await sessions.getByRole('button', { name: `Delete session ${seededSession}` }).click();
  await dialog.getByRole('button', { name: 'Delete session' }).click();
  await sessions.getByRole('button', { name: `Messages of ${seededSession}` }).waitFor({ state: 'detached' });

  step('a channel without a conversation refuses the message');
  const channels = page.locator('[data-section="channels"]');
  report.channelHint = await channels.getByLabel('Channel', { exact: true }).evaluate((input) =>
    document.getElementById(input.getAttribute('aria-describedby') ?? '')?.textContent?.replace(/\s+/g, ' ').trim()
  );
  await channels.getByLabel('Channel', { exact: true }).fill('nowhere');
  await channels.getByRole('button', { name: 'Open channel' }).click();
  await channels.getByLabel('Message to nowhere').fill('Anyone there?');
  await channels.getByRole('button', { name: 'Send' }).click();
  report.unknownChannelError = (await channels.getByRole('alert').innerText()).trim();

  step('send into a channel');
  await channels.getByLabel('Channel', { exact: true }).fill('team-room');
  await channels.getByRole('button', { name: 'Open channel' }).click();
  await channels.getByRole('list', { name: 'Channel messages' }).getByText('No messages.').waitFor();
  await channels.getByLabel('Message to team-room').fill('Deploy at noon');
  await channels.getByRole('button', { name: 'Send' }).click();
  await channels.getByRole('list', { name: 'Channel messages' }).getByText('Deploy at noon').waitFor();
  // The channel's session shows among the sessions once the message is in.
  await sessions.getByRole('button', { name: 'Messages of team-room' }).waitFor();

  step('save the default models');
  const catalogue = page.locator('[data-section="catalogue"]');
  await catalogue.getByLabel('Default model').fill('deepseek/deepseek-chat');
  await catalogue.getByLabel('Fallback models, one a line').fill('deepseek/deepseek-reasoner\n\nopenai/gpt-4o-mini\n');
  await catalogue.getByRole('button', { name: 'Save catalogue' }).click();
  report.catalogueNotice = (await catalogue.getByRole('status').innerText()).trim();

  step('each model form says what it sets and leads to the other');
  const inView = (locator) =>
    locator.evaluate((node) => {
      const box = node.getBoundingClientRect();
      // Scrolled to, a heading may sit a fraction of a pixel above the top.
      return box.top > -1 && box.bottom < window.innerHeight + 1 ? true : { top: box.top, bottom: box.bottom };
    });
  const owns = (section) => section.locator('[data-owns]').evaluate((node) => node.textContent.replace(/\s+/g, ' ').trim());
  report.catalogueOwns = await owns(catalogue);
  await catalogue.locator('[data-owns]').getByRole('link', { name: 'Task routing' }).click();
  await page.locator('[data-page="settings"]').waitFor();
  const routingTitle = page.getByRole('heading', { name: 'Task routing' });
  await routingTitle.waitFor();
  report.routingAddress = new URL(page.url()).pathname + new URL(page.url()).hash;
  report.routingInView = await inView(routingTitle);
  const models = page.locator('[data-section="models"]');
  report.routingOwns = await owns(models);
  await models.locator('[data-owns]').getByRole('link', { name: 'Model catalogue' }).click();
  await page.locator('[data-page="agent"]').waitFor();
  const catalogueTitle = page.getByRole('heading', { name: 'Model catalogue' });
  await catalogueTitle.waitFor();
  report.catalogueAddress = new URL(page.url()).pathname + new URL(page.url()).hash;
  report.catalogueInView = await inView(catalogueTitle);
});
