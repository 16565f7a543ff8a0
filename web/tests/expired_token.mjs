// A token the server refuses (forged, or expired with a refresh token that no longer works) sends the user to
// sign-in from every page, without an unhandled error in the page; after signing in they are back where they
// were. The same when the token goes bad during a session.
// usage: node expired_token.mjs <url> <screenshot-dir> <email> <password> <forged-token> <expired-token>
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

const PAGES = ['/', '/memories', '/skills', '/schedules', '/agent', '/roles', '/workflows', '/integrations', '/store', '/cloud', '/settings'];

await runFlow('expired_token', async ({ url, args, page, step, report }) => {
  const [email, password, forged, expired] = args;
  report.consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') report.consoleErrors.push(message.text());
  });
  const keep = (token) =>
    page.evaluate((value) => {
      localStorage.setItem('vexo_token', value);
      localStorage.setItem('vexo_refresh_token', 'no-longer-a-refresh-token');
      localStorage.setItem('vexo_token_expires_at', String(Math.floor(Date.now() / 1000) - 3600));
    }, token);
  report.landed = [];

  for (const [kind, token] of [['forged', forged], ['expired', expired]]) {
    for (const path of PAGES) {
      step(`${kind} token on ${path}`);
      await page.goto(new URL('/signin', url).href);
      await keep(token);
      await page.goto(new URL(path, url).href);
      await page.waitForURL((u) => u.pathname === '/signin');
      await page.getByLabel('E-mail').waitFor();
      await page.waitForLoadState('networkidle');
      const address = new URL(page.url());
      report.landed.push({ kind, path, next: address.searchParams.get('next'), tokenKept: await page.evaluate(() => localStorage.getItem('vexo_token')) });
    }
  }

  step('sign in again, back to the page');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-page="settings"]').waitFor();
  report.backAt = new URL(page.url()).pathname;

  step('the token goes bad during a session');
  await signIn(page, url, email, password);
  await keep(forged);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Agent' }).click();
  await page.waitForURL((u) => u.pathname === '/signin');
  await page.getByLabel('E-mail').waitFor();
  await page.waitForLoadState('networkidle');
  report.duringSession = new URL(page.url()).searchParams.get('next');
});
