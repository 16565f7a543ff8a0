// The shapes the workflows routes answer with.
export interface Workflow {
  id: string;
  code: string | null;
  name: string;
  version: string;
  definition: string;
  isEnabled: number;
  installedAt: number;
  updatedAt: number;
}

export interface WorkflowRun {
  id: string;
  workflowId: string;
  triggerType: string;
  triggerDetail: string | null;
  status: string;
  inputs: string | null;
  currentActivity: string | null;
  totalTokensUsed: number | null;
  error: string | null;
  errorActivity: string | null;
  output: string | null;
  startedAt: number;
  completedAt: number | null;
}

export interface ActivityResult {
  id: number;
  activityId: string;
  status: string;
  tokensUsed: number | null;
  attempts: number | null;
  error: string | null;
  startedAt: number;
  completedAt: number | null;
}

export interface ToolBinding {
  interfaceName: string;
  tool: string;
}

export function formatTime(seconds: number | null): string {
  return seconds === null ? '—' : new Date(seconds * 1000).toLocaleString();
}
