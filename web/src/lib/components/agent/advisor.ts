// An advisor as the server lists it, and the fields a user edits.
export interface Advisor {
  id: number;
  name: string;
  role: string;
  description: string;
  priority: number;
  enabled: boolean;
  memoryAccess: boolean;
  persona: string;
  timeoutSeconds: number;
}

export type AdvisorDraft = Omit<Advisor, 'id'>;

export function emptyDraft(): AdvisorDraft {
  return { name: '', role: 'advisor', description: '', priority: 50, enabled: true, memoryAccess: false, persona: '', timeoutSeconds: 30 };
}
