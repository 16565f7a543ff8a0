// Markdown to HTML that is safe to put into the page: whatever the text holds (model output is untrusted),
// the HTML passes DOMPurify, links can only open web or mail addresses outside the app, and no script,
// handler, style or form survives.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';

const marked = new Marked({ gfm: true, breaks: false, async: false });

const SAFE_LINK = /^(https?:|mailto:)/i;

// An instance of its own, configured once: a configuration passed with each call is parsed again each time,
// which costs more than sanitising a streamed piece.
const purify = DOMPurify(window);

purify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A') {
    const href = node.getAttribute('href') ?? '';
    if (!SAFE_LINK.test(href.trim())) node.removeAttribute('href');
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer nofollow');
  }
  if (node.tagName === 'IMG') {
    // Images from a reply would load from anywhere; only inline data images are shown.
    const src = node.getAttribute('src') ?? '';
    if (!src.startsWith('data:image/')) node.removeAttribute('src');
  }
});

// Classes are kept only where they name a code block's language (the highlighter reads them).
purify.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName === 'class') {
    data.keepAttr = node.tagName === 'CODE' && /^language-[\w+#.-]+$/.test(data.attrValue);
  }
});

purify.setConfig({
  USE_PROFILES: { html: true },
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed', 'svg', 'math'],
  FORBID_ATTR: ['style', 'id', 'srcset', 'action', 'formaction'],
  ALLOW_DATA_ATTR: false,
  IN_PLACE: true
});

// One inert document (no scripts, no loads) where the HTML is parsed and sanitised in place; making a fresh
// document for every piece of a stream costs more than the rest of the rendering.
let scratch: Document | null = null;

function sanitizedBody(source: string): HTMLElement {
  scratch ??= document.implementation.createHTMLDocument('');
  const body = scratch.body;
  body.innerHTML = marked.parse(source) as string;
  purify.sanitize(body);
  return body;
}

export function renderMarkdown(source: string): string {
  return sanitizedBody(source).innerHTML;
}
