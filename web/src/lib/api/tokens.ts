// The signed-in user's tokens, kept in localStorage so every window of the app shares them.
const ACCESS_KEY = 'vexo_token';
const REFRESH_KEY = 'vexo_refresh_token';
const EXPIRES_KEY = 'vexo_token_expires_at';

export interface TokenPair {
  token: string;
  refreshToken?: string;
  expiresAt?: number; // seconds since the epoch
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function accessToken(): string | null {
  return read(ACCESS_KEY);
}

export function refreshToken(): string | null {
  return read(REFRESH_KEY);
}

// Seconds since the epoch, or null when unknown.
export function expiresAt(): number | null {
  const value = Number(read(EXPIRES_KEY));
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function storeTokens(pair: TokenPair): void {
  localStorage.setItem(ACCESS_KEY, pair.token);
  if (pair.refreshToken) localStorage.setItem(REFRESH_KEY, pair.refreshToken);
  else localStorage.removeItem(REFRESH_KEY);
  if (pair.expiresAt) localStorage.setItem(EXPIRES_KEY, String(pair.expiresAt));
  else localStorage.removeItem(EXPIRES_KEY);
}

// A refresh token the server refused: it will not work later either.
export function dropRefreshToken(): void {
  localStorage.removeItem(REFRESH_KEY);
}

export function clearTokens(): void {
  for (const key of [ACCESS_KEY, REFRESH_KEY, EXPIRES_KEY]) localStorage.removeItem(key);
}
