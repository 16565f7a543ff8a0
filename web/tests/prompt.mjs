// The prompt window's page: a question asked with Enter gets its answer streamed below the input; Escape
// clears it.
// usage: node prompt.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { recordFrames } from './lib/pages.mjs';

await runFlow('prompt', async ({ url, args, page, step, report }) => {
  const [email, password] = args;
  const frames = recordFrames(page);

  step('sign in, back to the prompt page');
  await page.goto(new URL('/prompt', url).href);
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-page="prompt"]').waitFor();
  await page.locator('#prompt-input:focus').waitFor();

  step('ask');
  await page.keyboard.type('What is the capital of France? marker-prompt');
  await page.keyboard.press('Enter');
  await page.locator('.answer[data-running="false"]').waitFor();
  report.answer = await page.locator('.answer').innerText();
  report.streamEvents = frames.filter((f) => f.type === 'chat_stream').length;

  step('Escape clears it');
  await page.screenshot({ path: `${process.argv[3]}/prompt-answer.png` });
  await page.keyboard.press('Escape');
  report.inputAfterEscape = await page.locator('#prompt-input').inputValue();
  report.answersAfterEscape = await page.locator('.answer').count();
});
