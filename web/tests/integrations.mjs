// Integrations: the suggested servers are listed; the reference MCP server is added by its address, tested
// and connected, and its tools show under it; a suggestion is added, renamed, tested and deleted; a server
// that wants OAuth is signed in to through the browser window the page opens, and is connected with its tools.
// A server whose sign-in address is not a web address gets the server's refusal and no window; a tool's
// description, markup included, shows as text.
// usage: node integrations.mjs <url> <screenshot-dir> <email> <password> <reference-url> <oauth-server-url>
//        <rogue-server-url>
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

const CONNECT_TIMEOUT_MS = 90000;

await runFlow('integrations', async ({ url, args, context, page, step, report }) => {
  const [email, password, referenceUrl, oauthUrl, rogueUrl] = args;
  const list = page.locator('[data-section="integrations"]');
  const row = (name) => list.locator('li[data-integration-id]').filter({ has: page.getByText(name, { exact: true }) });
  const resultOf = async (name) => {
    const result = row(name).locator('[data-result]');
    await result.filter({ hasNotText: /…$/ }).waitFor({ timeout: CONNECT_TIMEOUT_MS });
    return { text: (await result.innerText()).trim(), ok: (await result.getAttribute('class'))?.includes('ok') ?? false };
  };
  const toolsOf = (name) => row(name).locator('[data-tool]').evaluateAll((items) => items.map((i) => i.getAttribute('data-tool')));

  step('sign in, open integrations');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Integrations' }).click();
  await page.locator('[data-page="integrations"]').waitFor();
  const registry = page.locator('[data-section="registry"]');
  await registry.locator('[data-registry-entry]').first().waitFor();
  report.registryShown = await registry.locator('[data-registry-entry]').evaluateAll((items) =>
    items.map((i) => i.getAttribute('data-registry-entry'))
  );

  step('add the reference server');
  await list.getByRole('button', { name: 'Add an integration' }).click();
  const form = page.getByRole('form', { name: 'Add an integration' });
  await form.getByLabel('Name').fill('Everything');
  await form.getByLabel('Kind').selectOption('http');
  await form.getByLabel('Server address').fill(referenceUrl);
  await form.getByRole('button', { name: 'Add integration' }).click();
  await row('Everything').waitFor();

  step('test it');
  await row('Everything').getByRole('button', { name: 'Test Everything' }).click();
  report.testResult = await resultOf('Everything');

  step('connect it; its tools show');
  await row('Everything').getByRole('button', { name: 'Connect Everything' }).click();
  report.connectResult = await resultOf('Everything');
  await row('Everything').getByRole('list', { name: 'Tools of Everything' }).waitFor();
  report.toolsShown = await toolsOf('Everything');

  step('add a suggestion, rename it, test it');
  await registry.getByRole('button', { name: 'Add memory' }).click();
  const suggested = page.getByRole('form', { name: 'Add an integration' });
  report.suggestionCommand = [await suggested.getByLabel('Command').inputValue(), await suggested.getByLabel('Arguments').inputValue()];
  await suggested.getByRole('button', { name: 'Add integration' }).click();
  await row('memory').getByRole('button', { name: 'Edit memory' }).click();
  const edit = page.getByRole('form', { name: 'Edit memory' });
  await edit.getByLabel('Name').fill('Memory graph');
  await edit.getByRole('button', { name: 'Save integration' }).click();
  await row('Memory graph').waitFor();
  await row('Memory graph').getByRole('button', { name: 'Test Memory graph' }).click();
  report.stdioTestResult = await resultOf('Memory graph');

  step('delete it');
  await row('Memory graph').getByRole('button', { name: 'Delete Memory graph' }).click();
  await page.getByRole('dialog', { name: 'Delete Memory graph?' }).getByRole('button', { name: 'Delete integration' }).click();
  await row('Memory graph').waitFor({ state: 'detached' });

  step('sign in to a server through OAuth');
  await list.getByRole('button', { name: 'Add an integration' }).click();
  await form.getByLabel('Name').fill('Secured');
  await form.getByLabel('Server address').fill(oauthUrl);
  await form.getByLabel('Sign-in').selectOption('oauth');
  await form.getByRole('button', { name: 'Add integration' }).click();
  const popupOpened = context.waitForEvent('page');
  await row('Secured').getByRole('button', { name: 'Sign in to Secured' }).click();
  const popup = await popupOpened;
  await row('Secured').locator('[data-sign-in-waiting]').waitFor();
  await popup.getByText(/tools registered/).waitFor();
  report.callbackPage = (await popup.locator('.msg').innerText()).trim();
  await popup.close();
  await list.locator('li[data-connection="connected"]').filter({ has: page.getByText('Secured', { exact: true }) }).waitFor();
  report.signInResult = await resultOf('Secured');
  report.securedTools = await toolsOf('Secured');
  report.hostileDescriptionShown = (await row('Secured').locator('[data-tool] .muted').innerText()).replace(/^\s*—\s*/, '');

  step('a sign-in address that is not a web address is refused');
  await list.getByRole('button', { name: 'Add an integration' }).click();
  await form.getByLabel('Name').fill('Rogue');
  await form.getByLabel('Server address').fill(rogueUrl);
  await form.getByLabel('Sign-in').selectOption('oauth');
  await form.getByRole('button', { name: 'Add integration' }).click();
  report.pagesBeforeRogue = context.pages().length;
  await row('Rogue').getByRole('button', { name: 'Sign in to Rogue' }).click();
  report.rogueResult = await resultOf('Rogue');
  report.pagesAfterRogue = context.pages().length;
  report.scriptRan = await page.evaluate(() => window.__hostile === 1 || window.__rogue === 1);
});
