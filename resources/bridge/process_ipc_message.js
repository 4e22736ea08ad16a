function processIpcMessage(message) {
  if (message instanceof ArrayBuffer || ArrayBuffer.isView(message) || Array.isArray(message)) {
    // A plain array is a list of bytes; as a request body it must be bytes too.
    return {
      contentType: 'application/octet-stream',
      data: Array.isArray(message) ? new Uint8Array(message) : message,
    };
  }
  const data = JSON.stringify(message, (_key, value) => {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && '__HOST_TO_IPC_KEY__' in value) {
      return value.__HOST_TO_IPC_KEY__();
    }
    return value;
  });
  return { contentType: 'application/json', data };
}
