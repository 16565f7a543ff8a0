// Where the user stands: whether first run is done and whether a token is kept; pages ask ensureSignedIn()
// before they load anything that needs an account.
import { goto } from '$app/navigation';
import { api, setSignedOutHandler } from '$lib/api/client';
import { accessToken, clearTokens, storeTokens, type TokenPair } from '$lib/api/tokens';
import { socket } from '$lib/ws/socket.svelte';

let setupComplete: boolean | null = null;

// Whether first run is done: the signed-in user asks /setup/status; without a token only /auth/config
// answers, and it tells whether an administrator must still be made.
export async function isSetupComplete(): Promise<boolean> {
  if (setupComplete === null) {
    if (accessToken()) {
      const status = await api.get<{ setupComplete: boolean }>('/setup/status');
      setupComplete = !!status.setupComplete;
    } else {
      const config = await api.get<{ requiresSetup: boolean }>('/auth/config', { anonymous: true });
      setupComplete = !config.requiresSetup;
    }
  }
  return setupComplete;
}

export function markSetupComplete(): void {
  setupComplete = true;
}

// The path to go back to after sign-in.
function here(): string {
  return location.pathname + location.search;
}

// Sends the user to the setup wizard or the sign-in page when needed; true when the page may go on.
export async function ensureSignedIn(): Promise<boolean> {
  if (!(await isSetupComplete())) {
    await goto('/setup', { replaceState: true });
    return false;
  }
  if (!accessToken()) {
    await goto('/signin?next=' + encodeURIComponent(here()), { replaceState: true });
    return false;
  }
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
  void goto('/signin?next=' + encodeURIComponent(here()), { replaceState: true });
});
