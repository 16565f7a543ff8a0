// Updates: the banner shows the newer version the server announces, the download's progress and its
// outcome; "Install" asks the server to install it and shows the answer.
// usage: node updates.mjs <url> <screenshot-dir> <email> <password> <scratch-dir> <ready|error>
// Every time the page's connection is signed in, the flow writes the count of such times to
// <scratch-dir>/online, so that the test knows when the page listens.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runFlow } from './lib/harness.mjs';
import { recordBanner, recordFrames, signIn } from './lib/pages.mjs';

const LONG_MS = 150000;

async function until(condition, what, timeoutMs = LONG_MS) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const mode = process.argv[7];

await runFlow(`updates-${mode}`, async ({ url, args, page, step, report }) => {
  const [email, password, scratch] = args;
  const frames = recordFrames(page);
  let online = 0;
  page.on('websocket', (socket) =>
    socket.on('framereceived', (frame) => {
      if (typeof frame.payload === 'string' && frame.payload.includes('"auth_ok"')) {
        online += 1;
        writeFileSync(join(scratch, 'online'), String(online));
      }
    })
  );
  await recordBanner(page);
  const banner = page.locator('[data-banner]');
  const updateFrames = () => frames.filter((f) => typeof f.type === 'string' && f.type.startsWith('update_'));
  const bannerTexts = () => page.evaluate(() => window.__bannerTexts);

  step('sign in and open the agent page');
  await signIn(page, url, email, password);
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Agent' }).click();
  await page.locator('[data-page="agent"]').waitFor();

  if (mode === 'ready') {
    step('the update is announced, downloaded and ready');
    await banner.getByText('Version 9.9.9 is ready to install.').waitFor({ timeout: LONG_MS });
    report.bannerTexts = await bannerTexts();
    report.updateFrames = updateFrames();

    step('install it');
    const before = online;
    await banner.getByRole('button', { name: 'Install' }).click();
    await banner.getByText('The update is being installed; Vexo restarts in a moment.').waitFor();
    report.installText = (await banner.locator('span').innerText()).trim();

    step('the page connects to the restarted app');
    await until(() => online > before, 'the connection to the restarted app');
    await page.locator('[data-connection="online"]').waitFor();
  } else {
    step('the failed download is shown');
    await banner.getByText(/^The update failed: /).waitFor({ timeout: LONG_MS });
    report.bannerTexts = await bannerTexts();
    report.updateFrames = updateFrames();
    report.bannerRole = await banner.getAttribute('role');

    step('install asks the server, which refuses');
    await banner.getByRole('button', { name: 'Install' }).click();
    await banner.getByText(/^The update could not be installed: /).waitFor({ timeout: LONG_MS });
    report.installText = (await banner.locator('span').innerText()).trim();
  }
});
