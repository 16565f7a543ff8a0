// Settings → Account: the tool permissions shown as the server reads them (a category the stored map leaves
// out is allowed), changed with their switches and saved; and every section's save button looks the same.
// usage: node settings_account.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

const CATEGORIES = ['desktop', 'web', 'filesystem', 'memory', 'other'];

await runFlow('settings_account', async ({ url, args, page, step, report }) => {
  const [email, password] = args;

  step('sign in, open settings');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Settings' }).click();
  await page.locator('[data-page="settings"]').waitFor();
  const account = page.locator('[data-section="account"]');
  const permissions = account.getByRole('form', { name: 'Tool permissions' });

  step('the stored permissions');
  await permissions.getByRole('switch', { name: 'desktop', exact: true }).and(page.locator(':enabled')).waitFor();
  const states = async () =>
    Object.fromEntries(
      await Promise.all(CATEGORIES.map(async (name) => [name, await permissions.getByRole('switch', { name, exact: true }).isChecked()]))
    );
  report.shown = await states();

  step('change and save them');
  await permissions.getByRole('switch', { name: 'web', exact: true }).check();
  await permissions.getByRole('switch', { name: 'desktop', exact: true }).uncheck();
  await permissions.getByRole('button', { name: 'Save permissions' }).click();
  await permissions.getByRole('status').filter({ hasText: 'Permissions saved.' }).waitFor();

  step('read again after a reload');
  await page.reload();
  await permissions.getByRole('switch', { name: 'desktop', exact: true }).and(page.locator(':enabled')).waitFor();
  report.afterReload = await states();

  step('the save buttons of every section');
  await page.locator('[data-section="agent"]').getByRole('button', { name: 'Save', exact: true }).waitFor();
  const buttons = [
    ['models', 'Save routing'],
    ['agent', 'Save'],
    ['account', 'Save details'],
    ['account', 'Save permissions'],
    ['account', 'Change password']
  ];
  report.saveLooks = {};
  for (const [section, name] of buttons) {
    const button = page.locator(`[data-section="${section}"]`).getByRole('button', { name, exact: true });
    report.saveLooks[name] = await button.evaluate((node) => {
      const style = getComputedStyle(node);
      return [style.backgroundColor, style.color, style.borderColor, style.fontWeight, style.borderRadius].join(' ');
    });
  }
});
