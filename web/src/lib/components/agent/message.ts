// A stored message of a session or a channel, as the server lists it.
export interface StoredMessage {
  id: string;
  role: string;
  content: string;
  createdAt: number;
}

export function when(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString();
}
