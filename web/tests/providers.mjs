// The provider form: which kinds it offers and the fields each shows, one provider of every kind added and
// tested from the page, how the rows read back, and the cloud account's row left read-only.
// usage: node providers.mjs <url> <screenshot-dir> <email> <password> <local-service-address> <model>
// Only the local service gets an address or a key: nothing here may reach a public service.
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('providers', async ({ url, args, page, step, report }) => {
  const [email, password, address, model] = args;

  step('sign in, open settings');
  await signIn(page, url, email, password);
  await page.goto(new URL('/settings', url).href);
  await page.locator('[data-page="settings"]').waitFor();
  const providers = page.locator('[data-section="providers"]');
  await providers.getByText('Cloud account').waitFor();

  step('the kinds offered');
  await providers.getByRole('button', { name: 'Add a provider' }).click();
  const type = providers.getByLabel('Type');
  report.offered = await type.locator('option').evaluateAll((options) => options.map((o) => ({ value: o.value, label: o.textContent.trim() })));
  report.fields = {};
  for (const { value } of report.offered) {
    await type.selectOption(value);
    report.fields[value] = {
      apiKey: await providers.getByLabel('API key').isVisible(),
      address: await providers.getByLabel('Base URL').isVisible(),
      modelRequired: await providers.getByLabel('Model').evaluate((input) => input.required)
    };
  }
  await providers.getByRole('button', { name: 'Cancel' }).click();

  step('one of each kind');
  for (const { value, label } of report.offered) {
    await providers.getByRole('button', { name: 'Add a provider' }).click();
    await providers.getByLabel('Name').fill(`Kind ${value}`);
    await providers.getByLabel('Type').selectOption(value);
    if (value === 'compatible') {
      await providers.getByLabel('Service').selectOption({ label: 'OpenRouter' });
      report.presetAddress = await providers.getByLabel('Base URL').inputValue();
      await providers.getByLabel('API key').fill('sk-compatible-0123456789');
      await providers.getByLabel('Base URL').fill(address);
      await providers.getByLabel('Model').fill(model);
    }
    // The local server of models is pointed at the local service, which does not speak its protocol.
    if (value === 'ollama') await providers.getByLabel('Base URL').fill(address);
    await providers.getByRole('button', { name: 'Add provider' }).click();
    await providers.locator('li', { hasText: `Kind ${value}` }).waitFor();
    report.added = [...(report.added ?? []), label];
  }

  step('test each');
  report.tests = {};
  for (const { value } of report.offered) {
    const row = providers.locator('li', { hasText: `Kind ${value}` });
    await row.getByRole('button', { name: `Test Kind ${value}` }).click();
    const result = row.locator('[data-test-result]');
    await result.filter({ hasNotText: 'Testing…' }).waitFor({ timeout: 90000 });
    report.tests[value] = (await result.innerText()).trim();
  }

  step('how they read back');
  await page.reload();
  await providers.locator('li', { hasText: 'Kind compatible' }).waitFor();
  report.kinds = {};
  for (const { value } of report.offered) {
    report.kinds[value] = (await providers.locator('li', { hasText: `Kind ${value}` }).locator('[data-kind]').innerText()).trim();
  }
  await providers.getByRole('button', { name: 'Edit Kind compatible' }).click();
  report.compatibleEdit = {
    type: await providers.getByLabel('Type').inputValue(),
    address: await providers.getByLabel('Base URL').inputValue(),
    model: await providers.getByLabel('Model').inputValue()
  };
  await providers.getByRole('button', { name: 'Cancel' }).click();
  const cloud = providers.locator('li', { hasText: 'Cloud account' });
  report.cloudButtons = await cloud.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));
});
