// The one /ws connection of a page: it opens the socket on the page's own host, answers the server's
// "connected" with the token ("auth"), counts as online at "auth_ok", reconnects with a growing wait when the
// socket closes, and hands every event to the handlers registered for its type.
import { refreshSession } from '$lib/api/client';
import { accessToken } from '$lib/api/tokens';

export type ConnectionState = 'connecting' | 'online' | 'offline';

export interface ServerFrame {
  type: string;
  data?: Record<string, unknown> & { session_id?: string };
  [key: string]: unknown;
}

type Handler = (frame: ServerFrame) => void;

// Where each event the server broadcasts is handled (a new type belongs in this list too):
// - chat_ack, chat_stream, thinking, tool_start, tool_result, usage, chat_error, chat_cancelled, chat_complete,
//   session_reset, approval_request, ask_request, code_processing, code_result, chat_message (what a role's
//   automation stored in the role's chat), stream_status (the answer to check_stream), and auth_ok and
//   events_lost (the hub dropped events for this connection), after which a chat shown as running is checked:
//   the thread (stores/thread.svelte.ts) of the chat page and of the Roles page's role chat; chat_created,
//   chat_error and chat_complete: also the chat page (routes/+page.svelte), for its list of chats and its
//   notice of missing providers.
// - update_available, update_progress, update_ready, update_error: the banner (stores/banner.svelte.ts).
// - comm_message, tool_event, tool_error, tool_quarantined: the notices (stores/notices.svelte.ts).
// - task_complete: the Schedules page (components/schedules/TasksSection.svelte).
// - role_installed, role_activated, role_deactivated, role_updated, role_uninstalled: the Roles page
//   (routes/roles/+page.svelte).
// - workflow_installed, workflow_uninstalled, workflow_run_completed, workflow_run_failed,
//   workflow_run_cancelled: the Workflows page (components/workflows/WorkflowsView.svelte).
// - dep_pending, dep_installed, dep_failed, dep_cascade_complete: the Store page's dependency dialog
//   (components/store/DependencyDialog.svelte).
// - events_lost (this socket fell behind; data.count events are gone for good): the chat page re-checks its runs.
// - settings_updated: ignored; the settings it names are read afresh whenever a page shows them.
// - Events that clients of the agent event socket send on: ignored unless a page above knows their type.

const BACKOFF_START_MS = 2000;
const BACKOFF_MAX_MS = 30000;

export function newId(): string {
  if (typeof crypto !== 'undefined' && 'randomUUID' in crypto) return crypto.randomUUID();
  return 'id-' + Math.random().toString(36).slice(2) + Date.now().toString(36);
}

class Socket {
  state = $state<ConnectionState>('offline');
  // Counts the authenticated connections of this page; a run belongs to the one it was started on.
  generation = $state(0);
  private socket: WebSocket | null = null;
  private handlers = new Map<string, Set<Handler>>();
  private attempts = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending: string[] = [];
  private wanted = false;

  start(): void {
    this.wanted = true;
    if (!this.socket && !this.timer) this.open();
  }

  stop(): void {
    this.wanted = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.socket?.close();
    this.socket = null;
    this.state = 'offline';
  }

  // Closes and opens again at once (after sign-in, so the new token is used).
  restart(): void {
    this.stop();
    this.attempts = 0;
    this.start();
  }

  on(type: string, handler: Handler): () => void {
    let set = this.handlers.get(type);
    if (!set) this.handlers.set(type, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  // Sends a frame once the connection is authenticated (queued until then); returns its message id.
  send(type: string, data: Record<string, unknown> = {}): string {
    const messageId = newId();
    const text = JSON.stringify({ type, data, message_id: messageId, timestamp: new Date().toISOString() });
    if (this.state === 'online' && this.socket?.readyState === WebSocket.OPEN) this.socket.send(text);
    else this.pending.push(text);
    return messageId;
  }

  private open(): void {
    this.timer = null;
    this.state = 'connecting';
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const socket = new WebSocket(scheme + location.host + '/ws');
    this.socket = socket;
    socket.onmessage = (event) => this.receive(socket, event.data);
    let authenticated = false;
    socket.addEventListener('message', (event) => {
      if (typeof event.data === 'string' && event.data.includes('"auth_ok"')) authenticated = true;
    });
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.state = 'offline';
      this.emit({ type: '__closed' });
      if (!this.wanted) return;
      // Closed before the handshake passed: the token may have expired, so renew it before trying again.
      if (!authenticated) void refreshSession().finally(() => this.wanted && this.scheduleReconnect());
      else this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.socket || this.timer) return;
    const wait = Math.min(BACKOFF_START_MS * 2 ** this.attempts, BACKOFF_MAX_MS);
    this.attempts += 1;
    this.timer = setTimeout(() => this.open(), wait);
  }

  private receive(socket: WebSocket, raw: unknown): void {
    if (typeof raw !== 'string') return;
    let frame: ServerFrame;
    try {
      frame = JSON.parse(raw);
    } catch {
      return;
    }
    if (!frame || typeof frame.type !== 'string') return;
    if (frame.type === 'connected') {
      const token = accessToken();
      socket.send(JSON.stringify(token ? { type: 'auth', data: { token } } : { type: 'connect' }));
      return;
    }
    if (frame.type === 'auth_ok') {
      this.attempts = 0;
      this.generation += 1;
      this.state = 'online';
      for (const text of this.pending.splice(0)) socket.send(text);
    }
    this.emit(frame);
  }

  private emit(frame: ServerFrame): void {
    for (const key of [frame.type, '*']) {
      for (const handler of this.handlers.get(key) ?? []) {
        try {
          handler(frame);
        } catch (error) {
          console.error('event handler failed', frame.type, error);
        }
      }
    }
  }
}

export const socket = new Socket();
