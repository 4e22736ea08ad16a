// The message channel to the program (WebKit's script message handler "ipc",
// WebView2's chrome.webview), taken before any page script could wrap it.
(function () {
  const natives = __RAW_natives__;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => natives.apply(natives.channelPost, natives.channel, [message]),
    }),
  });
})();
