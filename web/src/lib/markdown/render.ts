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

// Markdown is parsed into a document of a template's content, which is inert (no script runs, nothing loads),
// and sanitised there; the sanitised element is then moved into the page whole, which costs less than writing
// it out as HTML and parsing that again. Sanitising in the inert document of a template costs a quarter of
// sanitising in a document made with createHTMLDocument. The root is an element made in that document, so
// that no "</div>" in the text can close it early.
const inert = document.createElement('template').content.ownerDocument;

// `source` rendered and sanitised: a <div> of the inert document, to be appended to the page.
export function renderMarkdown(source: string): HTMLDivElement {
  const root = inert.createElement('div');
  root.innerHTML = marked.parse(source) as string;
  purify.sanitize(root);
  return root;
}
