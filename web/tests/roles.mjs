// Roles: one made from the document form (its instructions rendered inert), edited, activated, given
// bindings with their triggers (one started by an event another binding emits), duplicated and the copy
// deleted; a blank role deactivated and enabled again; a role made elsewhere appears live; a chat with an
// inactive role is refused and a chat with the active one is answered.
// usage: node roles.mjs <url> <screenshot-dir> <email> <password> <scratch-dir>
// The flow writes <scratch-dir>/want-live and then waits for a role named Herald to appear on its own.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { composer, messageText, signIn } from './lib/pages.mjs';

const CONFIGURATION = JSON.stringify({ workflows: { digest: { trigger: { type: 'manual' }, emit: 'digest_ready' } } });

await runFlow('roles', async ({ url, args, page, step, report }) => {
  const [email, password, scratch] = args;
  const card = (name) => page.locator('li.role', { has: page.getByRole('heading', { name, exact: true }) });
  const status = (text) => page.getByRole('status').filter({ hasText: text });

  step('sign in, open the roles');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Roles' }).click();
  await page.locator('[data-page="roles"]').waitFor();

  step('create a role from the form');
  await page.getByRole('button', { name: 'New role' }).click();
  const form = page.getByRole('form', { name: 'New role' });
  await form.getByLabel('Name').fill('Quill');
  await form.getByLabel('Description').fill('Writes <b>verse</b>');
  await form.getByLabel('Instructions (Markdown)').fill(
    'You answer in rhyme. persona-quill-7\n\n**Keep it short.**\n\n<img src="x" onerror="window.__pwned = 1">\n\n<script>window.__pwned = 2</script>'
  );
  await form.getByLabel('Configuration (role.json, optional)').fill(CONFIGURATION);
  await form.getByRole('button', { name: 'Create role' }).click();
  const quill = card('Quill');
  await quill.waitFor();
  report.quillId = await quill.getAttribute('data-role-id');
  report.createdDescription = await quill.locator('.description').innerText();
  await quill.getByText('Instructions', { exact: true }).click();
  const instructions = quill.locator('.markdown');
  await instructions.getByText('Keep it short.').waitFor();
  report.instructions = await instructions.evaluate((el) => ({
    strong: el.querySelectorAll('strong').length,
    handlers: el.querySelectorAll('[onerror]').length,
    scripts: el.querySelectorAll('script').length
  }));
  report.pwned = await page.evaluate(() => window.__pwned ?? null);

  step('edit its document');
  await page.getByRole('button', { name: 'Edit Quill' }).click();
  const document = quill.getByLabel('ROLE.md');
  const text = await document.inputValue();
  await document.fill(text.replace(/^description: .*$/m, 'description: "Writes short verse"'));
  await quill.getByRole('button', { name: 'Save' }).click();
  await quill.locator('.description', { hasText: 'Writes short verse' }).waitFor();

  step('activate it');
  await page.getByRole('button', { name: 'Activate Quill' }).click();
  await page.locator(`li.role[data-role-id="${report.quillId}"][data-active="true"]`).waitFor();

  step('bindings: add one started by an event, one on a schedule');
  await page.getByRole('button', { name: 'Bindings of Quill' }).click();
  const bindings = page.locator(`[data-bindings="${report.quillId}"]`);
  await bindings.locator('[data-binding="digest"]').waitFor();
  await bindings.getByRole('button', { name: 'Add a binding' }).click();
  let binding = bindings.getByRole('form', { name: 'New binding' });
  await binding.getByLabel('Binding name').fill('on-digest');
  await binding.getByLabel('Description').fill('Reacts');
  await binding.getByLabel('Trigger').selectOption('event');
  await binding.getByLabel('Quill > digest_ready').check();
  await binding.getByRole('button', { name: 'Add binding' }).click();
  await bindings.locator('[data-binding="on-digest"]').waitFor();
  await bindings.getByRole('button', { name: 'Add a binding' }).click();
  binding = bindings.getByRole('form', { name: 'New binding' });
  await binding.getByLabel('Binding name').fill('morning');
  await binding.getByLabel('Trigger').selectOption('schedule');
  await binding.getByLabel('Cron expression').fill('0 7 * * *');
  await binding.getByRole('button', { name: 'Add binding' }).click();
  await bindings.locator('[data-binding="morning"]').waitFor();
  report.morningShown = await bindings.locator('[data-binding="morning"]').innerText();

  step('bindings: edit, switch off, delete');
  await bindings.getByRole('button', { name: 'Edit on-digest' }).click();
  const edit = bindings.getByRole('form', { name: 'Edit binding on-digest' });
  await edit.getByLabel('Description').fill('Reacts to digests');
  await edit.getByRole('button', { name: 'Save binding' }).click();
  await bindings.locator('[data-binding="on-digest"]', { hasText: 'Reacts to digests' }).waitFor();
  await bindings.getByRole('button', { name: 'Switch off on-digest' }).click();
  await bindings.locator('[data-binding="on-digest"] .state[data-active="false"]').waitFor();
  await bindings.getByRole('button', { name: 'Delete morning' }).click();
  await bindings.locator('[data-binding="morning"]').waitFor({ state: 'detached' });

  step('install its dependencies');
  await page.getByRole('button', { name: 'Install the dependencies of Quill' }).click();
  await status('Quill needs no skills.').waitFor();

  step('duplicate it and delete the copy');
  await page.getByRole('button', { name: 'Duplicate Quill' }).click();
  const copy = card('Quill (Copy)');
  await copy.waitFor();
  report.copyId = await copy.getAttribute('data-role-id');
  report.copyActive = await copy.getAttribute('data-active');
  await page.getByRole('button', { name: 'Delete Quill (Copy)' }).click();
  await page.getByRole('dialog', { name: 'Delete Quill (Copy)?' }).getByRole('button', { name: 'Delete' }).click();
  await copy.waitFor({ state: 'detached' });

  step('a blank role: deactivate it, then enable it');
  await page.getByRole('button', { name: 'New role' }).click();
  await page.getByRole('button', { name: 'Create a blank role' }).click();
  const blank = card('New Agent');
  await blank.waitFor();
  report.blankId = await blank.getAttribute('data-role-id');
  await page.locator(`li.role[data-role-id="${report.blankId}"][data-active="true"]`).waitFor();
  await page.getByRole('button', { name: 'Deactivate New Agent' }).click();
  await page.locator(`li.role[data-role-id="${report.blankId}"][data-active="false"]`).waitFor();
  await page.getByRole('button', { name: 'Enable New Agent' }).click();
  await page.getByRole('button', { name: 'Disable New Agent' }).waitFor();

  step('a role made elsewhere appears live');
  writeFileSync(join(scratch, 'want-live'), '');
  await page.locator('li.role[data-active="true"]', { has: page.getByRole('heading', { name: 'Herald', exact: true }) }).waitFor({ timeout: 60000 });

  step('a chat with an inactive role is refused in words');
  await page.getByRole('button', { name: 'Chat with New Agent' }).click();
  const refused = page.locator(`[data-role-chat="${report.blankId}"]`);
  await composer(refused).fill('Are you there marker-inactive');
  await composer(refused).press('Enter');
  const refusal = refused.locator('article[aria-label="Error"]');
  await refusal.waitFor();
  report.inactiveChatError = await messageText(refusal);
  await refused.locator('.scroll[data-running="false"]').waitFor({ state: 'attached' });

  step('chat with the role');
  await page.getByRole('button', { name: 'Chat with Quill' }).click();
  const chat = page.locator(`[data-role-chat="${report.quillId}"]`);
  await composer(chat).fill('Write me a verse marker-rolechat');
  await composer(chat).press('Enter');
  const reply = chat.locator('article[aria-label="Assistant"]').last();
  await reply.getByText('A verse for you').waitFor();
  await chat.locator('.scroll[data-running="false"]').waitFor({ state: 'attached' });
  report.roleChatReply = await messageText(reply);
});
