// Memories: the counts per layer, two pages of the list, a namespace filter, a search, one memory opened and
// edited, another deleted after the second question; a memory's hostile text stays text.
// usage: node memories.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('memories', async ({ url, args, page, step, report }) => {
  const [email, password] = args;

  step('sign in, open memories');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Memories' }).click();
  await page.locator('[data-page="memories"]').waitFor();

  step('the overview');
  const overview = page.locator('[data-section="memory-stats"]');
  await overview.locator('[data-total-count]').waitFor();
  report.totalText = (await overview.locator('[data-total-count]').innerText()).trim();
  report.layers = await overview.locator('[data-layer]').evaluateAll((items) =>
    Object.fromEntries(items.map((item) => [item.getAttribute('data-layer'), item.textContent.trim()]))
  );

  step('two pages');
  const list = page.locator('[data-section="memory-list"]');
  const rows = list.locator('tr[data-memory-id]');
  const range = list.locator('[data-range]');
  await range.filter({ hasText: '1–20 of 26' }).waitFor();
  report.firstPageRows = await rows.count();
  await list.getByRole('button', { name: 'Next' }).click();
  await range.filter({ hasText: '21–26 of 26' }).waitFor();
  report.secondPageRows = await rows.count();
  report.nextOnLastPage = await list.getByRole('button', { name: 'Next' }).isEnabled();

  step('one namespace');
  await list.getByLabel('Namespace').selectOption('tacit/preferences');
  await range.filter({ hasText: '1–1 of 1' }).waitFor();
  report.filteredKeys = await rows.locator('td:nth-child(2)').allInnerTexts();
  await list.getByLabel('Namespace').selectOption('');
  await range.filter({ hasText: '1–20 of 26' }).waitFor();

  step('search and edit');
  await list.getByRole('searchbox', { name: 'Search memories' }).fill('espresso');
  await list.getByRole('button', { name: 'Search' }).click();
  await list.getByText('Results for “espresso” in every namespace.').waitFor();
  await list.locator('table[aria-busy="false"]').waitFor();
  report.searchKeys = await rows.locator('td:nth-child(2)').allInnerTexts();
  await list.getByRole('button', { name: 'Open coffee' }).click();
  const dialog = page.getByRole('dialog', { name: 'Memory “coffee”' });
  await dialog.getByLabel('Value').fill('Prefers a flat white in the morning');
  await dialog.getByLabel('Tags (separated by commas)').fill('coffee, morning');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  report.editedRowValue = (await rows.filter({ hasText: 'coffee' }).locator('td.value').innerText()).trim();

  step('search and delete');
  await list.getByRole('searchbox', { name: 'Search memories' }).fill('obsolete');
  await list.getByRole('button', { name: 'Search' }).click();
  await list.getByRole('button', { name: 'Open old-note' }).click();
  const doomed = page.getByRole('dialog', { name: 'Memory “old-note”' });
  await doomed.getByRole('button', { name: 'Delete…' }).click();
  await doomed.getByRole('button', { name: 'Delete memory' }).click();
  await doomed.waitFor({ state: 'detached' });
  await list.getByText('Nothing matches.').waitFor();
  await overview.locator('[data-total-count="25"]').waitFor();
  report.totalAfterDelete = (await overview.locator('[data-total-count]').innerText()).trim();

  report.pwned = await page.evaluate(() => window.__pwned ?? null);
});
