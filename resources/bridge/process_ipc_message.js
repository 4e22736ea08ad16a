function processIpcMessage(message) {
  const { apply } = natives;
  // The engine's own getters throw for anything but their kind of object,
  // however a page dresses a value up.
  const answersTo = (getter, value) => {
    try {
      apply(getter, value, []);
      return true;
    } catch {
      return false;
    }
  };
  const isMap = (value) => answersTo(natives.mapSize, value);
  const isArrayBuffer = (value) => answersTo(natives.arrayBufferByteLength, value);
  if (isArrayBuffer(message) || natives.isView(message) || natives.isArray(message)) {
    // A plain array is a list of bytes; as a request body it must be bytes too.
    return {
      __proto__: null,
      contentType: 'application/octet-stream',
      data: natives.isArray(message) ? new natives.Uint8Array(message) : message,
    };
  }
  const data = natives.stringify(message, (_key, value) => {
    if (value === null || typeof value !== 'object') return value;
    if (isMap(value)) return natives.objectFromEntries(apply(natives.mapEntries, value, []));
    if (apply(natives.typedArrayTag, value, []) === 'Uint8Array') return natives.arrayFrom(value);
    if (isArrayBuffer(value)) return natives.arrayFrom(new natives.Uint8Array(value));
    if ('__HOST_TO_IPC_KEY__' in value) return value.__HOST_TO_IPC_KEY__();
    return value;
  });
  return { __proto__: null, contentType: 'application/json', data };
}
