// The shapes the integrations routes answer with, and how the agent names a server's tools.
export interface Integration {
  id: string;
  name: string;
  serverType: string;
  serverUrl: string | null;
  authType: string;
  isEnabled: boolean;
  connectionStatus: string | null;
  lastConnectedAt: number | null;
  lastError: string | null;
  metadata: string | null;
  toolCount: number | null;
}

export interface RegistryEntry {
  name: string;
  description: string;
  serverType: string;
  command: string;
  args: string[];
}

export interface AgentTool {
  name: string;
  description: string;
}

// The agent registers a server's tools as mcp__<server>__<tool>, the server named after the integration:
// lower case, every character that is not a letter or digit turned into "_", outer "_" removed.
export function serverSlug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, '_')
    .replace(/^_+|_+$/g, '');
}

export function toolPrefix(integration: Integration): string {
  return `mcp__${serverSlug(integration.name)}__`;
}

// The stored command of a server started as a program ({"command", "args"} in its metadata), if any.
export function commandOf(integration: Integration): { command: string; args: string[] } | null {
  if (!integration.metadata) return null;
  try {
    const parsed: unknown = JSON.parse(integration.metadata);
    if (!parsed || typeof parsed !== 'object') return null;
    const { command, args } = parsed as { command?: unknown; args?: unknown };
    if (typeof command !== 'string') return null;
    return { command, args: Array.isArray(args) ? args.filter((a): a is string => typeof a === 'string') : [] };
  } catch {
    return null;
  }
}
