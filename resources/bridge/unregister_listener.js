const listeners = (window['__internal_unstable_listeners_object_id__'] || {})[event];
if (listeners) {
  const listener = listeners[eventId];
  if (listener) window.__HOST_INTERNALS__.unregisterCallback(listener.handlerId);
}
