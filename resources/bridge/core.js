// Callbacks, page-protocol addresses and invoke.
(function () {
  const natives = __RAW_natives__;
  const { apply } = natives;
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const internals = window.__HOST_INTERNALS__;
  const callbacks = new Map();
  const waitingActions = [];
  let waitTimer = null;

  // Windows serves page protocols as http(s)://<name>.localhost; here each
  // protocol is a scheme of its own.
  function convertFileSrc(filePath, protocol = 'asset') {
    const path = natives.encodeURIComponent(filePath);
    return osName === 'windows'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  }

  function unregisterCallback(id) {
    apply(natives.mapDelete, callbacks, [id]);
  }

  function transformCallback(callback, once = false) {
    const ids = new natives.Uint32Array(1);
    apply(natives.getRandomValues, natives.crypto, [ids]);
    const id = ids[0];
    apply(natives.mapSet, callbacks, [
      id,
      (data) => {
        if (once) unregisterCallback(id);
        return callback && callback(data);
      },
    ]);
    return id;
  }

  function runCallback(id, data) {
    const callback = apply(natives.mapGet, callbacks, [id]);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `[Host] Couldn't find callback id ${id}. This can happen when the page is reloaded ` +
          'while the application is still running an asynchronous operation.',
      );
    }
  }

  // invoke may run before the call dispatcher exists: such calls wait and
  // go out in order once it does.
  function whenDispatcherReady(action) {
    if (internals.ipc) {
      action();
      return;
    }
    waitingActions[waitingActions.length] = action;
    if (waitTimer !== null) return;
    waitTimer = apply(natives.setInterval, natives.window, [
      () => {
        if (!internals.ipc) return;
        apply(natives.clearInterval, natives.window, [waitTimer]);
        waitTimer = null;
        for (let i = 0; i < waitingActions.length; i++) waitingActions[i]();
        waitingActions.length = 0;
      },
      50,
    ]);
  }

  function invoke(cmd, payload = {}, options) {
    return new natives.Promise((resolve, reject) => {
      const callback = transformCallback((answer) => {
        resolve(answer);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((failure) => {
        reject(failure);
        unregisterCallback(callback);
      }, true);
      whenDispatcherReady(() => internals.ipc({ cmd, callback, error, payload, options }));
    });
  }

  for (const [name, value] of Object.entries({
    convertFileSrc,
    transformCallback,
    unregisterCallback,
    runCallback,
    callbacks,
    invoke,
  })) {
    Object.defineProperty(internals, name, { value });
  }
})();
