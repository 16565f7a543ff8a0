// Keyboard checks of the app's one dialog component, shared by the flows of the pages that open one.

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
  await page.waitForFunction((name) => {
    const node = document.activeElement;
    const dialog = node?.closest('dialog[open]');
    const title = dialog && document.getElementById(dialog.getAttribute('aria-labelledby') ?? '');
    return !!title && title.textContent === name && ['INPUT', 'SELECT', 'TEXTAREA'].includes(node.tagName);
  }, dialogName);
  return focused(page, dialogName);
}

// Presses Tab (or Shift+Tab) once more than the dialog has controls and reports whether focus ever left it
// and whether it came back round to where it started.
export async function tabAround(page, dialogName, key = 'Tab') {
  const count = await page.evaluate((name) => {
    const dialog = [...document.querySelectorAll('dialog[open]')].find(
      (d) => document.getElementById(d.getAttribute('aria-labelledby') ?? '')?.textContent === name
    );
    const selector = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"])';
    return [...(dialog?.querySelectorAll(selector) ?? [])].filter((n) => !n.matches(':disabled') && n.getClientRects().length > 0).length;
  }, dialogName);
  const start = await page.evaluateHandle(() => document.activeElement);
  let leftDialog = false;
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press(key);
    if (!(await focused(page, dialogName)).inDialog) leftDialog = true;
  }
  const backAtStart = await page.evaluate((node) => document.activeElement === node, start);
  return { count, leftDialog, backAtStart };
}

// Closes the named dialog with Escape and reports the control that has focus afterwards.
export async function escapeFrom(page, dialogName) {
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: dialogName }).waitFor({ state: 'detached' });
  return focused(page, dialogName);
}
