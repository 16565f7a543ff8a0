// The sidebar's list of chats, newest first, loaded a page at a time; renamed, deleted and added as chats
// appear on the server. A chat without a title of its own is named after its first message once it has a reply.
import { api } from '$lib/api/client';
import { describeError } from '$lib/api/errors';

export interface ChatSummary {
  id: string;
  title: string;
  updatedAt: number;
}

// A day on which the companion chat has messages.
export interface CompanionDay {
  day: string;
  messageCount: number;
}

const PAGE = 50;
const DAYS_PAGE = 30;
const TITLE_LENGTH = 60;
// The title the server gives a chat made without one.
const DEFAULT_TITLE = 'New Chat';

// Whether a chat has a title of its own: not the server's default, not empty, and not its id (a chat made by
// its first message carries its id as its title).
export function hasOwnTitle(chat: ChatSummary): boolean {
  return !!chat.title && chat.title !== DEFAULT_TITLE && chat.title !== chat.id;
}

export function chatTitle(chat: ChatSummary): string {
  return hasOwnTitle(chat) ? chat.title : 'Untitled chat';
}

// The first line of a message with text, at most 60 characters (whole code points, so that no character is cut
// in half); empty when the message has no text.
export function titleFromMessage(text: string): string {
  const line = text.split('\n').map((l) => l.trim()).find((l) => l.length > 0) ?? '';
  return Array.from(line).slice(0, TITLE_LENGTH).join('').trim();
}

class ChatList {
  chats = $state<ChatSummary[]>([]);
  total = $state(0);
  loading = $state(false);
  loaded = $state(false);
  error = $state<string | null>(null);
  days = $state<CompanionDay[]>([]);
  moreDaysLeft = $state(false);
  daysLoading = $state(false);
  private companionId: string | null = null;
  private loadingAll: Promise<void> | null = null;

  async load(): Promise<void> {
    this.loading = true;
    this.error = null;
    try {
      const answer = await api.get<{ chats: ChatSummary[]; total: number }>(`/chats?limit=${PAGE}&offset=0`);
      this.chats = answer.chats ?? [];
      this.total = answer.total ?? this.chats.length;
      this.loaded = true;
    } catch (e) {
      this.error = describeError(e);
    } finally {
      this.loading = false;
    }
  }

  async more(): Promise<void> {
    this.loading = true;
    try {
      const answer = await api.get<{ chats: ChatSummary[] }>(`/chats?limit=${PAGE}&offset=${this.chats.length}`);
      const known = new Set(this.chats.map((c) => c.id));
      this.chats.push(...(answer.chats ?? []).filter((c) => !known.has(c.id)));
    } catch (e) {
      this.error = describeError(e);
    } finally {
      this.loading = false;
    }
  }

  // Every further page, one after the other (the title filter looks at all chats).
  loadAll(): Promise<void> {
    this.loadingAll ??= (async () => {
      try {
        while (this.loaded && !this.error && this.chats.length < this.total) {
          const before = this.chats.length;
          await this.more();
          if (this.chats.length === before) break;
        }
      } finally {
        this.loadingAll = null;
      }
    })();
    return this.loadingAll;
  }

  // Names a chat after its first message unless it has a title of its own, read afresh so that a rename
  // made meanwhile (here or in another window) wins. A failure only leaves the chat unnamed.
  async nameAfterFirstMessage(id: string, firstMessage: string): Promise<void> {
    const known = this.chats.find((c) => c.id === id);
    if (known && hasOwnTitle(known)) return;
    const title = titleFromMessage(firstMessage);
    if (!title) return;
    try {
      const chat = await api.get<ChatSummary>(`/chats/${encodeURIComponent(id)}`);
      if (hasOwnTitle(chat)) return;
      await api.put(`/chats/${encodeURIComponent(id)}`, { title });
      const listed = this.chats.find((c) => c.id === id);
      if (listed) listed.title = title;
      else this.chats.unshift({ ...chat, title });
    } catch {
      // The chat keeps the title it had; the next reply tries again.
    }
  }

  async rename(id: string, title: string): Promise<void> {
    await api.put(`/chats/${encodeURIComponent(id)}`, { title });
    const chat = this.chats.find((c) => c.id === id);
    if (chat) chat.title = title;
  }

  async remove(id: string): Promise<void> {
    await api.del(`/chats/${encodeURIComponent(id)}`);
    this.chats = this.chats.filter((c) => c.id !== id);
  }

  // A chat that appeared on the server (chat_created): fetched and put on top.
  async added(id: string): Promise<void> {
    if (this.chats.some((c) => c.id === id)) return;
    try {
      const chat = await api.get<ChatSummary>(`/chats/${encodeURIComponent(id)}`);
      if (!this.chats.some((c) => c.id === id)) this.chats.unshift(chat);
    } catch {
      await this.load();
    }
  }

  // The companion chat (the one the agent writes into on its own); made by the server when missing.
  async companion(): Promise<string> {
    if (this.companionId) return this.companionId;
    const answer = await api.get<{ chat: ChatSummary }>('/chats/companion?limit=1');
    this.companionId = answer.chat.id;
    return this.companionId;
  }

  // The days of the companion chat, newest first: the first page again, or the next one.
  async loadDays(next = false): Promise<void> {
    this.daysLoading = true;
    try {
      const offset = next ? this.days.length : 0;
      const answer = await api.get<{ days: CompanionDay[] }>(`/chats/days?limit=${DAYS_PAGE}&offset=${offset}`);
      const page = answer.days ?? [];
      this.days = next ? [...this.days, ...page.filter((d) => !this.days.some((known) => known.day === d.day))] : page;
      this.moreDaysLeft = page.length === DAYS_PAGE;
    } finally {
      this.daysLoading = false;
    }
  }
}

export const chatList = new ChatList();
