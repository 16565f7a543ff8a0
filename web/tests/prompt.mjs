// The prompt window's page: without a session it says where to sign in (its window is too small for the form)
// and goes on by itself once another page of the app signs in; a question asked with Enter gets its answer
// streamed below the input; Escape clears it.
// usage: node prompt.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { recordFrames } from './lib/pages.mjs';

await runFlow('prompt', async ({ url, args, context, page, step, report }) => {
  const [email, password] = args;
  const frames = recordFrames(page);

  step('signed out, the page says where to sign in');
  await page.goto(new URL('/prompt', url).href);
  report.signedOutNotice = await page.locator('[data-signed-out]').innerText();
  report.pathWhileSignedOut = new URL(page.url()).pathname;

  step('a sign-in in another page of the app');
  const main = await context.newPage();
  await main.goto(new URL('/signin', url).href);
  await main.getByLabel('E-mail').fill(email);
  await main.getByLabel('Password').fill(password);
  await main.getByRole('button', { name: 'Sign in' }).click();
  await main.waitForURL((address) => address.pathname === '/');

  step('the prompt page goes on by itself');
  await page.bringToFront();
  await page.locator('#prompt-input').waitFor();
  await page.locator('#prompt-input').focus();

  step('ask');
  await page.keyboard.type('What is the capital of France? marker-prompt');
  await page.keyboard.press('Enter');
  await page.locator('.answer[data-running="false"]').waitFor();
  report.answer = await page.locator('.answer').innerText();
  report.streamEvents = frames.filter((f) => f.type === 'chat_stream').length;
  // The answer lies inside the window's 80 pixels, below the input.
  const box = await page.locator('.answer').boundingBox();
  const input = await page.locator('#prompt-input').boundingBox();
  report.answerInsideWindow = !!box && !!input && box.y >= input.y + input.height && box.y + 16 <= 80;

  step('Escape clears it');
  await page.screenshot({ path: `${process.argv[3]}/prompt-answer.png` });
  await page.keyboard.press('Escape');
  report.inputAfterEscape = await page.locator('#prompt-input').inputValue();
  report.answersAfterEscape = await page.locator('.answer').count();
});
