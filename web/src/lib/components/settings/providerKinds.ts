// The kinds of provider a person can add, as the server builds them: each entry names the stored type, whether
// an API key and an address are used, and how it reads back. Services that speak the OpenAI protocol at an
// address of their own are stored as the "deepseek" type, the one type whose address can be chosen.

export type EntryId = 'anthropic' | 'openai' | 'google' | 'ollama' | 'deepseek' | 'compatible';

export interface ProviderEntry {
  id: EntryId;
  label: string;
  type: string; // the stored provider type
  usesKey: boolean;
  address: 'none' | 'optional' | 'required';
  addressHint: string;
  modelRequired: boolean;
}

export const ENTRIES: ProviderEntry[] = [
  { id: 'anthropic', label: 'Anthropic', type: 'anthropic', usesKey: true, address: 'none', addressHint: '', modelRequired: false },
  { id: 'openai', label: 'OpenAI', type: 'openai', usesKey: true, address: 'none', addressHint: '', modelRequired: false },
  { id: 'google', label: 'Gemini', type: 'google', usesKey: true, address: 'none', addressHint: '', modelRequired: false },
  {
    id: 'ollama',
    label: 'Ollama (on this machine)',
    type: 'ollama',
    usesKey: false,
    address: 'optional',
    addressHint: 'http://localhost:11434',
    modelRequired: false
  },
  {
    id: 'deepseek',
    label: 'DeepSeek',
    type: 'deepseek',
    usesKey: true,
    address: 'optional',
    addressHint: 'https://api.deepseek.com/v1',
    modelRequired: false
  },
  {
    id: 'compatible',
    label: 'OpenAI-compatible',
    type: 'deepseek',
    usesKey: true,
    address: 'required',
    addressHint: 'https://…/v1',
    // Without one, DeepSeek's default model would be asked of another service.
    modelRequired: true
  }
];

// Addresses of known OpenAI-compatible services, to start from.
export const PRESETS: { label: string; address: string }[] = [
  { label: 'A server on this machine', address: 'http://localhost:8080/v1' },
  { label: 'OpenRouter', address: 'https://openrouter.ai/api/v1' },
  { label: 'Groq', address: 'https://api.groq.com/openai/v1' },
  { label: 'Mistral', address: 'https://api.mistral.ai/v1' },
  { label: 'xAI', address: 'https://api.x.ai/v1' }
];

export function entryById(id: EntryId): ProviderEntry {
  return ENTRIES.find((entry) => entry.id === id)!;
}

function isDeepSeekAddress(address: string): boolean {
  try {
    return new URL(address).hostname.toLowerCase() === 'api.deepseek.com';
  } catch {
    return false;
  }
}

// The entry a stored row reads back as: a "deepseek" row that points elsewhere is an OpenAI-compatible service;
// the cloud account's row and types this page does not offer have none.
export function entryOf(type: string, baseUrl: string | null): ProviderEntry | null {
  if (type === 'deepseek' && baseUrl && !isDeepSeekAddress(baseUrl)) return entryById('compatible');
  return ENTRIES.find((entry) => entry.id === type) ?? null;
}

// How a stored row is named in the list.
export function typeLabel(type: string, baseUrl: string | null): string {
  if (type === 'corvanet') return 'Cloud account';
  return entryOf(type, baseUrl)?.label ?? type;
}
