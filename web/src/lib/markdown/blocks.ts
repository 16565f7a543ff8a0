// Splits Markdown text into top-level blocks at blank lines outside fenced code, incrementally: text that
// only grew is scanned again from the start of its unfinished last block, so a long streamed reply costs in
// proportion to its last block, not to its whole length.
export interface BlockSplit {
  source: string;
  finished: string[]; // blocks that cannot change any more
  tailStart: number; // offset in source of the unfinished last block (always outside fenced code)
}

export function emptySplit(): BlockSplit {
  return { source: '', finished: [], tailStart: 0 };
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// The split of `source`, reusing `split` when `source` extends its text.
export function advance(split: BlockSplit, source: string): BlockSplit {
  const base = source.startsWith(split.source) ? split : emptySplit();
  let start = base.tailStart;
  let lineStart = start;
  let fence: string | null = null;
  let blockHasText = false;
  const added: string[] = [];
  // Only complete lines are examined; a last line without its newline stays in the tail.
  for (let end = source.indexOf('\n', lineStart); end >= 0; end = source.indexOf('\n', lineStart)) {
    const line = source.slice(lineStart, end);
    const marker = FENCE.exec(line)?.[1];
    if (fence) {
      if (marker && marker[0] === fence[0] && marker.length >= fence.length && line.trim() === marker) fence = null;
    } else if (marker) {
      fence = marker;
      blockHasText = true;
    } else if (line.trim() === '') {
      if (blockHasText) added.push(source.slice(start, end));
      blockHasText = false;
      start = end + 1;
    } else {
      blockHasText = true;
    }
    lineStart = end + 1;
  }
  return { source, finished: added.length ? base.finished.concat(added) : base.finished, tailStart: start };
}

export function tail(split: BlockSplit): string {
  return split.source.slice(split.tailStart);
}
