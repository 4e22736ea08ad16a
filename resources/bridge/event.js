// Delivers an emitted event to the page's listeners with these ids.
Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
  value: (eventData, ids) => {
    const table = window['__internal_unstable_listeners_object_id__'];
    const listeners = (table && table[eventData.event]) || [];
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        window.__HOST_INTERNALS__.runCallback(listener.handlerId, eventData);
      }
    }
  },
});
