// A failed API call as the user reads it: the server's own message when it sent one, else a plain sentence
// for the status.
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

const STATUS_TEXT: Record<number, string> = {
  400: 'The request was not accepted.',
  401: 'Please sign in again.',
  403: 'You are not allowed to do that.',
  404: 'Not found.',
  409: 'That already exists.',
  413: 'That is too large.',
  429: 'Too many attempts; wait a moment and try again.',
  500: 'The server ran into an error.',
  503: 'The service is not available right now.'
};

export function messageFor(status: number, body: unknown): string {
  if (body && typeof body === 'object') {
    const record = body as Record<string, unknown>;
    for (const key of ['error', 'message', 'detail']) {
      const value = record[key];
      if (typeof value === 'string' && value.trim()) return value;
      if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
        return (value as { message: string }).message;
      }
    }
  }
  return STATUS_TEXT[status] ?? `The server answered with status ${status}.`;
}

// Any thrown value as a sentence for the page.
export function describeError(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
