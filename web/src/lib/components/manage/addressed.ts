// A Svelte action for a heading that other pages link to (/page#id). The page draws its sections only once
// the user is signed in, after the browser has looked for the address's target, and the sections above load
// their content later still, pushing the heading down: so the heading brings itself into view when the
// address names it, and again whenever the page's size changes, until the person scrolls, clicks or types.
const INTERACTIONS = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;

export function addressed(node: HTMLElement): { destroy: () => void } | void {
  if (!node.id || window.location.hash !== '#' + node.id) return;
  const show = () => node.scrollIntoView({ block: 'start' });
  const observer = new ResizeObserver(show);
  const stop = () => {
    observer.disconnect();
    for (const type of INTERACTIONS) window.removeEventListener(type, stop, true);
  };
  show();
  observer.observe(document.body);
  for (const type of INTERACTIONS) window.addEventListener(type, stop, { capture: true, passive: true });
  return { destroy: stop };
}
