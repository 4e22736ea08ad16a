(function () {
  function deepFreeze(value) {
    for (const member of Object.values(value)) {
      if (member !== null && typeof member === 'object') deepFreeze(member);
    }
    return Object.freeze(value);
  }
  Object.defineProperty(window.__HOST_INTERNALS__, '__HOST_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__),
  });
})();
