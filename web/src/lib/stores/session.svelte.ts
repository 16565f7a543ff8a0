// Where the user stands: whether first run is done and whether a token is kept; pages ask ensureSignedIn()
// before they load anything that needs an account.
import { goto } from '$app/navigation';
import { api, ApiError, setSignedOutHandler } from '$lib/api/client';
import { describeError } from '$lib/api/errors';
import { accessToken, clearTokens, storeTokens, type TokenPair } from '$lib/api/tokens';
import { socket } from '$lib/ws/socket.svelte';

let setupComplete: boolean | null = null;

// Why the page could not find out where the user stands (the server did not answer); shown instead of the page.
export const session = $state({ failure: null as string | null });

// Whether first run is done: the signed-in user asks /setup/status; without a token only /auth/config
// answers, and it tells whether an administrator must still be made.
export async function isSetupComplete(): Promise<boolean> {
  if (setupComplete === null) {
    if (accessToken()) {
      try {
        const status = await api.get<{ setupComplete: boolean }>('/setup/status');
        setupComplete = !!status.setupComplete;
        return setupComplete;
      } catch (error) {
        // A refused token is gone now; the public route still answers.
        if (!(error instanceof ApiError && error.status === 401)) throw error;
      }
    }
    const config = await api.get<{ requiresSetup: boolean }>('/auth/config', { anonymous: true });
    setupComplete = !config.requiresSetup;
  }
  return setupComplete;
}

export function markSetupComplete(): void {
  setupComplete = true;
}

// The path to go back to after sign-in; on the sign-in page already, the one it leads back to.
function here(): string {
  if (location.pathname === '/signin') return new URLSearchParams(location.search).get('next') ?? '/';
  return location.pathname + location.search;
}

// Sends the user to the setup wizard or the sign-in page when needed; true when the page may go on. Never
// throws: a failure (the server did not answer) is kept in `session.failure` for the page to show.
export async function ensureSignedIn(): Promise<boolean> {
  try {
    if (!(await isSetupComplete())) {
      await goto('/setup', { replaceState: true });
      return false;
    }
  } catch (error) {
    session.failure = describeError(error);
    return false;
  }
  if (!accessToken()) {
    await goto('/signin?next=' + encodeURIComponent(here()), { replaceState: true });
    return false;
  }
  session.failure = null;
  socket.start();
  return true;
}

export function signedIn(pair: TokenPair): void {
  storeTokens(pair);
  socket.restart();
}

export async function signOut(): Promise<void> {
  clearTokens();
  socket.stop();
  await goto('/signin', { replaceState: true });
}

setSignedOutHandler(() => {
  socket.stop();
  // The sign-in and setup pages are where a signed-out user is meant to be.
  if (location.pathname === '/signin' || location.pathname === '/setup') return;
  void goto('/signin?next=' + encodeURIComponent(here()), { replaceState: true });
});
