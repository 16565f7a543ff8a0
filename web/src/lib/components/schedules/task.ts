// Scheduled tasks and their runs as the server answers them.
export interface Task {
  id: number;
  name: string;
  schedule: string;
  command: string;
  taskType: string;
  message: string | null;
  deliver: string | null;
  enabled: boolean;
  lastRun: string | null;
  runCount: number | null;
  lastError: string | null;
  createdAt: string | null;
  instructions: string | null;
}

export interface TaskRun {
  id: number;
  jobId: number;
  startedAt: string | null;
  finishedAt: string | null;
  success: boolean;
  output: string | null;
  error: string | null;
}

// The kinds a task can be made as here; the scheduler knows more (workflows, role bindings), which keep
// their kind when edited.
export const TASK_KINDS: Record<string, string> = {
  agent: 'Ask the agent',
  bash: 'Run a command'
};

export function kindLabel(kind: string): string {
  return TASK_KINDS[kind] ?? kind;
}

// The server's times are UTC texts ("2026-01-31 09:00:00"); shown in the user's own time.
export function localTime(text: string | null): string {
  if (!text) return '';
  const instant = new Date(text.replace(' ', 'T') + 'Z');
  return Number.isNaN(instant.getTime()) ? text : instant.toLocaleString();
}

export function taskPath(name: string): string {
  return `/tasks/${encodeURIComponent(name)}`;
}

// The refusals of the database that the tasks routes pass on word for word, read as a person would say them;
// any other text stays as the server sent it.
export function readableTaskError(message: string, name: string): string {
  if (/UNIQUE constraint failed: cron_jobs\.name\b/.test(message)) return `A task named “${name}” already exists.`;
  return message;
}
