// The one client of the local REST API (/api/v1 on the page's own origin). It adds the bearer token,
// refreshes it when it is about to expire and once after a 401, and turns every failure, including an answer
// that is not JSON, into an ApiError with a readable message.
import { ApiError, messageFor } from './errors';
import { accessToken, clearTokens, dropRefreshToken, expiresAt, refreshToken, storeTokens, type TokenPair } from './tokens';

const BASE = '/api/v1';
const REFRESH_MARGIN_SECONDS = 24 * 60 * 60;

type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export interface RequestOptions {
  body?: unknown;
  // Public routes (sign-in, setup) are sent without the token and never trigger a refresh.
  anonymous?: boolean;
  signal?: AbortSignal;
}

// Called when the session is over (refresh failed after a 401): the app sends the user to sign-in.
let onSignedOut: () => void = () => {};
export function setSignedOutHandler(handler: () => void): void {
  onSignedOut = handler;
}

let refreshing: Promise<boolean> | null = null;

// Exchanges the refresh token for a new pair; false when there is none or the server refuses it.
export function refreshSession(): Promise<boolean> {
  const token = refreshToken();
  if (!token) return Promise.resolve(false);
  refreshing ??= (async () => {
    try {
      const pair = await send<TokenPair>('POST', '/auth/refresh', { body: { refreshToken: token }, anonymous: true });
      storeTokens(pair);
      return true;
    } catch (error) {
      // Not tried again on every later request (the sign-in routes are rate-limited).
      if (error instanceof ApiError && (error.status === 401 || error.status === 403)) dropRefreshToken();
      return false;
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

async function freshToken(): Promise<string | null> {
  const expiry = expiresAt();
  if (expiry !== null && refreshToken() && expiry - Date.now() / 1000 < REFRESH_MARGIN_SECONDS) {
    await refreshSession();
  }
  return accessToken();
}

async function send<T>(method: Method, path: string, options: RequestOptions, token?: string | null): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  let body: BodyInit | undefined;
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.body);
  }
  if (token) headers.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    response = await fetch(BASE + path, { method, headers, body, signal: options.signal });
  } catch (error) {
    if ((error as Error).name === 'AbortError') throw error;
    throw new ApiError('The app cannot reach its local server. Is it still running?', 0);
  }
  const text = await response.text();
  let parsed: unknown = undefined;
  let isJson = false;
  if (text.length > 0) {
    try {
      parsed = JSON.parse(text);
      isJson = true;
    } catch {
      isJson = false;
    }
  }
  if (!response.ok) throw new ApiError(messageFor(response.status, parsed), response.status);
  // An unknown API path falls back to the page shell with 200: that is not an answer.
  if (text.length > 0 && !isJson) {
    throw new ApiError(`The server gave no usable answer for ${path}.`, response.status);
  }
  return parsed as T;
}

export async function request<T>(method: Method, path: string, options: RequestOptions = {}): Promise<T> {
  if (options.anonymous) return send<T>(method, path, options);
  try {
    return await send<T>(method, path, options, await freshToken());
  } catch (error) {
    if (!(error instanceof ApiError) || error.status !== 401) throw error;
    if (await refreshSession()) return send<T>(method, path, options, accessToken());
    clearTokens();
    onSignedOut();
    throw error;
  }
}

export const api = {
  get: <T>(path: string, options?: RequestOptions) => request<T>('GET', path, options),
  post: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('POST', path, { ...options, body }),
  put: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PUT', path, { ...options, body }),
  del: <T>(path: string, options?: RequestOptions) => request<T>('DELETE', path, options)
};

export { ApiError } from './errors';
