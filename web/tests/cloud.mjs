// Cloud account: after one chat whose model answer reports the gateway's allowance, sign-in in the system browser (the flow plays the browser coming back to the app), the account
// and its usage, billing (checkout and portal open in the system browser, cancel, invoices, payment methods),
// the cloud's site, disconnecting the account while staying signed in, and connecting again with a code.
// usage: node cloud.mjs <url> <screenshot-dir> <email> <password> <file the stand-in browser writes> <code>
import { existsSync, readFileSync } from 'node:fs';
import { runFlow } from './lib/harness.mjs';
import { lastReply, sendInNewChat, signIn, waitIdle } from './lib/pages.mjs';

// The addresses the app asked the system browser to open so far (whole lines only).
function opened(file) {
  if (!existsSync(file)) return [];
  const lines = readFileSync(file, 'utf8').split('\n');
  return lines.slice(0, -1).filter(Boolean);
}

async function waitForOpened(file, count, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (opened(file).length < count) {
    if (Date.now() > deadline) throw new Error(`the browser was asked to open ${opened(file).length} addresses, not ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return opened(file);
}

await runFlow('cloud', async ({ url, args, page, step, report }) => {
  const [email, password, openedFile, code] = args;
  await page.context().route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());

  step('sign in, chat once through the model service');
  await signIn(page, url, email, password);
  await sendInNewChat(page, 'Hello marker-usage');
  await lastReply(page).getByText('Hello through the gateway.').waitFor();
  await waitIdle(page);

  step('open the cloud account page');
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Cloud account' }).click();
  const section = page.locator('[data-section="cloud-account"]');
  await section.locator('[data-account]').filter({ hasText: 'Not connected' }).waitFor();

  step('sign in to the cloud in the browser');
  await section.getByRole('button', { name: 'Sign in with the browser' }).click();
  await section.getByText('Waiting for the sign-in in your browser…').waitFor();
  const [authorize] = await waitForOpened(openedFile, 1, 30000);
  const state = new URL(authorize).searchParams.get('state');
  const back = await fetch(new URL(`/auth/corvanet/callback?state=${encodeURIComponent(state)}&code=code-1`, url));
  report.callbackPage = await back.text();
  await section.locator('[data-cloud-notice]').waitFor();
  report.signInNotice = (await section.locator('[data-cloud-notice]').innerText()).trim();
  await section.locator('[data-account-email]').waitFor();
  report.accountAfterSignIn = (await section.locator('[data-account-email]').innerText()).trim();

  step('usage');
  const usage = page.locator('[data-section="usage"]');
  await usage.locator('[data-quota]').first().waitFor();
  report.usage = (await usage.locator('[data-quota]').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
  report.usageMeters = await usage.locator('progress').evaluateAll((bars) => bars.map((bar) => bar.getAttribute('value')));

  step('billing');
  const billing = page.locator('[data-section="billing"]');
  await billing.getByRole('button', { name: 'Subscribe to Pro' }).waitFor();
  report.prices = (await billing.locator('.prices li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
  report.subscription = (await billing.locator('[data-subscription]').innerText()).trim();
  report.invoices = await billing.getByRole('list', { name: 'Invoices' }).getByRole('listitem').allInnerTexts();
  report.invoiceLinks = await billing.getByRole('list', { name: 'Invoices' }).getByRole('link').evaluateAll((links) =>
    links.map((a) => ({ href: a.getAttribute('href'), target: a.getAttribute('target'), rel: a.getAttribute('rel') }))
  );
  report.paymentMethods = await billing.getByRole('list', { name: 'Payment methods' }).getByRole('listitem').allInnerTexts();
  await billing.getByRole('button', { name: 'Subscribe to Pro' }).click();
  await billing.locator('[data-billing-notice]').filter({ hasText: 'checkout' }).waitFor();
  report.checkoutNotice = (await billing.locator('[data-billing-notice]').innerText()).trim();
  await billing.getByRole('button', { name: 'Open the billing portal' }).click();
  await billing.locator('[data-billing-notice]').filter({ hasText: 'portal' }).waitFor();
  await billing.getByRole('button', { name: 'Cancel subscription…' }).click();
  await page.getByRole('dialog', { name: 'Cancel the subscription?' }).getByRole('button', { name: 'Cancel the subscription' }).click();
  await billing.locator('[data-billing-notice]').filter({ hasText: 'cancelled' }).waitFor();
  await billing.locator('[data-subscription]').filter({ hasText: 'canceled' }).waitFor();
  report.subscriptionAfterCancel = (await billing.locator('[data-subscription]').innerText()).trim();

  step("the cloud's site");
  await section.getByRole('button', { name: "Open the cloud's site" }).click();
  await section.locator('[data-cloud-notice]').filter({ hasText: 'site' }).waitFor();
  await waitForOpened(openedFile, 4, 30000);

  step('disconnect the cloud account');
  await section.getByRole('button', { name: 'Disconnect the cloud account…' }).click();
  await page.getByRole('dialog', { name: 'Disconnect the cloud account?' }).getByRole('button', { name: 'Disconnect', exact: true }).click();
  await section.locator('[data-account]').filter({ hasText: 'Not connected' }).waitFor();
  report.disconnectNotice = (await section.locator('[data-cloud-notice]').innerText()).trim();
  report.billingAfterDisconnect = await page.locator('[data-section="billing"]').count();
  // Still signed in to the app: the page stays, and the app's own routes still answer.
  report.pathAfterDisconnect = new URL(page.url()).pathname;
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Settings' }).click();
  await page.locator('[data-page="settings"]').waitFor();
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Cloud account' }).click();
  await section.locator('[data-account]').filter({ hasText: 'Not connected' }).waitFor();

  step('connect with a code');
  await section.getByLabel('Connection code').fill(code);
  await section.getByRole('button', { name: 'Connect', exact: true }).click();
  await section.locator('[data-cloud-notice]').filter({ hasText: 'code' }).waitFor();
  report.accountAfterCode = (await section.locator('[data-account-email]').innerText()).trim();

  step('a refused code is a readable error');
  await section.getByLabel('Connection code').fill('WRONG-CODE');
  await section.getByRole('button', { name: 'Connect', exact: true }).click();
  report.codeError = (await section.getByRole('alert').innerText()).trim();

  report.pwned = await page.evaluate(() => window.__pwned ?? null);
});
