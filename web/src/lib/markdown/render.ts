// Markdown to elements that are safe to put into the page, whatever the text holds (model output is untrusted):
// links can only open web or mail addresses outside the app, images show only inline data, and no script,
// handler, style, form, media or embedded document survives. Nothing drawn from the text makes the page load
// anything: a reply could otherwise send data out by naming an address, without a click.
//
// Blocks without raw HTML are built as elements straight from the parser's tokens: only known elements and
// attributes are made, and text is always text, so nothing in them can become markup. That is most of what a
// model writes, and it spares parsing HTML and sanitising it for every streamed piece. A block that holds raw
// HTML is turned into HTML and passes DOMPurify.
import DOMPurify from 'dompurify';
import { Marked, type Token, type Tokens } from 'marked';

const marked = new Marked({ gfm: true, breaks: false, async: false });

const SAFE_LINK = /^(https?:|mailto:)/i;
const CODE_LANGUAGE = /^[\w+#.-]+$/;

// An instance of its own, configured once: a configuration passed with each call is parsed again each time.
const purify = DOMPurify(window);

// Every attribute that holds an address (to load, to send to, or to open). Only a link's target and an
// image's inline data survive, checked below; any other address attribute goes, whatever element bears it.
const ADDRESS_ATTRIBUTES = [
  'href',
  'src',
  'srcset',
  'poster',
  'background',
  'action',
  'formaction',
  'ping',
  'xlink:href',
  'data',
  'codebase',
  'cite',
  'longdesc',
  'usemap',
  'manifest',
  'lowsrc',
  'dynsrc'
];

purify.addHook('afterSanitizeAttributes', (node) => {
  const tag = node.tagName;
  for (const name of ADDRESS_ATTRIBUTES) {
    const value = node.getAttribute(name);
    if (value === null) continue;
    if (keepsAddress(tag, name, value.trim())) continue;
    node.removeAttribute(name);
  }
  if (tag === 'A' || tag === 'AREA') setLinkTarget(node);
});

function keepsAddress(tag: string, attribute: string, value: string): boolean {
  if (attribute === 'href') return (tag === 'A' || tag === 'AREA') && SAFE_LINK.test(value);
  // Images from a reply would load from anywhere; only inline data images are shown.
  if (attribute === 'src') return tag === 'IMG' && value.startsWith('data:image/');
  return false;
}

// Classes are kept only where they name a code block's language (the highlighter reads them).
purify.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName === 'class') {
    data.keepAttr = node.tagName === 'CODE' && /^language-[\w+#.-]+$/.test(data.attrValue);
  }
});

purify.setConfig({
  USE_PROFILES: { html: true },
  FORBID_TAGS: [
    'style',
    'link',
    'form',
    'input',
    'button',
    'textarea',
    'select',
    'video',
    'audio',
    'source',
    'track',
    'picture',
    'iframe',
    'frame',
    'object',
    'embed',
    'svg',
    'image',
    'use',
    'math'
  ],
  FORBID_ATTR: ['style', 'id', 'srcset', 'poster', 'background', 'action', 'formaction', 'ping', 'xlink:href'],
  ALLOW_DATA_ATTR: false,
  IN_PLACE: true
});

// HTML is parsed into a document of a template's content, which is inert (no script runs, nothing loads), and
// sanitised there before its nodes move into the page. The holder is an element of that document, so that no
// "</div>" in the text can close it early.
const inert = document.createElement('template').content.ownerDocument;

function setLinkTarget(link: Element): void {
  link.setAttribute('target', '_blank');
  link.setAttribute('rel', 'noopener noreferrer nofollow');
}

// `source` rendered: a <div> to be appended to the page.
export function renderMarkdown(source: string): HTMLDivElement {
  const root = document.createElement('div');
  for (const token of marked.lexer(source)) {
    if (holdsHtml(token)) appendSanitised(root, token);
    else appendBlock(root, token, true);
  }
  return root;
}

function appendSanitised(parent: Node, token: Token): void {
  const holder = inert.createElement('div');
  holder.innerHTML = marked.parser([token]);
  purify.sanitize(holder);
  while (holder.firstChild) parent.appendChild(holder.firstChild);
}

// Whether raw HTML appears anywhere in the token.
function holdsHtml(token: Token): boolean {
  if (token.type === 'html') return true;
  const generic = token as Tokens.Generic;
  const children: Token[] = [...(generic.tokens ?? []), ...(generic.items ?? [])];
  if (token.type === 'table') {
    const table = token as Tokens.Table;
    for (const cell of [...table.header, ...table.rows.flat()]) children.push(...cell.tokens);
  }
  return children.some(holdsHtml);
}

function element<K extends keyof HTMLElementTagNameMap>(parent: Node, tag: K): HTMLElementTagNameMap[K] {
  return parent.appendChild(document.createElement(tag));
}

// A block token; `top` is false inside a tight list item, where text stands without a paragraph.
function appendBlock(parent: Node, token: Token, top: boolean): void {
  switch (token.type) {
    case 'space':
    case 'def':
      return;
    case 'paragraph':
      appendInline(element(parent, 'p'), (token as Tokens.Paragraph).tokens);
      return;
    case 'heading': {
      const heading = token as Tokens.Heading;
      appendInline(parent.appendChild(document.createElement(`h${heading.depth}`)), heading.tokens);
      return;
    }
    case 'code': {
      const code = token as Tokens.Code;
      const box = element(element(parent, 'pre'), 'code');
      const language = (code.lang ?? '').match(/^\S*/)?.[0] ?? '';
      if (CODE_LANGUAGE.test(language)) box.className = `language-${language}`;
      box.textContent = code.text.replace(/\n$/, '') + '\n';
      return;
    }
    case 'blockquote': {
      const quote = element(parent, 'blockquote');
      for (const inner of (token as Tokens.Blockquote).tokens) appendBlock(quote, inner, true);
      return;
    }
    case 'hr':
      element(parent, 'hr');
      return;
    case 'list':
      appendList(parent, token as Tokens.List);
      return;
    case 'table':
      appendTable(parent, token as Tokens.Table);
      return;
    case 'text': {
      const text = token as Tokens.Text;
      appendText(top ? element(parent, 'p') : parent, text);
      return;
    }
    default:
      appendSanitised(parent, token);
  }
}

function appendText(parent: Node, text: Tokens.Text): void {
  if (text.tokens) appendInline(parent, text.tokens);
  else parent.appendChild(document.createTextNode(decodeEntities(text.text)));
}

function appendList(parent: Node, list: Tokens.List): void {
  const box = element(parent, list.ordered ? 'ol' : 'ul');
  if (list.ordered && list.start !== '' && list.start !== 1) box.setAttribute('start', String(list.start));
  for (const item of list.items) {
    const entry = element(box, 'li');
    // A task's checkbox is not shown, as no form control from a reply is.
    if (item.task && !item.loose) entry.appendChild(document.createTextNode(' '));
    let previous: Token | null = null;
    for (const inner of item.tokens) {
      // Text lines next to each other read as one run, as the parser writes them.
      if (!item.loose && inner.type === 'text' && previous?.type === 'text') {
        entry.appendChild(document.createTextNode('\n'));
      }
      appendBlock(entry, inner, item.loose);
      previous = inner;
    }
  }
}

function appendTable(parent: Node, table: Tokens.Table): void {
  const box = element(parent, 'table');
  const row = (section: Node, cells: Tokens.TableCell[], tag: 'th' | 'td') => {
    const line = element(section, 'tr');
    for (const cell of cells) {
      const entry = element(line, tag);
      if (cell.align) entry.setAttribute('align', cell.align);
      appendInline(entry, cell.tokens);
    }
  };
  row(element(box, 'thead'), table.header, 'th');
  if (table.rows.length) {
    const body = element(box, 'tbody');
    for (const cells of table.rows) row(body, cells, 'td');
  }
}

function appendInline(parent: Node, tokens: Token[]): void {
  for (const token of tokens) {
    switch (token.type) {
      case 'text':
        appendText(parent, token as Tokens.Text);
        break;
      case 'escape':
        parent.appendChild(document.createTextNode((token as Tokens.Escape).text));
        break;
      case 'strong':
      case 'em':
      case 'del':
        appendInline(element(parent, token.type), (token as Tokens.Strong).tokens);
        break;
      case 'codespan':
        element(parent, 'code').textContent = (token as Tokens.Codespan).text;
        break;
      case 'br':
        element(parent, 'br');
        break;
      case 'link':
        appendLink(parent, token as Tokens.Link);
        break;
      case 'image':
        appendImage(parent, token as Tokens.Image);
        break;
      default:
        // Raw HTML sends its whole block through the sanitiser; anything else unknown stays text.
        parent.appendChild(document.createTextNode(token.raw));
    }
  }
}

// The address as the parser writes it out, or null when it cannot be encoded.
function cleanAddress(href: string): string | null {
  try {
    return encodeURI(href).replace(/%25/g, '%');
  } catch {
    return null;
  }
}

function appendLink(parent: Node, link: Tokens.Link): void {
  const href = cleanAddress(link.href);
  if (href === null) {
    appendInline(parent, link.tokens);
    return;
  }
  const anchor = element(parent, 'a');
  if (SAFE_LINK.test(href.trim())) anchor.setAttribute('href', href);
  if (link.title) anchor.setAttribute('title', link.title);
  setLinkTarget(anchor);
  appendInline(anchor, link.tokens);
}

function appendImage(parent: Node, image: Tokens.Image): void {
  const alt = image.tokens ? plainText(image.tokens) : image.text;
  const src = cleanAddress(image.href);
  if (src === null) {
    parent.appendChild(document.createTextNode(alt));
    return;
  }
  const picture = element(parent, 'img');
  picture.setAttribute('alt', alt);
  if (image.title) picture.setAttribute('title', image.title);
  if (src.startsWith('data:image/')) picture.setAttribute('src', src);
}

// The text of inline tokens without their markup (an image's description).
function plainText(tokens: Token[]): string {
  return tokens
    .map((token) => {
      const generic = token as Tokens.Generic;
      if (generic.tokens) return plainText(generic.tokens);
      return token.type === 'text' ? decodeEntities(generic.text) : (generic.text ?? '');
    })
    .join('');
}

// Character references in Markdown text stand for their characters ("&amp;" is "&"), as in HTML.
const ENTITY = /&(#\d+|#x[\da-f]+|[a-z][\da-z]*);/i;
const decoder = inert.createElement('textarea');

function decodeEntities(text: string): string {
  if (!ENTITY.test(text)) return text;
  decoder.innerHTML = text.replace(/</g, '&lt;');
  return decoder.value;
}
