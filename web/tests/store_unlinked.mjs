// The store without a linked cloud account: one notice that says what to do, with the way to the cloud
// account page, in place of the catalogue's failures; an install code typed there, and a product's page, get
// the same notice.
// usage: node store_unlinked.mjs <url> <screenshot-dir> <email> <password> <install code>
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('store_unlinked', async ({ url, args, page, step, report }) => {
  const [email, password, code] = args;

  step('sign in, open the store');
  await signIn(page, url, email, password);
  // Every part of the catalogue the page asks for, answered, before the page is looked at.
  const parts = ['/store/products', '/store/categories', '/store/featured', '/store/products/top'].map((path) =>
    page.waitForResponse((response) => new URL(response.url()).pathname === '/api/v1' + path)
  );
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Store' }).click();
  await page.locator('[data-page="store"]').waitFor();
  const main = page.locator('[data-page="store"] main');

  step('one notice instead of the catalogue');
  report.partStatuses = await Promise.all(parts.map(async (part) => (await part).status()));
  await main.locator('[data-no-cloud]').waitFor();
  report.notices = await main.locator('[data-no-cloud]').allInnerTexts();
  report.alerts = await main.getByRole('alert').allInnerTexts();
  report.link = await main.locator('[data-no-cloud]').getByRole('link').getAttribute('href');

  step('an install code');
  const codeSection = page.locator('[data-section="install-code"]');
  await codeSection.getByLabel('Install code').fill(code);
  await codeSection.getByRole('button', { name: 'Redeem' }).click();
  await codeSection.locator('[data-no-cloud]').waitFor();
  report.codeNotice = (await codeSection.locator('[data-no-cloud]').innerText()).trim();
  report.codeAlerts = await codeSection.getByRole('alert').allInnerTexts();

  step("a product's page says the same");
  await page.goto(new URL('/store?product=s1', url).href);
  const product = page.locator('article[data-product="s1"]');
  await product.locator('[data-no-cloud]').waitFor();
  report.productNotice = (await product.locator('[data-no-cloud]').innerText()).trim();
  report.productAlerts = await product.getByRole('alert').allInnerTexts();

  step('the link leads to the cloud account page');
  await product.locator('[data-no-cloud]').getByRole('link').click();
  await page.locator('[data-page="cloud"]').waitFor();
  report.landedOn = new URL(page.url()).pathname;
});
