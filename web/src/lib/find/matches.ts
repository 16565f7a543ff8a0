// Where a search text occurs in drawn messages. The server's message search compares with SQL's LIKE, where
// "%" stands for any run of characters and "_" for any one character, so the same text is read that way here
// to highlight what the server found.

const SYNTAX = /[\^$\\.*+?()[\]{}|/]/g;

// The search text as a regular expression with LIKE's wildcards; null for the empty text.
export function likePattern(text: string): RegExp | null {
  if (!text) return null;
  let source = '';
  for (const character of text) {
    if (character === '%') source += '[\\s\\S]*?';
    else if (character === '_') source += '[\\s\\S]';
    else source += character.replace(SYNTAX, '\\$&');
  }
  return new RegExp(source, 'giu');
}

// The ranges of every non-empty match in the text under root, across element boundaries (a match may span a
// bold word and the plain text after it). Text inside buttons (a code block's Copy) is not message text.
export function matchRanges(root: Node, pattern: RegExp): Range[] {
  const nodes: Text[] = [];
  const starts: number[] = [];
  let text = '';
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.parentElement?.closest('button') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT)
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push(node as Text);
    starts.push(text.length);
    text += node.nodeValue ?? '';
  }
  const locate = (offset: number, end: boolean): [Text, number] => {
    let i = nodes.length - 1;
    // The end of a match sits in the node it ends in, not at the start of the next one.
    while (i > 0 && (end ? starts[i] >= offset : starts[i] > offset)) i--;
    return [nodes[i], offset - starts[i]];
  };
  const ranges: Range[] = [];
  pattern.lastIndex = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    if (match[0].length === 0) {
      pattern.lastIndex += 1;
      continue;
    }
    const range = document.createRange();
    range.setStart(...locate(match.index, false));
    range.setEnd(...locate(match.index + match[0].length, true));
    ranges.push(range);
  }
  return ranges;
}
