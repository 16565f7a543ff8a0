// The keyboard in the app's dialog, on the chat page's "Chat settings": opened from its button, the dialog
// focuses its first field once the settings are drawn (in view), Tab and Shift+Tab go round inside it, Escape
// closes it and focus is back on the button that opened it.
// usage: node dialogs.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { escapeFrom, tabAround, waitForFieldFocus } from './lib/dialogs.mjs';
import { signIn } from './lib/pages.mjs';

await runFlow('dialogs', async ({ url, args, page, step, report }) => {
  const [email, password] = args;

  step('sign in, open the chat settings from the keyboard');
  await signIn(page, url, email, password);
  const opener = page.getByRole('button', { name: 'Chat settings' });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Chat settings' });
  await dialog.locator('[data-entity-settings="main/main"] input').first().waitFor();

  step('focus is on its first field');
  report.initialFocus = await waitForFieldFocus(page, 'Chat settings');
  report.firstField = await dialog
    .locator('input:not([type="hidden"]), select, textarea')
    .first()
    .evaluate((node) => node === document.activeElement);

  step('Tab and Shift+Tab stay inside');
  report.tabForward = await tabAround(page, 'Chat settings', 'Tab');
  report.tabBackward = await tabAround(page, 'Chat settings', 'Shift+Tab');

  step('Escape closes it and focus returns to its button');
  report.afterEscape = await escapeFrom(page, 'Chat settings');
  report.openerFocused = await opener.evaluate((node) => node === document.activeElement);

  step('opened again by a click, its Close button returns focus as well');
  await opener.click();
  await waitForFieldFocus(page, 'Chat settings');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  report.openerFocusedAfterClose = await opener.evaluate((node) => node === document.activeElement);
});
