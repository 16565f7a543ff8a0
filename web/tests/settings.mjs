// Settings: a provider added and tested from the page answers OK; the model chosen for it is the model of the
// next chat; a notification filed on the server shows in the bell after the window gets focus.
// usage: node settings.mjs <url> <screenshot-dir> <email> <password> <scratch-dir> <base-url> <model>
// The flow writes <scratch-dir>/want-notification and waits for <scratch-dir>/notified before it looks.
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { lastReply, sendInNewChat, signIn, waitIdle } from './lib/pages.mjs';

async function waitForFile(path, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > deadline) throw new Error(`no ${path} after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

await runFlow('settings', async ({ url, args, page, step, report }) => {
  const [email, password, scratch, baseUrl, model] = args;

  step('sign in, open settings');
  await signIn(page, url, email, password);
  await page.getByRole('link', { name: 'Settings' }).click();
  await page.locator('[data-page="settings"]').waitFor();
  const providers = page.locator('[data-section="providers"]');

  step('add a provider');
  await providers.getByRole('button', { name: 'Add a provider' }).click();
  await providers.getByLabel('Name').fill('Local service');
  await providers.getByLabel('Type').selectOption('deepseek');
  await providers.getByLabel('API key').fill('sk-settings-0123456789');
  await providers.getByLabel('Base URL').fill(baseUrl);
  await providers.getByRole('button', { name: 'Add provider' }).click();
  await providers.getByText('Local service').waitFor();

  step('test it');
  await providers.getByRole('button', { name: 'Test Local service' }).click();
  const result = providers.locator('[data-test-result]');
  await result.filter({ hasNotText: 'Testing…' }).waitFor();
  report.testResult = { text: (await result.innerText()).trim(), ok: (await result.getAttribute('class'))?.includes('ok') ?? false };

  step('choose its model');
  await providers.getByRole('button', { name: 'Edit Local service' }).click();
  await providers.getByLabel('Model').fill(model);
  await providers.getByRole('button', { name: 'Save' }).click();
  await providers.getByText(`OpenAI-compatible · ${model}`).waitFor();

  step('a notification shows after focus');
  writeFileSync(join(scratch, 'want-notification'), '');
  await waitForFile(join(scratch, 'notified'), 60000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  const bell = page.locator('button[data-unread]');
  await page.locator('button[data-unread="1"]').waitFor();
  report.bellLabel = await bell.getAttribute('aria-label');
  await bell.click();
  report.notificationTitles = await page.getByRole('region', { name: 'Notifications' }).locator('strong').allInnerTexts();

  step('the next chat uses the chosen model');
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Chats' }).click();
  await page.locator('[data-connection="online"]').waitFor();
  await sendInNewChat(page, 'Hello there marker-settings');
  await lastReply(page).getByText('Hello from the chosen model.').waitFor();
  await waitIdle(page);
});
