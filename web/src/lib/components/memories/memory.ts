// The agent's long-term memories as the server answers them.
export interface Memory {
  id: number;
  namespace: string;
  key: string;
  value: string;
  tags: unknown[] | null;
  metadata: string | null;
  createdAt: string | null;
  updatedAt: string | null;
  accessedAt: string | null;
  accessCount: number | null;
  userId: string;
}

export interface MemoryStats {
  totalCount: number;
  layerCounts: Record<string, number>;
  namespaces: string[];
}

// Tags may hold any JSON value; the page shows and edits them as text.
export function tagTexts(tags: unknown[] | null): string[] {
  return (tags ?? []).map((tag) => (typeof tag === 'string' ? tag : JSON.stringify(tag)));
}

// "a, b ,, c" → ["a", "b", "c"]
export function parseTags(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag.length > 0);
}
