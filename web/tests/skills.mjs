// Skills: one made on the page shows its SKILL.md rendered (and inert where it tries to run script), appears
// in the list once the app has loaded it, is edited; a new skill under its name is asked about first, No by
// default, and No writes nothing; switched off, it still shows what it is and where its file lies; one written
// to disk by another program appears after the window gets focus, has its instructions replaced after the
// question, and is deleted from the page.
// usage: node skills.mjs <url> <screenshot-dir> <email> <password> <user-skills-dir>
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow, TIMEOUT_MS } from './lib/harness.mjs';
import { focused } from './lib/dialogs.mjs';
import { signIn } from './lib/pages.mjs';

const HOSTILE_BODY = [
  '# Weekly digest',
  '',
  'Collect the **highlights** of the week.',
  '',
  '<img src=x onerror="window.__pwned=1">',
  '',
  '<script>window.__pwned=2</script>',
  '',
  '[open](javascript:window.__pwned=3)'
].join('\n');

// The server reloads skills from disk a moment after a change and says nothing; the page asks again when the
// window gets focus, so focus is given until the row shows what is expected.
async function untilListed(page, locator) {
  const deadline = Date.now() + TIMEOUT_MS;
  for (;;) {
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    try {
      await locator.waitFor({ timeout: 500 });
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}

await runFlow('skills', async ({ url, args, page, step, report }) => {
  const [email, password, userSkills] = args;
  await page.context().route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());

  step('sign in, open skills');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Skills' }).click();
  await page.locator('[data-page="skills"]').waitFor();
  const own = page.locator('[data-section="own-skills"]');

  step('make a skill');
  await own.getByRole('button', { name: 'New skill' }).click();
  const form = own.getByRole('form', { name: 'New skill' });
  await form.getByLabel('Name').fill('weekly-digest');
  await form.getByLabel('What it is for').fill('Sums up the week: "highlights" first');
  await form.getByLabel('Instructions (Markdown)').fill(HOSTILE_BODY);
  await form.getByRole('button', { name: 'Create skill' }).click();

  step('its text, rendered');
  const panel = page.locator('[data-skill-open="weekly-digest"]');
  const body = panel.locator('[data-skill-body]');
  await body.getByRole('heading', { name: 'Weekly digest' }).waitFor();
  report.boldText = await body.locator('strong').allInnerTexts();
  report.settingsBlock = await panel.getByLabel('Skill settings').innerText();
  report.bodyDom = await body.evaluate((el) => ({
    dangerous: el.querySelectorAll('script, iframe, object, embed, form, img[src="x"]').length,
    handlers: [...el.querySelectorAll('*')].flatMap((n) => [...n.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
    hrefs: [...el.querySelectorAll('a')].map((a) => a.getAttribute('href'))
  }));
  for (const link of await body.locator('a').all()) await link.click({ force: true }).catch(() => {});

  step('listed once loaded');
  const row = own.locator('li[data-skill="weekly-digest"]');
  await untilListed(page, row.getByText('Sums up the week: "highlights" first'));

  step('edit it');
  await panel.getByRole('button', { name: 'Edit' }).click();
  const source = panel.getByLabel('Skill file');
  const text = await source.inputValue();
  await source.fill(text.replace('the **highlights**', 'the **three highlights**'));
  await panel.getByRole('button', { name: 'Save' }).click();
  await body.locator('strong').filter({ hasText: 'three highlights' }).waitFor();

  step('a new skill with its name is asked about, and No keeps it');
  await own.getByRole('button', { name: 'New skill' }).click();
  await form.getByLabel('Name').fill('weekly-digest');
  await form.getByLabel('What it is for').fill('A different skill');
  await form.getByLabel('Instructions (Markdown)').fill('Replaced instructions.');
  await form.getByRole('button', { name: 'Create skill' }).click();
  const replace = page.getByRole('dialog', { name: 'Replace “weekly-digest”?' });
  await replace.waitFor();
  report.replaceQuestion = (await replace.locator('p').innerText()).trim();
  report.replaceFocus = await focused(page, 'Replace “weekly-digest”?');
  // Enter answers with the button that has focus.
  await page.keyboard.press('Enter');
  await replace.waitFor({ state: 'detached' });
  report.formAfterNo = await form.count();
  await form.getByRole('button', { name: 'Cancel' }).click();
  // Opened again, the skill reads as the server has it: as it was.
  await own.getByRole('button', { name: 'Open weekly-digest' }).click();
  await body.locator('strong').filter({ hasText: 'three highlights' }).waitFor();
  report.textAfterNo = await body.innerText();

  step('switch it off');
  await own.getByRole('switch', { name: 'Use weekly-digest' }).click();
  await own.locator('li[data-skill="weekly-digest"][data-enabled="false"]').waitFor();
  report.switchChecked = await own.getByRole('switch', { name: 'Use weekly-digest' }).isChecked();

  step('a switched-off skill still shows what it is');
  await panel.getByRole('button', { name: 'Close' }).click();
  await own.getByRole('button', { name: 'Open weekly-digest' }).click();
  const off = panel.locator('[data-skill-switched-off]');
  await untilListed(page, off.locator('[data-skill-file]', { hasText: 'SKILL.md.disabled' }));
  report.switchedOffFile = (await off.locator('[data-skill-file]').innerText()).trim();
  report.switchedOffFacts = await off.locator('dd').allInnerTexts();
  report.switchedOffEditable = await panel.getByRole('button', { name: 'Edit' }).isEnabled();
  await panel.getByRole('button', { name: 'Close' }).click();

  step('a skill written by another program');
  mkdirSync(join(userSkills, 'from-disk'), { recursive: true });
  writeFileSync(
    join(userSkills, 'from-disk', 'SKILL.md'),
    '---\nname: from-disk\ndescription: Written by another program\n---\n\nSay hello.\n'
  );
  await untilListed(page, own.locator('li[data-skill="from-disk"]').getByText('Written by another program'));

  step('replace its instructions after the question');
  await own.getByRole('button', { name: 'New skill' }).click();
  await form.getByLabel('Name').fill('from-disk');
  await form.getByLabel('What it is for').fill('Written again on the page');
  await form.getByLabel('Instructions (Markdown)').fill('Say goodbye.');
  await form.getByRole('button', { name: 'Create skill' }).click();
  await page.getByRole('dialog', { name: 'Replace “from-disk”?' }).getByRole('button', { name: 'Replace' }).click();
  const opened = page.locator('[data-skill-open="from-disk"]');
  await opened.getByText('Say goodbye.').waitFor();

  step('delete it');
  await opened.getByRole('button', { name: 'Delete…' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete “from-disk”?' });
  await confirm.waitFor();
  report.deleteFocus = await focused(page, 'Delete “from-disk”?');
  await confirm.getByRole('button', { name: 'Delete skill' }).click();
  await own.locator('li[data-skill="from-disk"]').waitFor({ state: 'detached' });
  report.ownSkills = await own.locator('li[data-skill]').evaluateAll((items) => items.map((i) => i.getAttribute('data-skill')));

  report.pwned = await page.evaluate(() => window.__pwned ?? null);
  report.pages = page.context().pages().length;
});
