// Elements marked with data-host-drag-region move the window when pressed;
// a double press toggles maximizing.
(function () {
  const attribute = 'data-host-drag-region';
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const clickableRoles = new Set([
    'button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option',
  ]);

  function isClickable(element) {
    if (clickableTags.has(element.tagName)) return true;
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabIndex = element.getAttribute('tabindex');
    if (tabIndex !== null && tabIndex !== '-1') return true;
    return clickableRoles.has(element.getAttribute('role'));
  }

  // Walks up from the pressed element; the first element that decides wins.
  function isDragRegion(event) {
    const target = event.composedPath()[0];
    for (const element of event.composedPath()) {
      if (!(element instanceof HTMLElement)) continue;
      const value = element.getAttribute(attribute);
      if (value === null) {
        if (isClickable(element)) return false;
        continue;
      }
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return element === target;
    }
    return false;
  }

  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !isDragRegion(event)) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    const command =
      event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    window.__HOST_INTERNALS__.invoke(command).catch(() => {});
  });
})();
