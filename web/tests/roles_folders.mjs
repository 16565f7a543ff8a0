// Role folders on disk on the Roles page: each says where its folder is (the user's or the installed roles
// folder), that the agent's role tool uses it by its name, and that it is changed or removed through ROLE.md.
// usage: node roles_folders.mjs <url> <screenshot-dir> <email> <password> <folder-role-name>...
import { runFlow } from './lib/harness.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('roles_folders', async ({ url, args, page, step, report }) => {
  const [email, password, ...names] = args;

  step('sign in, open the roles');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Roles' }).click();
  await page.locator('[data-page="roles"]').waitFor();

  step('what each folder role says');
  const section = page.getByRole('region', { name: 'Role folders on disk' });
  report.folders = {};
  for (const name of names) {
    const entry = section.locator(`[data-folder-role="${name}"]`);
    await entry.waitFor();
    const text = async (selector) => (await entry.locator(selector).innerText()).replace(/\s+/g, ' ').trim();
    report.folders[name] = {
      source: (await entry.locator('.muted').first().innerText()).trim(),
      where: await text('[data-where]'),
      use: await text('[data-use]'),
      change: await text('[data-change]')
    };
  }
  // Every action button of the page acts on stored roles; none is offered on a folder role.
  report.folderButtons = await section.getByRole('button').count();
});
