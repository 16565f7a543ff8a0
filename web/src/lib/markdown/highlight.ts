// Code highlighting, loaded the first time a finished code block is shown: the core and a handful of
// languages, each its own chunk, so pages without code never download them.
import type { HLJSApi } from 'highlight.js';

let loading: Promise<HLJSApi> | null = null;

export function loadHighlighter(): Promise<HLJSApi> {
  loading ??= (async () => {
    const [core, ...languages] = await Promise.all([
      import('highlight.js/lib/core'),
      import('highlight.js/lib/languages/javascript'),
      import('highlight.js/lib/languages/typescript'),
      import('highlight.js/lib/languages/python'),
      import('highlight.js/lib/languages/bash'),
      import('highlight.js/lib/languages/json'),
      import('highlight.js/lib/languages/cpp'),
      import('highlight.js/lib/languages/css'),
      import('highlight.js/lib/languages/xml'),
      import('highlight.js/lib/languages/sql'),
      import('highlight.js/lib/languages/yaml'),
      import('highlight.js/lib/languages/powershell')
    ]);
    const hljs = core.default;
    const names = ['javascript', 'typescript', 'python', 'bash', 'json', 'cpp', 'css', 'xml', 'sql', 'yaml', 'powershell'];
    names.forEach((name, i) => hljs.registerLanguage(name, languages[i].default));
    hljs.configure({ ignoreUnescapedHTML: true });
    return hljs;
  })();
  return loading;
}

// Runs work when the page is idle, so that it does not hold up what the user is waiting for.
const whenIdle: (work: () => void) => void =
  typeof requestIdleCallback === 'function'
    ? (work) => requestIdleCallback(work, { timeout: 300 })
    : (work) => setTimeout(work, 16);

// Highlights the code blocks below `root` whose language is known, and gives every block a copy button, in
// idle time. Many blocks (a long reply that arrived at once) are highlighted a slice of time per task.
export function enhanceCodeBlocks(root: HTMLElement): void {
  whenIdle(() => enhanceNow(root));
}

// The time one task spends highlighting before it lets the page draw and answer (ms).
const SLICE_MS = 8;

function languageOf(code: HTMLElement): string | undefined {
  return /language-([\w+#.-]+)/.exec(code.className)?.[1];
}

function enhanceNow(root: HTMLElement): void {
  const blocks = [...root.querySelectorAll<HTMLElement>('pre > code')];
  if (blocks.length === 0) return;
  for (const code of blocks) {
    const pre = code.parentElement!;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'copy-code';
    button.textContent = 'Copy';
    button.setAttribute('aria-label', 'Copy code');
    button.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(code.textContent ?? '');
        button.textContent = 'Copied';
      } catch {
        button.textContent = 'Copy failed';
      }
      setTimeout(() => (button.textContent = 'Copy'), 1500);
    });
    pre.appendChild(button);
  }
  const coloured = blocks.filter((code) => languageOf(code) !== undefined);
  // Every block waiting for the highlighter's first load gets its own idle task, not one burst when it loads.
  if (coloured.length) void loadHighlighter().then((hljs) => whenIdle(() => highlightSome(hljs, coloured)));
}

function highlightSome(hljs: HLJSApi, blocks: HTMLElement[]): void {
  const started = performance.now();
  while (blocks.length && performance.now() - started < SLICE_MS) {
    const code = blocks.shift()!;
    const language = languageOf(code);
    if (code.isConnected && language && hljs.getLanguage(language)) hljs.highlightElement(code);
  }
  if (blocks.length) whenIdle(() => highlightSome(hljs, blocks));
}
