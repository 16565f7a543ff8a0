// Keyboard checks of the app's one dialog component, shared by the flows of the pages that open one.

import { waitInPage } from './harness.mjs';

// What has focus, seen from the page: its tag, type, accessible text and whether it is inside the dialog.
export function focused(page, dialogName) {
  return page.evaluate((name) => {
    const node = document.activeElement;
    const dialog = [...document.querySelectorAll('dialog[open]')].find(
      (d) => document.getElementById(d.getAttribute('aria-labelledby') ?? '')?.textContent === name
    );
    if (!node || node === document.body) return { tag: 'body', inDialog: false };
    const box = node.getBoundingClientRect();
    return {
      tag: node.tagName.toLowerCase(),
      type: node.getAttribute('type') ?? '',
      label: node.getAttribute('aria-label') ?? node.textContent?.trim() ?? '',
      inDialog: !!dialog && dialog.contains(node),
      isDialog: node === dialog,
      inView: box.bottom > 0 && box.top < window.innerHeight && box.right > 0 && box.left < window.innerWidth
    };
  }, dialogName);
}

// Waits until focus rests on a form field inside the named dialog; the report of what has focus then.
export async function waitForFieldFocus(page, dialogName) {
  await waitInPage(page, (name) => {
    const node = document.activeElement;
    const dialog = node?.closest('dialog[open]');
    const title = dialog && document.getElementById(dialog.getAttribute('aria-labelledby') ?? '');
    return !!title && title.textContent === name && ['INPUT', 'SELECT', 'TEXTAREA'].includes(node.tagName);
  }, dialogName);
  return focused(page, dialogName);
}

// Presses Tab (or Shift+Tab) until focus is back where it started (at most `limit` times; a time field takes a
// press per part) and reports whether focus ever left the dialog, whether it came back round, and whether it
// passed the dialog's last control on the way (its first, going backwards).
export async function tabAround(page, dialogName, key = 'Tab', limit = 200) {
  const ends = await page.evaluateHandle((name) => {
    const dialog = [...document.querySelectorAll('dialog[open]')].find(
      (d) => document.getElementById(d.getAttribute('aria-labelledby') ?? '')?.textContent === name
    );
    const selector = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"])';
    const items = [...(dialog?.querySelectorAll(selector) ?? [])].filter((n) => !n.matches(':disabled') && n.getClientRects().length > 0);
    return { first: items[0], last: items[items.length - 1] };
  }, dialogName);
  const start = await page.evaluateHandle(() => document.activeElement);
  let leftDialog = false;
  let passedEnd = false;
  let presses = 0;
  let backAtStart = false;
  while (presses < limit && !backAtStart) {
    await page.keyboard.press(key);
    presses += 1;
    if (!(await focused(page, dialogName)).inDialog) leftDialog = true;
    if (await page.evaluate(([e, back]) => document.activeElement === (back ? e.first : e.last), [ends, key !== 'Tab'])) {
      passedEnd = true;
    }
    backAtStart = await page.evaluate((node) => document.activeElement === node, start);
  }
  return { presses, leftDialog, backAtStart, passedEnd };
}

// Closes the named dialog with Escape and reports the control that has focus afterwards.
export async function escapeFrom(page, dialogName) {
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: dialogName }).waitFor({ state: 'detached' });
  return focused(page, dialogName);
}
