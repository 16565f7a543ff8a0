// A chat as one Markdown document, built in the page from the stored messages: a heading with the chat's
// title, then each prompt and reply under the name of who wrote it and when, with the tools a reply called.

export interface ExportedMessage {
  role: string;
  content: string;
  createdAt?: number;
  toolCalls?: string | null;
}

const AUTHORS: Record<string, string> = { user: 'You', assistant: 'Assistant' };

function toolNames(toolCalls: string | null | undefined): string[] {
  if (!toolCalls) return [];
  try {
    const calls = JSON.parse(toolCalls);
    return Array.isArray(calls) ? calls.map((call) => String(call?.name ?? '')).filter(Boolean) : [];
  } catch {
    return [];
  }
}

export function chatAsMarkdown(title: string, messages: ExportedMessage[]): string {
  const out = [`# ${title.replace(/\s+/g, ' ').trim() || 'Chat'}`];
  for (const message of messages) {
    const author = AUTHORS[message.role];
    if (!author) continue;
    const when = typeof message.createdAt === 'number' ? ` · ${new Date(message.createdAt * 1000).toLocaleString()}` : '';
    out.push(`## ${author}${when}`);
    if (message.content) out.push(message.content.trim());
    const tools = toolNames(message.toolCalls);
    if (tools.length) out.push(tools.map((name) => `- Tool call: \`${name}\``).join('\n'));
  }
  return out.join('\n\n') + '\n';
}

// A file name from the chat's title: no path separators, reserved or control characters.
export function exportFileName(title: string): string {
  const cleaned = title.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim();
  const base = Array.from(cleaned).slice(0, 80).join('').trim();
  return `${base || 'chat'}.md`;
}

// Hands the text to the browser as a download.
export function download(text: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has read the address by then; the text is released later.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
