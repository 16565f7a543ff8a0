// The banner across the top of every page: update news and the progress of an update. One message at a
// time; the newest replaces the last.
import { api } from '$lib/api/client';
import { describeError } from '$lib/api/errors';
import { socket, type ServerFrame } from '$lib/ws/socket.svelte';

export interface Banner {
  tone: 'info' | 'error';
  text: string;
  link?: string;
  // Offers "Install", which brings the application up to date.
  installable?: boolean;
  // A download under way, in percent.
  percent?: number;
  // An installation has been asked for and not answered yet.
  busy?: boolean;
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
        ? { tone: 'info', text: `Version ${check.latest_version} is available (you have ${check.current_version}).`, link: check.release_url, installable: true }
        : { tone: 'info', text: `You are up to date (version ${check.current_version}).` }
    );
  } catch (e) {
    banner.show({ tone: 'error', text: `The update check failed: ${describeError(e)}` });
  }
}

// "Install": the server installs the update it has staged, or fetches and verifies it first, and restarts.
export async function installUpdate(): Promise<void> {
  banner.show({ tone: 'info', text: 'Installing the update…', busy: true });
  try {
    const answer = await api.post<{ status: string }>('/update/apply');
    banner.show(
      answer.status === 'restarting'
        ? { tone: 'info', text: 'The update is being installed; Vexo restarts in a moment.' }
        : { tone: 'info', text: 'You are up to date: there is nothing to install.' }
    );
  } catch (e) {
    banner.show({ tone: 'error', text: `The update could not be installed: ${describeError(e)}`, installable: true });
  }
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' && value ? value : fallback);

function onUpdateEvent(frame: ServerFrame): void {
  const data = frame.data ?? {};
  switch (frame.type) {
    case 'update_available':
      banner.show({
        tone: 'info',
        text: `Version ${text(data.latestVersion, 'new')} is available (you have ${text(data.currentVersion, 'an older one')}).`,
        installable: true
      });
      break;
    case 'update_progress': {
      const percent = Math.max(0, Math.min(100, Number(data.percent) || 0));
      banner.show({ tone: 'info', text: `Downloading the update… ${percent}%`, percent });
      break;
    }
    case 'update_ready':
      banner.show({ tone: 'info', text: `Version ${text(data.version, 'new')} is ready to install.`, installable: true });
      break;
    case 'update_error':
      banner.show({ tone: 'error', text: `The update failed: ${text(data.error, 'unknown error')}`, installable: true });
      break;
  }
}

let listening = false;

// Follows the update events for the life of the page (the banner outlives every page it is shown on).
export function followUpdates(): void {
  if (listening) return;
  listening = true;
  for (const type of ['update_available', 'update_progress', 'update_ready', 'update_error']) socket.on(type, onUpdateEvent);
}
