// The engine's own functions and objects, taken while the document starts,
// before any page script runs. Pages may wrap or replace the globals and
// prototypes later; the bridge calls only these, so no page function ever
// sees a call's request or the invoke key.
(function () {
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const getter = (owner, name) => describe(owner, name).get;
  const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  // The message channel: WebKit's script message handler "ipc", or WebView2's own.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.ipc : window.chrome && window.chrome.webview;
  return Object.freeze({
    __proto__: null,
    apply,
    window,
    fetch: window.fetch,
    responseHeaders: getter(Response.prototype, 'headers'),
    headersGet: Headers.prototype.get,
    responseJson: Response.prototype.json,
    responseText: Response.prototype.text,
    responseArrayBuffer: Response.prototype.arrayBuffer,
    Promise,
    promiseThen: Promise.prototype.then,
    stringify: JSON.stringify,
    objectKeys: Object.keys,
    objectFromEntries: Object.fromEntries,
    mapEntries: Map.prototype.entries,
    mapSize: getter(Map.prototype, 'size'),
    mapGet: Map.prototype.get,
    mapSet: Map.prototype.set,
    mapDelete: Map.prototype.delete,
    isArray: Array.isArray,
    isView: ArrayBuffer.isView,
    arrayFrom: Array.from,
    arrayBufferByteLength: getter(ArrayBuffer.prototype, 'byteLength'),
    typedArrayTag: getter(typedArrayPrototype, Symbol.toStringTag),
    Uint8Array,
    Uint32Array,
    crypto: window.crypto,
    getRandomValues: Crypto.prototype.getRandomValues,
    encodeURIComponent,
    toLowerCase: String.prototype.toLowerCase,
    split: String.prototype.split,
    setInterval: window.setInterval,
    clearInterval: window.clearInterval,
    channel,
    channelPost: channel && channel.postMessage,
  });
})()
