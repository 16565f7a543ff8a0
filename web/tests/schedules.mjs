// Schedules: the form says when a new task first runs; a command task without a command is refused by the
// form; a schedule the server cannot read is refused with its reason; the task is then made, a second task of
// the same name refused in words, and the first switched off, given another schedule and run at once, and the
// run's end reaches the page by itself; a second task is deleted; the heartbeat instructions are saved.
// usage: node schedules.mjs <url> <screenshot-dir> <email> <password> <scratch-dir>
// The task's command waits for <scratch-dir>/go, which the flow writes once the page shows the run going.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { recordFrames, signIn } from './lib/pages.mjs';

await runFlow('schedules', async ({ url, args, page, step, report }) => {
  const [email, password, scratch] = args;
  const frames = recordFrames(page);

  step('sign in, open schedules');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Schedules' }).click();
  await page.locator('[data-page="schedules"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();
  const tasks = page.locator('[data-section="tasks"]');

  step('the form says when a new task first runs');
  await tasks.getByRole('button', { name: 'New task' }).click();
  const form = tasks.getByRole('form', { name: 'New task' });
  report.firstRunHint = await form.getByLabel('Run on schedule').evaluate((box) =>
    document.getElementById(box.getAttribute('aria-describedby') ?? '')?.textContent?.replace(/\s+/g, ' ').trim()
  );

  step('a command task without a command');
  await form.getByLabel('Name').fill('nightly-export');
  await form.getByLabel('Schedule', { exact: true }).fill('0 0 2 * * * 2099');
  await form.getByLabel('What it does').selectOption('bash');
  report.emptyCommand = [];
  for (const command of ['', '   ']) {
    await form.getByLabel('Command', { exact: true }).fill(command);
    await form.getByRole('button', { name: 'Create task' }).click();
    const alert = form.getByRole('alert');
    await alert.waitFor();
    report.emptyCommand.push({
      message: (await alert.innerText()).trim(),
      focused: await form.getByLabel('Command', { exact: true }).evaluate((input) => input === document.activeElement)
    });
  }

  step('a schedule the server cannot read');
  await form.getByLabel('Schedule', { exact: true }).fill('every night at 2');
  await form.getByLabel('Command', { exact: true }).fill(`while [ ! -e '${join(scratch, 'go')}' ]; do sleep 0.1; done; printf ran-by-hand`);
  await form.getByRole('button', { name: 'Create task' }).click();
  report.refusal = (await form.getByRole('alert').innerText()).trim();

  step('made with a readable one');
  // A year far ahead keeps the scheduler itself from running the task while the flow goes on.
  await form.getByLabel('Schedule', { exact: true }).fill('0 0 2 * * * 2099');
  await form.getByRole('button', { name: 'Create task' }).click();
  const row = tasks.locator('li[data-task="nightly-export"]');
  await row.waitFor();
  await form.waitFor({ state: 'detached' });

  step('a second task of the same name');
  await tasks.getByRole('button', { name: 'New task' }).click();
  await form.getByLabel('Name').fill('nightly-export');
  await form.getByLabel('Schedule', { exact: true }).fill('@daily');
  await form.getByLabel('What to ask the agent').fill('Export again');
  await form.getByRole('button', { name: 'Create task' }).click();
  report.duplicate = (await form.getByRole('alert').innerText()).trim();
  await form.getByRole('button', { name: 'Cancel' }).click();

  step('switch it off');
  await tasks.getByRole('switch', { name: 'Run nightly-export on schedule' }).click();
  await tasks.locator('li[data-task="nightly-export"][data-enabled="false"]').waitFor();

  step('another schedule');
  await tasks.getByRole('button', { name: 'Edit nightly-export' }).click();
  const edit = tasks.getByRole('form', { name: 'Edit task nightly-export' });
  // The form starts from the row the server stored when the task was made.
  report.storedSchedule = await edit.getByLabel('Schedule', { exact: true }).inputValue();
  await edit.getByLabel('Schedule', { exact: true }).fill('0 30 3 * * 1-5 2099');
  await edit.getByRole('button', { name: 'Save' }).click();
  await row.getByText('0 30 3 * * 1-5 2099').waitFor();

  step('run it now');
  await tasks.getByRole('button', { name: 'Run nightly-export now' }).click();
  await row.getByText('Running now…').waitFor();
  const history = page.locator('[data-section="task-history"][data-task="nightly-export"]');
  await history.locator('li[data-state="running"]').waitFor();
  writeFileSync(join(scratch, 'go'), '');

  step('its end arrives by itself');
  const finished = history.locator('li[data-state="succeeded"]');
  await finished.waitFor();
  report.runOutput = await finished.getByLabel('Output').innerText();
  report.runCount = await history.locator('li[data-run-id]').count();
  await row.locator('[data-last-run]').filter({ hasText: 'succeeded' }).waitFor();
  report.lastRun = (await row.locator('[data-last-run]').innerText()).trim();
  report.notice = (await tasks.locator('[data-notice]').innerText()).trim();
  report.taskComplete = frames.filter((f) => f.type === 'task_complete').map((f) => f.data);

  step('a second task, deleted');
  await tasks.getByRole('button', { name: 'New task' }).click();
  const second = tasks.getByRole('form', { name: 'New task' });
  await second.getByLabel('Name').fill('old-reminder');
  await second.getByLabel('Schedule', { exact: true }).fill('@daily');
  await second.getByLabel('What to ask the agent').fill('Remind me of the dentist');
  await second.getByLabel('Run on schedule').uncheck();
  await second.getByRole('button', { name: 'Create task' }).click();
  await tasks.locator('li[data-task="old-reminder"]').waitFor();
  await tasks.getByRole('button', { name: 'Delete old-reminder' }).click();
  await page.getByRole('dialog', { name: 'Delete “old-reminder”?' }).getByRole('button', { name: 'Delete task' }).click();
  await tasks.locator('li[data-task="old-reminder"]').waitFor({ state: 'detached' });

  step('heartbeat instructions');
  const heartbeat = page.locator('[data-section="heartbeat"]');
  await heartbeat.getByLabel('Heartbeat instructions').fill('Look at the inbox at noon.\nSay nothing when nothing is new.');
  await heartbeat.getByRole('button', { name: 'Save instructions' }).click();
  await heartbeat.getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
  report.tasks = await tasks.locator('li[data-task]').evaluateAll((items) => items.map((i) => i.getAttribute('data-task')));
});
