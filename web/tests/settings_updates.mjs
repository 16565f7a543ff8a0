// Settings → Updates: "Check for updates" asks the server, and the answer shows in the banner at the top of
// the page; a newer version offers Install there, which asks the server to install it and shows its answer.
// usage: node settings_updates.mjs <url> <screenshot-dir> <email> <password> <current|newer>
import { runFlow, waitInPage } from './lib/harness.mjs';
import { recordBanner, signIn } from './lib/pages.mjs';

const shown = (page, pattern) =>
  waitInPage(page, (source) => window.__bannerTexts.some((text) => new RegExp(source).test(text)), pattern.source);

await runFlow('settings_updates', async ({ url, args, page, step, report }) => {
  const [email, password, mode] = args;
  await recordBanner(page);

  step('sign in, open settings');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Settings' }).click();
  await page.locator('[data-page="settings"]').waitFor();

  step('check for updates');
  const updates = page.locator('[data-section="updates"]');
  await updates.getByRole('button', { name: 'Check for updates' }).click();
  await shown(page, mode === 'newer' ? /^Version \S+ is available/ : /^You are up to date/);
  report.bannerTexts = await page.evaluate(() => window.__bannerTexts);
  const banner = page.locator('[data-banner]');
  report.bannerInView = await banner.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  });
  report.installButtons = await banner.getByRole('button', { name: 'Install' }).count();

  if (mode === 'newer') {
    step('install from the banner');
    await banner.getByRole('button', { name: 'Install' }).click();
    await shown(page, /^The update could not be installed: /);
    report.bannerTexts = await page.evaluate(() => window.__bannerTexts);
  }
});
