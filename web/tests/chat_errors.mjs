// A run that fails keeps its error in the thread, under the message it answers, with Retry; the message itself
// never disappears, also once the run's end has reloaded the stored chat.
// usage: node chat_errors.mjs <url> <screenshot-dir> <email> <password> <mode> <prompt> [<model-base-url>]
// mode "none": the app has no provider. The page says so before anything is sent; the server's error stays
// with the message; once a provider is added (as Settings would add it), Retry sends the same text and the
// reply arrives. mode "down": the provider refuses every call; the stored message keeps its error, and
// Retry sends the same text again.
import { runFlow } from './lib/harness.mjs';
import { apiCall, lastReply, nextMessagesLoad, recordFrames, recordSentFrames, sendInNewChat, signIn, threadMessages } from './lib/pages.mjs';

await runFlow('chat_errors', async ({ url, args, page, step, report }) => {
  const [email, password, mode, prompt, modelUrl] = args;
  const received = recordFrames(page);
  const sent = recordSentFrames(page);
  const completions = (session) => received.filter((f) => f.type === 'chat_complete' && f.data?.session_id === session).length;

  step('sign in');
  await signIn(page, url, email, password);
  if (mode === 'none') {
    const notice = page.locator('[data-notice="no-providers"]');
    await notice.waitFor();
    report.notice = { text: (await notice.innerText()).trim(), link: await notice.getByRole('link').getAttribute('href') };
  }

  step('send a message that fails');
  let reloaded = nextMessagesLoad(page);
  report.session = await sendInNewChat(page, prompt);
  await page.locator('article[aria-label="Error"]').waitFor({ timeout: 90000 });
  // The run's end reloads the stored chat; what the thread shows after that is what stays.
  await reloaded;
  report.completionsAfterError = completions(report.session);
  report.afterError = await threadMessages(page);

  if (mode === 'none') {
    step('add a provider');
    await apiCall(page, 'POST', '/providers', { name: 'Local model', provider: 'deepseek', apiKey: 'sk-retry-0123456789', baseUrl: modelUrl });
  }

  step('retry');
  reloaded = nextMessagesLoad(page);
  await page.getByRole('button', { name: 'Retry' }).click();
  if (mode === 'none') await lastReply(page).getByText('Glad to help.').waitFor({ timeout: 60000 });
  else await page.locator('article[aria-label="Error"]').waitFor({ timeout: 90000 });
  await reloaded;
  report.afterRetry = await threadMessages(page);
  report.promptsSent = sent.filter((f) => f.type === 'chat' && f.data?.session_id === report.session).map((f) => f.data.prompt);
  if (mode === 'none') {
    // A reply shows that a provider works now: the notice goes.
    await page.locator('[data-notice="no-providers"]').waitFor({ state: 'detached' });
    report.noticeGone = true;
  }
});
