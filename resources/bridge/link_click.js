// Links that ask for a new window, and Ctrl- or Shift-clicks on links, go to
// the program's opener instead of the page: web, mail and telephone
// addresses only, and only plain primary-button clicks.
(function () {
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node instanceof Node && node.nodeName.toUpperCase() === 'A',
    );
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    // The answer is not awaited: a refusal leaves the click prevented.
    window.__HOST_INTERNALS__
      .invoke('plugin:opener|open_url', { url: url.toString() })
      .catch(() => {});
  });
})();
