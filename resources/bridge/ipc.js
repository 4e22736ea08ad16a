// Call dispatch: with the bridge running directly in the page, a call goes
// straight to the transport.
(function () {
  const pattern = window.__HOST_INTERNALS__.__HOST_PATTERN__.pattern;
  function ipc(message) {
    if (pattern === 'brownfield') {
      window.__HOST_INTERNALS__.postMessage(message);
    } else if (pattern === 'error') {
      console.error(
        'Host IPC found a Host Pattern, but it was an error. Check for other log messages to find the cause.',
      );
    } else {
      console.error('Host IPC did not find a Host Pattern that it understood.');
    }
  }
  Object.defineProperty(window.__HOST_INTERNALS__, 'ipc', { value: Object.freeze(ipc) });
})();
