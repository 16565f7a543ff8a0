// Short notices about things that happened outside the chat: a message the cloud passed on, an app change it
// asked for, an app that failed or was set aside. Kept for the life of the page, newest first.
import { newId, socket, type ServerFrame } from '$lib/ws/socket.svelte';

export interface Notice {
  id: string;
  tone: 'info' | 'error';
  title: string;
  text: string;
}

const KEPT = 5;

class NoticeStore {
  items = $state<Notice[]>([]);
  add(notice: Omit<Notice, 'id'>): void {
    this.items = [{ id: newId(), ...notice }, ...this.items].slice(0, KEPT);
  }
  dismiss(id: string): void {
    this.items = this.items.filter((n) => n.id !== id);
  }
}

export const notices = new NoticeStore();

const word = (value: unknown) => (typeof value === 'string' ? value : '');

// A message's content as text: its own text when it has one, else the whole value. The cloud passes the
// content on as the JSON text it received.
function contentText(content: unknown): string {
  if (typeof content === 'string') {
    try {
      const parsed: unknown = JSON.parse(content);
      return parsed && typeof parsed === 'object' ? contentText(parsed) : content;
    } catch {
      return content;
    }
  }
  if (content && typeof content === 'object' && typeof (content as { text?: unknown }).text === 'string') {
    return (content as { text: string }).text;
  }
  return content === undefined || content === null ? '' : JSON.stringify(content);
}

function toNotice(frame: ServerFrame): Omit<Notice, 'id'> | null {
  const data = frame.data ?? {};
  const app = word(data.toolId);
  switch (frame.type) {
    case 'comm_message': {
      const from = word(data.from) || 'the cloud';
      const topic = word(data.topic);
      return { tone: 'info', title: `Message from ${from}${topic ? ` on ${topic}` : ''}`, text: contentText(data.content) };
    }
    case 'tool_event':
      return { tone: 'info', title: 'App change applied', text: 'An app change from your cloud account was applied.' };
    case 'tool_error':
      return { tone: 'error', title: app ? `App ${app} failed` : 'An app change failed', text: word(data.error) || 'unknown error' };
    case 'tool_quarantined':
      return { tone: 'error', title: `App ${app || 'unknown'} was stopped and set aside`, text: word(data.reason) };
    default:
      return null;
  }
}

let listening = false;

// Follows the notice events for the life of the page.
export function followNotices(): void {
  if (listening) return;
  listening = true;
  for (const type of ['comm_message', 'tool_event', 'tool_error', 'tool_quarantined']) {
    socket.on(type, (frame) => {
      const notice = toNotice(frame);
      if (notice) notices.add(notice);
    });
  }
}
