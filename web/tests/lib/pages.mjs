// Steps several flows share.

// Signs in through the sign-in page and waits for the chat page to be connected.
export async function signIn(page, url, email, password) {
  await page.goto(new URL('/signin', url).href);
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-page="chat"]').waitFor();
  await page.locator('[data-connection="online"]').waitFor();
}

// Every JSON frame the page's sockets receive, in order, across reloads.
export function recordFrames(page) {
  const frames = [];
  page.on('websocket', (socket) =>
    socket.on('framereceived', (frame) => {
      try {
        frames.push(JSON.parse(frame.payload));
      } catch {
        // not a frame of ours
      }
    })
  );
  return frames;
}

export function composer(page) {
  return page.getByRole('textbox', { name: 'Message' });
}

// Starts a new chat and sends the prompt with Enter; returns the chat's session id once the page has one.
export async function sendInNewChat(page, prompt) {
  await page.getByRole('button', { name: 'New chat' }).click();
  await page.waitForURL((u) => !u.searchParams.get('chat'));
  const input = composer(page);
  await input.fill(prompt);
  await input.press('Enter');
  await page.waitForURL((u) => !!u.searchParams.get('chat'));
  return new URL(page.url()).searchParams.get('chat');
}

export function lastReply(page) {
  return page.locator('article[aria-label="Assistant"]').last();
}

export async function waitIdle(page, timeout) {
  await page.locator('.scroll[data-running="false"]').waitFor({ state: 'attached', timeout });
}

// The text of a message as the DOM holds it. A finished message below the fold is skipped by
// content-visibility until it is scrolled to, and innerText (which follows the layout) is empty for it.
export function messageText(locator) {
  return locator.evaluate((node) => node.textContent ?? '');
}

// Every JSON frame the page's sockets send, in order, across reloads.
export function recordSentFrames(page) {
  const frames = [];
  page.on('websocket', (socket) =>
    socket.on('framesent', (frame) => {
      try {
        frames.push(JSON.parse(frame.payload));
      } catch {
        // not a frame of ours
      }
    })
  );
  return frames;
}

// The thread as drawn once the open chat is neither running nor loading: each message's author, its text and
// whether it offers Retry.
export async function threadMessages(page) {
  await page.locator('.scroll[data-running="false"][data-loading="false"]').waitFor({ state: 'attached' });
  return page.locator('.scroll article').evaluateAll((articles) =>
    articles.map((article) => ({
      role: article.getAttribute('aria-label'),
      id: article.getAttribute('data-message-id'),
      text: (article.querySelector('.content') ?? article).textContent.trim(),
      retry: Array.from(article.querySelectorAll('button')).some((b) => b.textContent.trim() === 'Retry')
    }))
  );
}

// Resolves with the next answer of GET /chats/<id>/messages (whatever the chat), for a wait on a reload.
export function nextMessagesLoad(page) {
  return page.waitForResponse((response) => /^\/api\/v1\/chats\/[^/]+\/messages$/.test(new URL(response.url()).pathname));
}

// Calls the local API from the page with the signed-in user's token.
export function apiCall(page, method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const response = await fetch('/api/v1' + path, {
        method,
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + localStorage.getItem('vexo_token') },
        body: body === undefined ? undefined : JSON.stringify(body)
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    { method, path, body }
  );
}

// Records the banner's texts in the order the page showed them (window.__bannerTexts): the app's own hourly
// check may add its news at any moment, so a flow looks for its answers among them rather than at the last one.
export function recordBanner(page) {
  return page.addInitScript(() => {
    const texts = [];
    window.__bannerTexts = texts;
    new MutationObserver(() => {
      const text = document.querySelector('[data-banner] span')?.textContent;
      if (text && texts[texts.length - 1] !== text) texts.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}
