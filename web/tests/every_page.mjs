// Every page in both themes, from the setup wizard on a fresh install to the sign-in page after signing out: the
// accessibility checker (axe-core) finds nothing serious on any of them, the
// shell of each deep link comes with its Content-Security-Policy and no page breaks it, a script injected
// into the page does not run, and the chat page's skip link leads to the message box.
// usage: node every_page.mjs <url> <screenshot-dir> <email> <password>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { runFlow } from './lib/harness.mjs';
import { lastReply, sendInNewChat, waitIdle } from './lib/pages.mjs';

const PAGES = ['/', '/settings', '/memories', '/skills', '/schedules', '/agent', '/roles', '/workflows', '/integrations', '/store', '/cloud', '/prompt'];
const THEMES = ['light', 'dark'];
// axe-core runs in the page as the page's own script would not be allowed to: through the driver.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Kept by the page across its own navigations; read after each visit.
function watchPolicy() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) =>
    window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI, sample: event.sample })
  );
}

async function audit(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }));
}

await runFlow('every_page', async ({ url, args, page, step, report }) => {
  const [email, password] = args;
  await page.addInitScript(watchPolicy);
  report.shells = [];
  page.on('response', (response) => {
    if (response.request().resourceType() !== 'document') return;
    report.shells.push({ path: new URL(response.url()).pathname, policy: response.headers()['content-security-policy'] ?? null });
  });
  report.findings = {};
  report.violations = {};
  // The page as it is now, in one theme (the system's choice, which the app follows).
  const auditHere = async (name, theme) => {
    await page.emulateMedia({ colorScheme: theme });
    await page.waitForLoadState('networkidle');
    report.findings[`${name} ${theme}`] = await audit(page);
    report.violations[`${name} ${theme}`] = await page.evaluate(() => window.__violations);
  };
  const visit = async (path, theme, ready) => {
    await page.emulateMedia({ colorScheme: theme });
    await page.goto(new URL(path, url).href);
    await ready();
    await auditHere(path, theme);
  };

  step('the setup wizard');
  for (const theme of THEMES) await visit('/setup', theme, () => page.getByRole('button', { name: 'Create account' }).waitFor());
  await page.getByLabel('Your name').fill('Ada');
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Create account' }).click();
  await page.getByRole('heading', { name: 'Your assistant' }).waitFor();
  for (const theme of THEMES) await auditHere('/setup (assistant)', theme);
  await page.getByLabel("Assistant's name").fill('Juno');
  await page.getByRole('radio').first().check();
  await page.getByRole('button', { name: 'Start' }).click();
  await page.locator('[data-page="chat"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();

  step('a reply with code');
  // Highlighted code is only drawn in replies: the chat holding one is a page of its own here.
  await sendInNewChat(page, 'Show some code marker-pages');
  await lastReply(page).locator('.hljs-keyword').first().waitFor();
  await waitIdle(page);
  const chat = new URL(page.url());
  const chatPath = chat.pathname + chat.search;

  for (const theme of THEMES) {
    for (const path of PAGES) {
      step(`${path} in ${theme}`);
      await visit(path, theme, () => page.locator('[data-page]').first().waitFor());
    }
    step(`the chat with code in ${theme}`);
    await visit(chatPath, theme, () => lastReply(page).locator('.hljs-keyword').first().waitFor());
  }

  step('an injected script');
  await page.goto(url);
  await page.locator('[data-connection="online"]').waitFor();
  report.injected = await page.evaluate(async () => {
    window.__violations.length = 0;
    const script = document.createElement('script');
    script.textContent = 'window.__injected = "inline script";';
    document.body.appendChild(script);
    const holder = document.createElement('div');
    holder.innerHTML = '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="window.__injected = \'handler\'" onload="window.__injected = \'handler\'">';
    const image = holder.firstChild;
    // The page's own handler attributes would have run before a listener added after them.
    const settled = new Promise((resolve) => {
      image.addEventListener('load', resolve);
      image.addEventListener('error', resolve);
    });
    document.body.appendChild(holder);
    await settled;
    return { ran: window.__injected ?? null, violations: window.__violations.map((v) => v.directive) };
  });

  step('the skip link');
  await page.keyboard.press('Tab');
  report.skipLink = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
  await page.keyboard.press('Enter');
  report.afterSkip = await page.evaluate(() => document.activeElement?.id ?? null);

  step('signed out: the sign-in page');
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  for (const theme of THEMES) await visit('/signin', theme, () => page.getByRole('button', { name: 'Sign in' }).waitFor());
});
