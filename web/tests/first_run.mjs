// First run: the setup wizard makes the administrator and lands in the chat; sign out; a wrong password shows
// the server's message; the right one signs in again.
// usage: node first_run.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';

await runFlow('first_run', async ({ url, args, page, step, report }) => {
  const [email, password] = args;

  step('open the app: the setup wizard');
  await page.goto(url);
  await page.waitForURL('**/setup');
  report.firstPath = new URL(page.url()).pathname;

  step('create the administrator');
  await page.getByLabel('Your name').fill('Ada');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Create account' }).click();

  step('choose the personality and finish');
  await page.getByRole('heading', { name: 'Your assistant' }).waitFor();
  await page.getByLabel("Assistant's name").fill('Juno');
  await page.getByRole('radio').first().check();
  await page.getByRole('button', { name: 'Start' }).click();

  step('signed in: the chat page, connected');
  await page.locator('[data-page="chat"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();
  report.tokenAfterSetup = await page.evaluate(() => !!localStorage.getItem('vexo_token'));

  step('sign out');
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  report.tokenAfterSignOut = await page.evaluate(() => localStorage.getItem('vexo_token'));

  step('a wrong password');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password + '-wrong');
  await page.getByRole('button', { name: 'Sign in' }).click();
  report.wrongPasswordMessage = (await page.getByRole('alert').textContent())?.trim();

  step('the right password');
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-page="chat"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();
  report.refreshTokenStored = await page.evaluate(() => !!localStorage.getItem('vexo_refresh_token'));
  report.finalPath = new URL(page.url()).pathname;
});
