// The shapes the role routes answer, and the ROLE.md text the create form writes.

export interface Role {
  id: string;
  kind: string | null;
  name: string;
  description: string;
  roleMd: string;
  frontmatter: string;
  isEnabled: number;
  installedAt: number;
  updatedAt: number;
  paktPath: string | null;
}

export interface FolderRole {
  name: string;
  description: string;
  source: string;
  version: string | null;
}

export interface ActiveRole {
  roleId: string;
  name: string;
  workflowCount: number;
  skillCount: number;
}

export interface Binding {
  id: number;
  bindingName: string;
  triggerType: string;
  triggerConfig: string;
  description: string | null;
  isActive: boolean;
  emit: string | null;
}

export interface EventSource {
  value: string;
  label: string;
}

// A YAML scalar the front matter reads back unchanged. The front matter ends at the first three dashes in a
// row wherever they stand, so runs of dashes are written as escapes.
function scalar(text: string): string {
  return JSON.stringify(text).replace(/-{3,}/g, (run) => '\\u002d'.repeat(run.length));
}

export function roleDocument(name: string, description: string, instructions: string): string {
  return `---\nname: ${scalar(name)}\ndescription: ${scalar(description)}\n---\n\n${instructions.trim()}\n`;
}

// The Markdown after the front matter (the whole text when it has none).
export function roleBody(roleMd: string): string {
  const text = roleMd.trim();
  if (!text.startsWith('---')) return text;
  const end = text.indexOf('---', 3);
  return end < 0 ? '' : text.slice(end + 3).trim();
}
