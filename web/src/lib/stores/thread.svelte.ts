// The open chat: its messages as stored, and the run that streams into it, built from the /ws events of its
// session. A run counts as running from the first event seen for it until chat_complete, chat_error or
// chat_cancelled; it can be stopped only from the connection that started it.
import { api } from '$lib/api/client';
import { describeError } from '$lib/api/errors';
import { newId, socket, type ServerFrame } from '$lib/ws/socket.svelte';

export interface ToolCard {
  id: string;
  name: string;
  input: string;
  output: string | null;
  isError: boolean;
  running: boolean;
}

export type Part =
  | { kind: 'text'; text: string }
  | { kind: 'thinking'; text: string }
  | { kind: 'tool'; card: ToolCard }
  | { kind: 'note'; text: string };

export interface ChatMessage {
  key: string;
  serverId: string | null;
  role: 'user' | 'assistant' | 'error';
  parts: Part[];
  usage?: { input: number; output: number };
}

interface StoredMessage {
  id: string;
  role: string;
  content: string;
  metadata: string | null;
}

function stringify(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value, null, 2);
  } catch {
    return String(value);
  }
}

function fromStored(message: StoredMessage): ChatMessage | null {
  if (message.role !== 'user' && message.role !== 'assistant') return null;
  const parts: Part[] = [];
  if (message.content) parts.push({ kind: 'text', text: message.content });
  if (message.role === 'assistant' && message.metadata) {
    try {
      const metadata = JSON.parse(message.metadata);
      for (const call of Array.isArray(metadata?.toolCalls) ? metadata.toolCalls : []) {
        parts.push({
          kind: 'tool',
          card: {
            id: String(call.id ?? ''),
            name: String(call.name ?? ''),
            input: stringify(call.input ?? ''),
            output: null,
            isError: call.status === 'error',
            running: false
          }
        });
      }
    } catch {
      // Metadata that does not parse only costs the tool cards.
    }
  }
  return { key: message.id, serverId: message.id, role: message.role, parts };
}

// A role's web chat lives under the session key the server derives for it (role, id, channel).
export function roleChatKey(roleId: string): string {
  return `role:${roleId}:web`;
}

export function roleOfChat(chatId: string | null): string | null {
  const match = chatId ? /^role:(.+):web$/.exec(chatId) : null;
  return match ? match[1] : null;
}

export interface Dialog {
  kind: 'approval' | 'ask';
  requestId: string;
  text: string;
  options: string[];
}

class Thread {
  chatId = $state<string | null>(null);
  // A day of the companion chat when only that day's messages are shown.
  day = $state<string | null>(null);
  messages = $state<ChatMessage[]>([]);
  loading = $state(false);
  error = $state<string | null>(null);
  running = $state(false);
  // The connection generation the run was started on; null when it was not started by this page.
  runGeneration = $state<number | null>(null);
  acknowledged = $state(false);
  dialogs = $state<Dialog[]>([]);
  private loadToken = 0;
  // Streamed text not drawn yet: it reaches the messages once per animation frame, however many pieces
  // arrive meanwhile, so the page draws a fast stream once a frame instead of once a piece.
  private pendingKind: 'text' | 'thinking' | null = null;
  private pendingText = '';
  private pendingFrame = 0;

  get canStop(): boolean {
    return this.running && this.runGeneration !== null && this.runGeneration === socket.generation;
  }

  // Why Stop is unavailable for a role's answer; other chats keep the composer's own hint.
  get stopHint(): string | undefined {
    return roleOfChat(this.chatId) ? 'A role answers on the server; its answer cannot be stopped from here' : undefined;
  }

  async open(chatId: string | null, day: string | null = null): Promise<void> {
    if (chatId === this.chatId && day === this.day && chatId !== null) return;
    this.dropPendingText();
    this.chatId = chatId;
    this.day = chatId ? day : null;
    this.messages = [];
    this.error = null;
    this.running = false;
    this.runGeneration = null;
    this.acknowledged = false;
    if (chatId) await this.reload();
  }

  async reload(): Promise<void> {
    const chatId = this.chatId;
    if (!chatId) return;
    const token = ++this.loadToken;
    this.loading = true;
    try {
      const path = this.day
        ? `/chats/history/${encodeURIComponent(this.day)}`
        : `/chats/${encodeURIComponent(chatId)}/messages`;
      const answer = await api.get<{ messages: StoredMessage[] }>(path);
      if (token !== this.loadToken) return;
      const stored = (answer.messages ?? []).map(fromStored).filter((m): m is ChatMessage => m !== null);
      // Stored replies keep no tool output; the outputs seen live stay on their cards.
      const outputs = new Map<string, ToolCard>();
      for (const message of this.messages)
        for (const part of message.parts) if (part.kind === 'tool' && part.card.output !== null) outputs.set(part.card.id, part.card);
      for (const message of stored)
        for (const part of message.parts) {
          const live = part.kind === 'tool' ? outputs.get(part.card.id) : undefined;
          if (live && part.kind === 'tool') part.card = { ...part.card, output: live.output, isError: live.isError };
        }
      // Keep what is streaming now: the stored reply of a running chat is not written yet.
      const live = this.running ? this.messages.slice(this.lastUserIndex() + 1).filter((m) => !m.serverId) : [];
      if (!this.running) this.keepShownKeys(stored);
      this.messages = [...stored, ...live];
    } catch (e) {
      if (token === this.loadToken) this.error = describeError(e);
    } finally {
      if (token === this.loadToken) this.loading = false;
    }
  }

  // The messages shown before they were stored (the prompt, the streamed reply) are the last ones stored: they
  // keep the keys they were shown with, so that a long reply is not drawn again once it is stored.
  private keepShownKeys(stored: ChatMessage[]): void {
    const shown = this.messages.filter((m) => !m.serverId && m.role !== 'error');
    const first = stored.length - shown.length;
    if (first < 0) return;
    shown.forEach((message, i) => {
      if (stored[first + i].role === message.role) stored[first + i].key = message.key;
    });
  }

  private lastUserIndex(): number {
    for (let i = this.messages.length - 1; i >= 0; i--) if (this.messages[i].role === 'user') return i;
    return -1;
  }

  send(prompt: string): void {
    if (!this.chatId) this.chatId = newId();
    // A reply belongs to the whole chat: once it is stored, the whole chat is shown again.
    this.day = null;
    this.messages.push({ key: newId(), serverId: null, role: 'user', parts: [{ kind: 'text', text: prompt }] });
    this.running = true;
    this.acknowledged = false;
    const roleId = roleOfChat(this.chatId);
    if (roleId) {
      void this.sendToRole(roleId, prompt);
      return;
    }
    this.runGeneration = socket.generation;
    socket.send('chat', { session_id: this.chatId, prompt, channel: 'web' });
  }

  // A role chat goes through the role's route: it refuses a role that is not active, where a plain chat would
  // quietly answer as the main agent. Such a run is not tied to this connection, so it cannot be stopped here.
  private async sendToRole(roleId: string, prompt: string): Promise<void> {
    this.runGeneration = null;
    try {
      await api.post(`/roles/${encodeURIComponent(roleId)}/chat`, { prompt });
      this.acknowledged = true;
    } catch (e) {
      this.finish();
      this.messages.push({ key: newId(), serverId: null, role: 'error', parts: [{ kind: 'note', text: describeError(e) }] });
    }
  }

  stop(): void {
    if (this.chatId && this.canStop) socket.send('cancel', { session_id: this.chatId });
  }

  async edit(message: ChatMessage, content: string): Promise<void> {
    if (!message.serverId) return;
    await api.post(`/chats/messages/${encodeURIComponent(message.serverId)}/edit`, { content });
    await this.reload();
  }

  answer(dialog: Dialog, value: string | boolean, always = false): void {
    if (dialog.kind === 'approval') {
      socket.send('approval_response', { request_id: dialog.requestId, approved: value === true, always });
    } else {
      socket.send('ask_response', { request_id: dialog.requestId, value: String(value) });
    }
    this.dialogs = this.dialogs.filter((d) => d.requestId !== dialog.requestId);
  }

  // The assistant message that the current run writes into, made when its first event arrives.
  private reply(): ChatMessage {
    const last = this.messages[this.messages.length - 1];
    if (last && last.role === 'assistant' && !last.serverId) return last;
    this.messages.push({ key: newId(), serverId: null, role: 'assistant', parts: [] });
    return this.messages[this.messages.length - 1];
  }

  private appendText(kind: 'text' | 'thinking', text: string): void {
    const reply = this.reply();
    const last = reply.parts[reply.parts.length - 1];
    if (last && last.kind === kind) last.text += text;
    else reply.parts.push({ kind, text });
  }

  private queueText(kind: 'text' | 'thinking', text: string): void {
    if (this.pendingKind !== kind) this.flushText();
    this.pendingKind = kind;
    this.pendingText += text;
    if (!this.pendingFrame) this.pendingFrame = requestAnimationFrame(() => this.flushText());
  }

  // Draws the queued text now: before any other event of the run, so that the parts keep their order.
  private flushText(): void {
    const kind = this.pendingKind;
    const text = this.pendingText;
    this.dropPendingText();
    if (kind) this.appendText(kind, text);
  }

  private dropPendingText(): void {
    if (this.pendingFrame) cancelAnimationFrame(this.pendingFrame);
    this.pendingFrame = 0;
    this.pendingKind = null;
    this.pendingText = '';
  }

  private markRunning(): void {
    if (!this.running) {
      this.running = true;
      this.runGeneration = null;
    }
  }

  private finish(): void {
    this.running = false;
    this.acknowledged = false;
  }

  // Applies one /ws event; events of other sessions are ignored here.
  handle(frame: ServerFrame): void {
    const data = frame.data ?? {};
    if (frame.type === 'approval_request' || frame.type === 'ask_request') {
      this.dialogs.push({
        kind: frame.type === 'approval_request' ? 'approval' : 'ask',
        requestId: String(data.request_id ?? ''),
        text: String(data.question ?? data.description ?? data.message ?? data.tool ?? ''),
        options: Array.isArray(data.options) ? data.options.map(String) : []
      });
      return;
    }
    if (!this.chatId || data.session_id !== this.chatId) return;
    if (frame.type !== 'chat_stream' && frame.type !== 'thinking') this.flushText();
    switch (frame.type) {
      case 'chat_ack':
        this.acknowledged = true;
        break;
      case 'chat_stream':
        this.markRunning();
        this.queueText('text', String(data.content ?? ''));
        break;
      case 'thinking':
        this.markRunning();
        this.queueText('thinking', String(data.content ?? ''));
        break;
      case 'tool_start':
        this.markRunning();
        this.reply().parts.push({
          kind: 'tool',
          card: {
            id: String(data.tool_id ?? ''),
            name: String(data.tool ?? ''),
            input: stringify(data.input ?? ''),
            output: null,
            isError: false,
            running: true
          }
        });
        break;
      case 'tool_result': {
        const reply = this.reply();
        const part = reply.parts.find((p) => p.kind === 'tool' && p.card.id === data.tool_id);
        if (part && part.kind === 'tool') {
          part.card.output = String(data.result ?? '');
          part.card.isError = data.is_error === true;
          part.card.running = false;
        }
        break;
      }
      case 'usage':
        this.reply().usage = { input: Number(data.input_tokens ?? 0), output: Number(data.output_tokens ?? 0) };
        break;
      case 'code_processing':
        this.reply().parts.push({ kind: 'note', text: String(data.status_message ?? 'Processing the install code…') });
        break;
      case 'code_result':
        this.reply().parts.push({
          kind: 'note',
          text: data.success === true ? String(data.message ?? 'The install code was applied.') : `The install code failed: ${String(data.error ?? 'unknown error')}`
        });
        break;
      case 'chat_error':
        this.finish();
        this.messages.push({
          key: newId(),
          serverId: null,
          role: 'error',
          parts: [{ kind: 'note', text: String(data.error ?? 'The run failed.') }]
        });
        break;
      case 'chat_cancelled':
        this.finish();
        break;
      case 'chat_complete':
        if (data.skipped) break;
        this.finish();
        void this.reload();
        break;
      case 'session_reset':
        this.messages = [];
        break;
      case 'chat_message':
        // An automation stored a message in this chat; a run in progress reloads at its end anyway.
        if (!this.running) void this.reload();
        break;
    }
  }
}

export const thread = new Thread();
