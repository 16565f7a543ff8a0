// The open chat: its messages as stored, and the run that streams into it, built from the /ws events of its
// session. A run counts as running from the first event seen for it until chat_complete, chat_error or
// chat_cancelled, or until the server says the chat is idle; it can be stopped only from the connection that
// started it. A run that fails leaves its error in the thread, with the prompt it answers, until the next send.
import { api } from '$lib/api/client';
import { describeError } from '$lib/api/errors';
import { chatList } from '$lib/stores/chats.svelte';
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
  // Unix seconds: when the server stored the message, or when this page first showed it.
  createdAt: number | null;
  // The tokens a reply used, summed over the usage events of its run.
  usage?: { input: number; output: number };
  // The server's estimate of the message's tokens: all that is known of a reply's usage after a reload.
  tokenEstimate?: number | null;
  // On an error: the prompt that Retry sends again.
  retry?: string;
}

interface StoredMessage {
  id: string;
  role: string;
  content: string;
  metadata: string | null;
  createdAt?: number;
  tokenEstimate?: number | null;
}

// A run that failed: its error texts and the prompt it answered. The page's own copy of that prompt stays in
// the thread until the server has stored it (it never does when the run could not start).
interface Failure {
  key: string;
  texts: string[];
  prompt: string;
  createdAt: number;
  // The page's copy of the prompt; null when the run was not started from this page.
  userKey: string | null;
  sentAt: number;
  // The stored messages known when the prompt was sent: a later stored user message is the prompt.
  knownIds: Set<string>;
}

// What this page sent last, until its run ends.
interface Sent {
  chatId: string;
  prompt: string;
  userKey: string;
  sentAt: number;
  knownIds: Set<string>;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

// The text parts of a message, as they were written.
export function messageText(message: ChatMessage): string {
  return message.parts
    .map((part) => (part.kind === 'text' ? part.text : null))
    .filter((text): text is string => text !== null)
    .join('\n\n');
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
  return {
    key: message.id,
    serverId: message.id,
    role: message.role,
    parts,
    createdAt: typeof message.createdAt === 'number' ? message.createdAt : null,
    tokenEstimate: typeof message.tokenEstimate === 'number' ? message.tokenEstimate : null
  };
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
  // Per chat, so that an error is still there when the user comes back to the chat.
  private failures = new Map<string, Failure>();
  private sent: Sent | null = null;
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

  // The last reply can be asked for again: the run is over and the prompt before it is stored.
  get canRegenerate(): boolean {
    const last = this.messages[this.messages.length - 1];
    const user = this.messages[this.lastUserIndex()];
    return !this.running && !!last && last.role === 'assistant' && !!last.serverId && !!user?.serverId && !this.day;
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
      if (this.running) {
        // Keep what is streaming now: the stored reply of a running chat is not written yet.
        const live = this.messages.slice(this.lastUserIndex() + 1).filter((m) => !m.serverId);
        this.messages = [...stored, ...live];
        return;
      }
      const failure = this.day ? undefined : this.failures.get(chatId);
      const unsent = failure && failure.userKey !== null && !this.promptStored(stored, failure) ? failure.userKey : null;
      this.keepShownKeys(stored, unsent);
      const tail: ChatMessage[] = [];
      if (failure && unsent) {
        tail.push({ key: unsent, serverId: null, role: 'user', parts: [{ kind: 'text', text: failure.prompt }], createdAt: failure.sentAt });
      }
      if (failure) tail.push(errorMessage(failure));
      this.messages = [...stored, ...tail];
    } catch (e) {
      if (token === this.loadToken) this.error = describeError(e);
    } finally {
      if (token === this.loadToken) this.loading = false;
    }
  }

  // The messages shown before they were stored (the prompt, the streamed reply) are the last ones stored: they
  // keep the keys they were shown with, so that a long reply is not drawn again once it is stored, and the
  // token usage their run reported. A prompt the server never stored (`unsent`) is not among them.
  private keepShownKeys(stored: ChatMessage[], unsent: string | null): void {
    const shown = this.messages.filter((m) => !m.serverId && m.role !== 'error' && m.key !== unsent);
    const first = stored.length - shown.length;
    if (first < 0) return;
    shown.forEach((message, i) => {
      const match = stored[first + i];
      if (match.role !== message.role) return;
      match.key = message.key;
      if (message.usage) match.usage = message.usage;
    });
  }

  // Whether the server stored the failed run's prompt: the last stored user message is one it did not have
  // when the prompt was sent.
  private promptStored(stored: ChatMessage[], failure: Failure): boolean {
    for (let i = stored.length - 1; i >= 0; i--) {
      if (stored[i].role === 'user') return !failure.knownIds.has(stored[i].serverId ?? '');
    }
    return false;
  }

  private lastUserIndex(): number {
    for (let i = this.messages.length - 1; i >= 0; i--) if (this.messages[i].role === 'user') return i;
    return -1;
  }

  send(prompt: string): void {
    if (!this.chatId) this.chatId = newId();
    // A reply belongs to the whole chat: once it is stored, the whole chat is shown again.
    this.day = null;
    this.dropFailure(this.chatId);
    const userKey = newId();
    const sentAt = nowSeconds();
    const knownIds = new Set(this.messages.map((m) => m.serverId).filter((id): id is string => id !== null));
    this.sent = { chatId: this.chatId, prompt, userKey, sentAt, knownIds };
    this.messages.push({ key: userKey, serverId: null, role: 'user', parts: [{ kind: 'text', text: prompt }], createdAt: sentAt });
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

  // Sends the failed run's prompt again.
  retry(): void {
    const failure = this.chatId ? this.failures.get(this.chatId) : undefined;
    if (failure && !this.running) this.send(failure.prompt);
  }

  // Asks for the last reply again: the prompt before it is edited to its own text, which drops what followed
  // it on the server, and is then sent again.
  async regenerate(): Promise<void> {
    if (!this.canRegenerate) return;
    const index = this.lastUserIndex();
    const user = this.messages[index];
    const prompt = messageText(user);
    await api.post(`/chats/messages/${encodeURIComponent(user.serverId!)}/edit`, { content: prompt });
    this.messages = this.messages.slice(0, index + 1);
    this.send(prompt);
  }

  private dropFailure(chatId: string): void {
    const failure = this.failures.get(chatId);
    if (!failure) return;
    this.failures.delete(chatId);
    this.messages = this.messages.filter((m) => m.key !== failure.key && !(m.key === failure.userKey && !m.serverId));
  }

  private fail(text: string): void {
    const chatId = this.chatId!;
    let failure = this.failures.get(chatId);
    if (!failure) {
      const sent = this.sent?.chatId === chatId ? this.sent : null;
      const lastUser = this.messages[this.lastUserIndex()];
      failure = {
        key: newId(),
        texts: [],
        prompt: sent?.prompt ?? (lastUser ? messageText(lastUser) : ''),
        createdAt: nowSeconds(),
        userKey: sent?.userKey ?? null,
        sentAt: sent?.sentAt ?? nowSeconds(),
        knownIds: sent?.knownIds ?? new Set(this.messages.map((m) => m.serverId).filter((id): id is string => id !== null))
      };
      this.failures.set(chatId, failure);
    }
    failure.texts.push(text);
    this.messages = [...this.messages.filter((m) => m.key !== failure.key), errorMessage(failure)];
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
      this.fail(describeError(e));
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
    this.messages.push({ key: newId(), serverId: null, role: 'assistant', parts: [], createdAt: nowSeconds() });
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

  // Whether the chat shown as running still runs. The server answers from the registry of this connection:
  // after a reconnect a run of the old connection reads idle, and one still alive shows again by its events.
  private checkRunning(): void {
    if (this.running && this.chatId) socket.send('check_stream', { session_id: this.chatId });
  }

  // A finished run: its stored messages replace what was streamed, and a chat without a title of its own is
  // named after its first message.
  private async completed(chatId: string): Promise<void> {
    const failed = this.failures.has(chatId);
    if (this.sent?.chatId === chatId) this.sent = null;
    await this.reload();
    if (failed || this.chatId !== chatId || this.day) return;
    const first = this.messages.find((m) => m.role === 'user' && m.serverId);
    if (first && this.messages.some((m) => m.role === 'assistant' && m.serverId)) {
      await chatList.nameAfterFirstMessage(chatId, messageText(first));
    }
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
    // A new connection, or events the hub could not deliver: the run's end may be among what was missed.
    if (frame.type === 'auth_ok' || frame.type === 'events_lost') {
      this.checkRunning();
      return;
    }
    if (!this.chatId || data.session_id !== this.chatId) return;
    if (frame.type !== 'chat_stream' && frame.type !== 'thinking') this.flushText();
    switch (frame.type) {
      case 'stream_status':
        if (data.status === 'idle' && this.running) {
          this.finish();
          void this.completed(this.chatId);
        }
        break;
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
      case 'usage': {
        const reply = this.reply();
        reply.usage = {
          input: (reply.usage?.input ?? 0) + (Number(data.input_tokens) || 0),
          output: (reply.usage?.output ?? 0) + (Number(data.output_tokens) || 0)
        };
        break;
      }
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
        this.fail(String(data.error ?? 'The run failed.'));
        break;
      case 'chat_cancelled':
        this.finish();
        break;
      case 'chat_complete':
        if (data.skipped) break;
        this.finish();
        void this.completed(this.chatId);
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

function errorMessage(failure: Failure): ChatMessage {
  return {
    key: failure.key,
    serverId: null,
    role: 'error',
    parts: failure.texts.map((text) => ({ kind: 'note', text })),
    createdAt: failure.createdAt,
    retry: failure.prompt
  };
}

export const thread = new Thread();
