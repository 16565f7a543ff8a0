// Workflows: a definition the server refuses shows its message; a workflow is created, edited, switched off
// (a run is then refused with the server's reason) and on again, run by hand until its status and activities
// show; a tool binding is saved; a held run is cancelled from the list; a workflow installed elsewhere appears
// without a reload and is deleted.
// usage: node workflows.mjs <url> <screenshot-dir> <email> <password> <scratch-dir> <marker> <hold-marker>
// The flow writes <scratch-dir>/want-external and waits for <scratch-dir>/external (the other workflow's id).
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

const RUN_TIMEOUT_MS = 90000;

async function waitForFile(path, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > deadline) throw new Error(`no ${path} after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function definition(id, name, intents) {
  return JSON.stringify({ id, name, version: '1', activities: intents.map((intent, i) => ({ id: 'abc'[i], intent })) });
}

await runFlow('workflows', async ({ url, args, page, step, report }) => {
  const [email, password, scratch, marker, holdMarker] = args;
  const list = page.locator('[data-section="workflows"]');
  const row = (name) => list.locator('li[data-workflow-id]').filter({ has: page.getByRole('button', { name: `Open ${name}`, exact: true }) });
  const runs = page.locator('[data-section="runs"]');
  const detail = page.locator('[data-section="run-detail"]');

  step('sign in, open workflows');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Workflows' }).click();
  await page.locator('[data-page="workflows"]').waitFor();
  await list.getByText('No workflow yet').waitFor();

  step('a definition the server refuses');
  await list.getByRole('button', { name: 'New workflow' }).click();
  const form = page.getByRole('form', { name: 'New workflow' });
  await form.getByLabel('Name').fill('Digest');
  await form.getByLabel('Definition (JSON)').fill('{"id": "digest", "name": "Digest"');
  await form.getByRole('button', { name: 'Create workflow' }).click();
  report.refusedDefinition = (await form.getByRole('alert').innerText()).trim();

  step('create');
  await form.getByLabel('Definition (JSON)').fill(definition('digest', 'Digest', [`${marker} first step`, 'second step']));
  await form.getByRole('button', { name: 'Create workflow' }).click();
  await row('Digest').waitFor();

  step('edit');
  await row('Digest').getByRole('button', { name: 'Edit Digest' }).click();
  const editForm = page.getByRole('form', { name: 'Edit Digest' });
  await editForm.getByLabel('Name').fill('Morning digest');
  await editForm.getByLabel('Definition (JSON)').fill(
    definition('digest', 'Morning digest', [`${marker} edited-intent-7d2`, 'second step'])
  );
  await editForm.getByRole('button', { name: 'Save workflow' }).click();
  const digest = row('Morning digest');
  await digest.waitFor();

  step('switch off, a run is refused, switch on');
  const enabled = digest.getByRole('checkbox', { name: 'Morning digest switched on' });
  // The box follows the server's answer, not the click.
  await enabled.click();
  await digest.getByText('switched off').waitFor();
  await digest.getByRole('button', { name: 'Run Morning digest' }).click();
  report.disabledRunError = (await list.getByRole('alert').innerText()).trim();
  await enabled.click();
  await digest.getByText('switched off').waitFor({ state: 'detached' });

  step('run by hand until it completes');
  await digest.getByRole('button', { name: 'Run Morning digest' }).click();
  await page.waitForURL((u) => !!u.searchParams.get('run'));
  report.runId = new URL(page.url()).searchParams.get('run');
  await detail.locator('dd [data-status]:not([data-status="running"])').waitFor({ timeout: RUN_TIMEOUT_MS });
  report.runStatusShown = await detail.locator('dd [data-status]').getAttribute('data-status');
  // The list and the detail are read separately: each shows the end once its own answer comes.
  const listed = runs.locator(`li[data-run-id="${report.runId}"] [data-status]:not([data-status="running"])`);
  await listed.waitFor();
  report.runListStatus = await listed.getAttribute('data-status');
  report.activitiesShown = await detail.locator('tr[data-activity-id]').evaluateAll((rows) =>
    rows.map((r) => ({ id: r.getAttribute('data-activity-id'), status: r.querySelector('[data-status]')?.getAttribute('data-status') }))
  );

  step('bind a tool');
  const bindings = page.locator('[data-section="bindings"]');
  await bindings.getByRole('button', { name: 'Add a binding' }).click();
  await bindings.getByLabel('Interface 1').fill('notifier');
  await bindings.getByLabel('Tool 1').fill('send_notification');
  await bindings.getByRole('button', { name: 'Save bindings' }).click();
  await bindings.getByText('Tool bindings saved.').waitFor();

  step('cancel a held run');
  await list.getByRole('button', { name: 'New workflow' }).click();
  await form.getByLabel('Name').fill('Held');
  await form.getByLabel('Definition (JSON)').fill(definition('held', 'Held', [`${holdMarker}: wait here`, 'never reached']));
  await form.getByRole('button', { name: 'Create workflow' }).click();
  await row('Held').getByRole('button', { name: 'Run Held' }).click();
  await page.waitForURL((u) => !!u.searchParams.get('run') && u.searchParams.get('run') !== report.runId);
  report.heldRunId = new URL(page.url()).searchParams.get('run');
  const heldRow = runs.locator(`li[data-run-id="${report.heldRunId}"]`);
  await heldRow.locator('[data-status="running"]').waitFor();
  await heldRow.getByRole('button', { name: /^Cancel the run/ }).click();
  await heldRow.locator('[data-status="cancelled"]').waitFor();
  await detail.locator('dd [data-status="cancelled"]').waitFor();
  report.heldError = (await detail.locator('[data-run-error]').innerText()).trim();

  step('a workflow installed elsewhere appears, and is deleted');
  writeFileSync(join(scratch, 'want-external'), '');
  await waitForFile(join(scratch, 'external'), 60000);
  report.externalId = readFileSync(join(scratch, 'external'), 'utf8').trim();
  const external = list.locator(`li[data-workflow-id="${report.externalId}"]`);
  await external.waitFor();
  await external.getByRole('button', { name: 'Delete Scratch' }).click();
  await page.getByRole('dialog', { name: 'Delete Scratch?' }).getByRole('button', { name: 'Delete workflow' }).click();
  await external.waitFor({ state: 'detached' });

  step('back to the completed run');
  await digest.getByRole('button', { name: 'Open Morning digest' }).click();
  await runs.locator(`li[data-run-id="${report.runId}"]`).getByRole('button', { name: /^Details/ }).click();
  await detail.locator('dd [data-status="completed"]').waitFor();
});
