(function () {
  function unregisterListener(event, eventId) {
    __RAW_unregister_listener_function__
  }
  Object.defineProperty(window, '__HOST_EVENT_PLUGIN_INTERNALS__', {
    value: { unregisterListener },
  });
})();
