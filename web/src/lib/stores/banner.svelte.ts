// The banner across the top of the main window: update news now, the update events later. One message at a
// time; the newest replaces the last.
import { api } from '$lib/api/client';
import { describeError } from '$lib/api/errors';

export interface Banner {
  tone: 'info' | 'error';
  text: string;
  link?: string;
}

class BannerStore {
  current = $state<Banner | null>(null);
  show(banner: Banner): void {
    this.current = banner;
  }
  dismiss(): void {
    this.current = null;
  }
}

export const banner = new BannerStore();

interface UpdateCheck {
  available: boolean;
  current_version: string;
  latest_version: string;
  release_url?: string;
}

// The tray's "Check for Updates": asks the server and says what it answered.
export async function checkForUpdate(): Promise<void> {
  banner.show({ tone: 'info', text: 'Checking for updates…' });
  try {
    const check = await api.get<UpdateCheck>('/update/check');
    banner.show(
      check.available
        ? { tone: 'info', text: `Version ${check.latest_version} is available (you have ${check.current_version}).`, link: check.release_url }
        : { tone: 'info', text: `You are up to date (version ${check.current_version}).` }
    );
  } catch (e) {
    banner.show({ tone: 'error', text: `The update check failed: ${describeError(e)}` });
  }
}
