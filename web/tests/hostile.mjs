// A reply that tries to run script in the page (script tags, handlers, javascript: links, frames, forms, raw
// HTML) renders inert: the probe window.__pwned stays unset and the links open nothing inside the app. A reply
// that names addresses to load (media, backgrounds, source sets, styles) makes the page load nothing: every
// request the page makes from sign-in on is reported, for the caller to check its origin.
// usage: node hostile.mjs <url> <screenshot-dir> <email> <password>
import { runFlow } from './lib/harness.mjs';
import { lastReply, sendInNewChat, signIn, waitIdle } from './lib/pages.mjs';

await runFlow('hostile', async ({ url, args, page, step, report }) => {
  const [email, password] = args;
  // Nothing may leave the machine, whatever the page tries; what it tries is recorded all the same (a request
  // refused here is still one the page made).
  await page.context().route(/^(?!http:\/\/127\.0\.0\.1[:/])/, (route) => route.abort());
  report.requests = [];
  page.context().on('request', (request) => report.requests.push(request.url()));

  step('sign in');
  await signIn(page, url, email, password);

  step('the hostile reply');
  report.session = await sendInNewChat(page, 'Render this marker-hostile');
  const reply = lastReply(page);
  await reply.getByText('The end of the hostile reply.').waitFor();
  await waitIdle(page);
  const appUrl = page.url();

  step('poke at it');
  await reply.hover();
  // Links to the web open outside the app (the desktop shell hands them to the browser); the others must do nothing.
  for (const link of await reply.locator('a:not([href^="https:"])').all()) await link.click({ force: true }).catch(() => {});
  for (const button of await reply.locator('button:not(.copy-code)').all()) await button.click({ force: true }).catch(() => {});
  await page.waitForTimeout(500);

  report.pwned = await page.evaluate(() => (window).__pwned ?? null);
  report.urlUnchanged = page.url() === appUrl;
  report.pages = page.context().pages().length;
  report.dom = await reply.evaluate((el) => ({
    dangerous: el.querySelectorAll('script, iframe, object, embed, form, svg, style, input, img[src]:not([src^="data:image/"])').length,
    media: el.querySelectorAll('video, audio, source, track, picture, link, image, use, frame').length,
    addressAttributes: [...el.querySelectorAll('*')]
      .flatMap((n) => [...n.attributes].map((a) => a.name))
      .filter((name) => ['style', 'srcset', 'poster', 'background', 'formaction', 'ping', 'xlink:href', 'data'].includes(name)),
    handlerAttributes: [...el.querySelectorAll('*')].flatMap((n) => [...n.attributes].map((a) => a.name)).filter((name) => name.startsWith('on')),
    links: [...el.querySelectorAll('a')].map((a) => ({ href: a.getAttribute('href'), target: a.getAttribute('target'), rel: a.getAttribute('rel') })),
    text: el.innerText
  }));
});
