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
