// The first script of every page: marks the page as running in the desktop
// program and creates the bridge object the other scripts fill in.
(function () {
  Object.defineProperty(window, 'isDesktopHost', { value: true });
  if (!('__HOST_INTERNALS__' in window)) {
    Object.defineProperty(window, '__HOST_INTERNALS__', { value: { plugins: {} } });
  }
})();
