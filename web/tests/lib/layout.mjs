// Whether a page fits its window sideways: every visible element within the window's width, unless it sits
// in a box of its own that scrolls or clips sideways and itself fits (a code block, a wide table). The
// chat's thread is not such a box: a reply that makes it scroll sideways does not fit either.
export function measureFit(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const fits = (rect) => rect.right <= width + 0.5 && rect.left >= -0.5;
    const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.classList.length ? '.' + Array.from(el.classList).join('.') : '');
    const offenders = [];
    for (const el of document.body.querySelectorAll('*')) {
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0 || fits(rect)) continue;
      if (getComputedStyle(el).visibility === 'hidden') continue;
      let contained = false;
      for (let box = el.parentElement; box && box !== document.body; box = box.parentElement) {
        if (box.matches('.scroll') || getComputedStyle(box).overflowX === 'visible') continue;
        if (fits(box.getBoundingClientRect())) contained = true;
        break;
      }
      if (!contained) offenders.push(`${name(el)} [${Math.round(rect.left)}, ${Math.round(rect.right)}]`);
    }
    const thread = document.querySelector('.scroll');
    return {
      width,
      pageWidth: document.documentElement.scrollWidth,
      threadOverflow: thread ? thread.scrollWidth - thread.clientWidth : 0,
      offenders: offenders.slice(0, 8)
    };
  });
}
