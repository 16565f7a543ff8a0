// Store: the catalogue from the cloud (featured, top, categories, search, the kinds of product, a next page), an install code
// that installs a skill whose dependencies wait for approval in a dialog, a product page with its pictures,
// reviews, feedback and similar products, install and uninstall of a skill, and an app that asks for payment.
// The cloud's texts try to run script; the probe window.__pwned must stay unset.
// usage: node store.mjs <url> <screenshot-dir> <email> <password> <install code>
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

const cardNames = (list) => list.locator('[data-product-card] strong').allInnerTexts();

await runFlow('store', async ({ url, args, page, step, report }) => {
  const [email, password, code] = args;
  // Nothing may leave the machine, whatever the cloud's texts point at.
  await page.context().route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());

  step('sign in, open the store');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Store' }).click();
  await page.locator('[data-page="store"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();

  step('the catalogue');
  const featured = page.getByRole('list', { name: 'Featured products' });
  await featured.locator('[data-product-card]').first().waitFor();
  report.featured = await cardNames(featured);
  report.top = await cardNames(page.getByRole('list', { name: 'Top skills' }));
  report.categories = await page.getByLabel('Category').locator('option').allInnerTexts();
  const all = page.getByRole('list', { name: 'All products', exact: true });
  await all.locator('[data-product-card]').first().waitFor();
  report.products = await cardNames(all);

  step('search and filter');
  await page.getByLabel('Search the store').fill('pdf');
  await page.getByRole('button', { name: 'Search' }).click();
  await all.locator('[data-product-card]').filter({ hasText: 'Only PDF Tools' }).waitFor();
  report.searched = await cardNames(all);
  await page.getByLabel('Search the store').fill('');
  await page.getByLabel('Category').selectOption('documents');
  await all.locator('[data-product-card]').filter({ hasText: 'Filed under documents' }).waitFor();
  report.filtered = await cardNames(all);
  await page.getByLabel('Category').selectOption('');
  report.kinds = {};
  for (const kind of ['Apps', 'Skills', 'Workflows']) {
    await page.getByRole('group', { name: 'Kind of product' }).getByRole('button', { name: kind }).click();
    const list = page.getByRole('list', { name: kind, exact: true });
    await list.locator('[data-product-card]').first().waitFor();
    report.kinds[kind] = await cardNames(list);
    if (kind === 'Skills') {
      await page.getByRole('button', { name: /^Show more/ }).click();
      await list.locator('[data-product-card]').nth(1).waitFor();
      report.moreSkills = await cardNames(list);
      report.moreButtons = await page.getByRole('button', { name: /^Show more/ }).count();
    }
  }

  step('an install code, and what the skill needs');
  await page.getByLabel('Install code').fill(code);
  await page.getByRole('button', { name: 'Redeem' }).click();
  report.codeResult = (await page.locator('[data-code-result]').innerText()).trim();
  const dialog = page.getByRole('dialog', { name: 'Install what this needs?' });
  await dialog.getByRole('listitem').filter({ hasText: '@acme/skills/broken' }).waitFor();
  report.pending = await dialog.getByRole('list', { name: 'Items waiting for approval' }).getByRole('listitem').allInnerTexts();
  await dialog.getByRole('button', { name: 'Install them' }).click();
  report.depSummary = (await dialog.locator('[data-dep-summary]').innerText()).trim();
  report.depProgress = await dialog.getByRole('list', { name: 'Install progress' }).getByRole('listitem').allInnerTexts();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'hidden' });

  step('the product page');
  await page.getByRole('group', { name: 'Kind of product' }).getByRole('button', { name: 'All products' }).click();
  await all.getByRole('button', { name: 'Open PDF Tools' }).click();
  const product = page.locator('article[data-product="s1"]');
  await product.getByRole('heading', { name: 'PDF Tools' }).waitFor();
  await product.getByRole('region', { name: 'Description' }).locator('strong', { hasText: 'Reads every PDF' }).waitFor();
  await product.getByText('Clear and quick').waitFor();
  await product.getByRole('button', { name: 'Open Weather Board' }).waitFor();
  report.pictures = await product.locator('.pictures img').evaluateAll((images) => images.map((i) => i.getAttribute('src')));
  report.pictureLinks = await product.locator('.pictures a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
  report.feedback = await product.locator('.feedback li').allInnerTexts();
  report.description = await product.getByRole('region', { name: 'Description' }).evaluate((el) => ({
    text: el.innerText,
    dangerous: el.querySelectorAll('script, iframe, object, embed, form, img[src="x"]').length,
    handlerAttributes: [...el.querySelectorAll('*')].flatMap((n) => [...n.attributes].map((a) => a.name)).filter((n) => n.startsWith('on'))
  }));
  report.installedBadge = await product.locator('.actions .installed').count();

  step('install the skill from its page');
  await product.getByRole('button', { name: 'Install PDF Tools', exact: true }).click();
  report.installOutcome = (await product.locator('[data-install-outcome]').innerText()).trim();

  step('review and feedback');
  await product.getByLabel('Rating').selectOption('4');
  await product.getByLabel('Review title').fill('Handy');
  await product.getByLabel('Your review').fill('Reads my bank statements.');
  await product.getByRole('button', { name: 'Send review' }).click();
  await product.getByText('Thank you: your review was sent.').waitFor();
  await product.getByLabel('Kind of feedback').selectOption('bug');
  await product.getByLabel('Your feedback').fill('Crashes on scanned pages.');
  await product.getByRole('button', { name: 'Send feedback' }).click();
  await product.getByText('Thank you: your feedback was sent.').waitFor();

  step('uninstall the skill');
  await product.getByRole('button', { name: 'Uninstall PDF Tools' }).click();
  report.uninstallOutcome = (await product.locator('[data-install-outcome]').innerText()).trim();

  step('a similar product that is an app and must be paid for');
  await product.getByRole('button', { name: 'Open Weather Board' }).click();
  const app = page.locator('article[data-product="a1"]');
  await app.getByRole('heading', { name: 'Weather Board' }).waitFor();
  report.appUninstallButtons = await app.getByRole('button', { name: /^Uninstall/ }).count();
  await app.getByRole('button', { name: 'Install Weather Board', exact: true }).click();
  const outcome = app.locator('[data-install-outcome]');
  await outcome.waitFor();
  report.appOutcome = (await outcome.innerText()).trim();
  report.checkoutLink = await outcome.getByRole('link', { name: 'Pay for it' }).getAttribute('href');

  step('a failing cloud is a readable error');
  await app.getByRole('button', { name: 'Back to the catalogue' }).click();
  await page.getByLabel('Install code').fill('SKIL-ZZZZ-ZZZZ');
  await page.getByRole('button', { name: 'Redeem' }).click();
  report.codeError = (await page.locator('[data-section="install-code"] [role="alert"]').innerText()).trim();

  report.pwned = await page.evaluate(() => window.__pwned ?? null);
});
