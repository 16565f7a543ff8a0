// Skills as the server lists them, and the SKILL.md text the page reads and writes.
export interface Extension {
  name: string;
  enabled: boolean;
  source: 'user' | 'installed';
  description?: string;
  version?: string;
  triggers?: string[];
  path?: string;
}

// The name the /skills routes know a user skill by: its folder (or, for a one-file YAML skill, its file name
// without the extension), which may differ from the name inside the file.
export function routeName(skill: Extension): string {
  if (!skill.path) return skill.name;
  const parts = skill.path.split(/[\\/]/).filter((part) => part.length > 0);
  const file = parts[parts.length - 1] ?? '';
  const yaml = /^(.*)\.yaml(\.disabled)?$/.exec(file);
  if (yaml) return yaml[1];
  return parts[parts.length - 2] ?? skill.name;
}

// Whether the text is a one-file YAML skill rather than SKILL.md.
export function isYamlSkill(skill: Extension | undefined): boolean {
  return !!skill?.path && /\.yaml(\.disabled)?$/.test(skill.path);
}

export interface SkillText {
  // The settings block between the two "---" lines, as written; null when the text has none.
  header: string | null;
  body: string;
}

export function splitSkill(content: string): SkillText {
  const text = content.replace(/^\s+/, '');
  if (!text.startsWith('---')) return { header: null, body: content };
  const lines = text.split(/\r?\n/);
  const end = lines.findIndex((line, index) => index > 0 && line.trim() === '---');
  if (end < 0) return { header: null, body: content };
  return { header: lines.slice(1, end).join('\n'), body: lines.slice(end + 1).join('\n') };
}

// Names the app can load: lower-case letters and digits in groups joined by single hyphens, at most 64.
export const SKILL_NAME_PATTERN = '[a-z0-9]+(-[a-z0-9]+)*';

// A new SKILL.md: the description is written as a quoted string, so any character in it stays text.
export function composeSkill(name: string, description: string, instructions: string): string {
  const body = instructions.trim();
  return `---\nname: ${name}\ndescription: ${JSON.stringify(description.trim())}\n---\n\n${body}${body ? '\n' : ''}`;
}
