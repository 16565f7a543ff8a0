// Per-entity settings: the chat's settings (the main agent) changed field by field and one field reset; a
// role's settings changed from its chat and from the Roles page; another role's settings stored and then
// reset as a whole.
// usage: node entity_settings.mjs <url> <screenshot-dir> <email> <password> <scratch-dir> <role-id> <other-role-id>
// The flow writes <scratch-dir>/other-set once the other role's setting is saved and waits for
// <scratch-dir>/other-checked before it resets that role.
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

async function waitForFile(path, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > deadline) throw new Error(`no ${path} after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Changes one field and waits for the panel to say that it was saved.
async function saved(panel, what, change) {
  await change();
  await panel.getByRole('status').filter({ hasText: `${what} saved.` }).waitFor();
}

await runFlow('entity_settings', async ({ url, args, page, step, report }) => {
  const [email, password, scratch, roleId, otherRoleId] = args;

  step('sign in, open the chat settings');
  await signIn(page, url, email, password);
  await page.getByRole('button', { name: 'Chat settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Chat settings' });
  const main = dialog.locator('[data-entity-settings="main/main"]');
  await main.getByRole('checkbox', { name: 'Heartbeat on' }).waitFor();

  step('change the main agent field by field');
  await saved(main, 'Interval', () => main.getByLabel('Heartbeat interval').selectOption('15'));
  await saved(main, 'Permission “shell”', () => main.getByLabel('Permission shell').selectOption('deny'));
  await saved(main, 'Model', async () => {
    await main.getByLabel('Preferred model').fill('model-pref-x');
    await main.getByLabel('Preferred model').press('Tab');
  });
  const resetModel = main.getByRole('button', { name: 'Reset preferred model' });
  await resetModel.waitFor();
  report.mainResetButtons = await main.getByRole('button', { name: /^Reset (?!all$)/ }).count();

  step('reset one field');
  await resetModel.click();
  await resetModel.waitFor({ state: 'detached' });
  report.mainModelAfterReset = await main.getByLabel('Preferred model').inputValue();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });

  step("a role's chat shows the role's settings");
  await page.goto(new URL(`/?chat=${encodeURIComponent(`role:${roleId}:web`)}`, url).href);
  await page.locator('[data-connection="online"]').waitFor();
  await page.getByRole('button', { name: 'Chat settings' }).click();
  const roleChatPanel = page.getByRole('dialog', { name: 'Chat settings' }).locator(`[data-entity-settings="role/${roleId}"]`);
  await saved(roleChatPanel, 'Heartbeat', () => roleChatPanel.getByRole('checkbox', { name: 'Heartbeat on' }).uncheck());
  report.scoutHeartbeatChecked = await roleChatPanel.getByRole('checkbox', { name: 'Heartbeat on' }).isChecked();
  await page.getByRole('dialog', { name: 'Chat settings' }).getByRole('button', { name: 'Close' }).click();

  step("a role's settings on the Roles page");
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Roles' }).click();
  await page.locator('[data-page="roles"]').waitFor();
  await page.getByRole('button', { name: 'Settings of Scout' }).click();
  const scout = page.locator(`[data-entity-settings="role/${roleId}"]`);
  report.scoutHeartbeatOnRolesPage = await scout.getByRole('checkbox', { name: 'Heartbeat on' }).isChecked();
  await saved(scout, 'Resource “screen”', () => scout.getByLabel('Resource screen').selectOption('deny'));
  await saved(scout, 'Personality', async () => {
    await scout.getByLabel('Personality snippet').fill('Speak briefly.');
    await scout.getByLabel('Personality snippet').press('Tab');
  });

  step("another role's settings, stored and then reset as a whole");
  await page.getByRole('button', { name: 'Settings of Drifter' }).click();
  const drifter = page.locator(`[data-entity-settings="role/${otherRoleId}"]`);
  await saved(drifter, 'Model', async () => {
    await drifter.getByLabel('Preferred model').fill('drifter-model');
    await drifter.getByLabel('Preferred model').press('Tab');
  });
  writeFileSync(join(scratch, 'other-set'), '');
  await waitForFile(join(scratch, 'other-checked'), 60000);
  await drifter.getByRole('button', { name: 'Reset all' }).click();
  await drifter.getByRole('status').filter({ hasText: 'Every setting inherits again.' }).waitFor();
  report.drifterModelAfterReset = await drifter.getByLabel('Preferred model').inputValue();
});
