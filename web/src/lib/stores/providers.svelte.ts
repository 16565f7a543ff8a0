// Whether the agent has a model provider to answer with, as GET /agent/status says. The chat page shows a
// missing provider as a notice, never as a block: the server reads 0 providers for a moment while it rebuilds
// them, and a message sent then is answered with the server's own error.
import { api } from '$lib/api/client';

class ProviderStatus {
  missing = $state(false);

  async check(): Promise<void> {
    try {
      const status = await api.get<{ status?: string }>('/agent/status');
      this.missing = status.status === 'no_providers';
    } catch {
      // Keeps what it knew; the next check asks again.
    }
  }
}

export const providerStatus = new ProviderStatus();
