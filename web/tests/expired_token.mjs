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
  // The token to keep, with a refresh token the server no longer knows when `refresh` is set. The sign-in
  // routes (refresh among them) take 10 requests a minute from one address, so few pages try a refresh.
  const keep = (token, refresh) =>
    page.evaluate(
      ({ token, refresh }) => {
        localStorage.setItem('vexo_token', token);
        if (refresh) localStorage.setItem('vexo_refresh_token', 'no-longer-a-refresh-token');
        else localStorage.removeItem('vexo_refresh_token');
        localStorage.setItem('vexo_token_expires_at', String(Math.floor(Date.now() / 1000) - 3600));
      },
      { token, refresh }
    );
  report.landed = [];
  const cases = [
    ...PAGES.map((path) => ({ kind: 'forged', token: forged, refresh: false, path })),
    ...['/', '/agent', '/settings'].map((path) => ({ kind: 'expired', token: expired, refresh: true, path }))
  ];
  for (const { kind, token, refresh, path } of cases) {
    step(`${kind} token on ${path}`);
    await page.goto(new URL('/signin', url).href);
    await keep(token, refresh);
    await page.goto(new URL(path, url).href);
    await page.waitForURL((u) => u.pathname === '/signin');
    await page.getByLabel('E-mail').waitFor();
    await page.waitForLoadState('networkidle');
    const address = new URL(page.url());
    const kept = await page.evaluate(() => [localStorage.getItem('vexo_token'), localStorage.getItem('vexo_refresh_token')]);
    report.landed.push({ kind, path, next: address.searchParams.get('next'), tokensKept: kept.filter((t) => t !== null).length });
  }

  step('sign in again, back to the page');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-page="settings"]').waitFor();
  report.backAt = new URL(page.url()).pathname;

  step('the token goes bad during a session');
  await signIn(page, url, email, password);
  await keep(forged, true);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Agent' }).click();
  await page.waitForURL((u) => u.pathname === '/signin');
  await page.getByLabel('E-mail').waitFor();
  await page.waitForLoadState('networkidle');
  report.duringSession = new URL(page.url()).searchParams.get('next');
});
