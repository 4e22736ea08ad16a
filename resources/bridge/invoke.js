// Carries calls to the program: over the ipc page protocol, or over the
// message channel once the protocol has failed in this document. The invoke
// key lives only in this closure and reaches only the engine's own fetch and
// message handler (see natives).
(function () {
  const natives = __RAW_natives__;
  const { apply } = natives;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const invokeKey = __TEMPLATE_invoke_key__;
  const postToChannel = window.ipc.postMessage;
  const ownHeaders = {
    __proto__: null,
    'content-type': true,
    'host-callback': true,
    'host-error': true,
    'host-invoke-key': true,
  };
  let customProtocolIpcFailed = false;

  const then = (promise, onValue, onFailure) =>
    apply(natives.promiseThen, promise, [onValue, onFailure]);

  function readBody(response, headers) {
    const type = apply(natives.split, apply(natives.headersGet, headers, ['Content-Type']) || '', [
      ',',
    ])[0];
    if (type === 'application/json') return apply(natives.responseJson, response, []);
    if (type === 'text/plain') return apply(natives.responseText, response, []);
    return apply(natives.responseArrayBuffer, response, []);
  }

  // The page's extra headers, then the call's own; objects without a
  // prototype, so that no page getter is asked for a member they lack.
  function requestHeaders(options, contentType, callback, error) {
    const headers = { __proto__: null };
    const extra = (options && options.headers) || {};
    const names = natives.objectKeys(extra);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (ownHeaders[apply(natives.toLowerCase, name, [])] !== true) {
        headers[name] = extra[name];
      }
    }
    headers['Content-Type'] = contentType;
    headers['Host-Callback'] = '' + callback;
    headers['Host-Error'] = '' + error;
    headers['Host-Invoke-Key'] = invokeKey;
    return headers;
  }

  function fallBack(message, reason) {
    console.warn(
      'IPC custom protocol failed, Host will now use the postMessage interface instead',
      reason,
    );
    customProtocolIpcFailed = true;
    sendIpcMessage(message);
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed) {
      const { contentType, data } = processIpcMessage(payload);
      const request = {
        __proto__: null,
        method: 'POST',
        body: data,
        headers: requestHeaders(options, contentType, callback, error),
      };
      const url = window.__HOST_INTERNALS__.convertFileSrc(cmd, 'ipc');
      then(
        apply(natives.fetch, natives.window, [url, request]),
        (response) => {
          const headers = apply(natives.responseHeaders, response, []);
          const id = apply(natives.headersGet, headers, ['Host-Response']) === 'ok' ? callback : error;
          then(
            readBody(response, headers),
            (body) => window.__HOST_INTERNALS__.runCallback(id, body),
            (reason) => fallBack(message, reason),
          );
        },
        (reason) => fallBack(message, reason),
      );
      return;
    }
    const { data } = processIpcMessage({
      __proto__: null,
      cmd,
      callback,
      error,
      options: { __proto__: null, ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
      __HOST_INVOKE_KEY__: invokeKey,
    });
    postToChannel(data);
  }

  // Large answers come in pieces that the page fetches by id.
  function fetchChannelData(id) {
    return window.__HOST_INTERNALS__.invoke(fetchChannelDataCommand, null, {
      headers: { 'Host-Channel-Id': '' + id },
    });
  }

  Object.defineProperty(window.__HOST_INTERNALS__, 'postMessage', { value: sendIpcMessage });
  Object.defineProperty(window.__HOST_INTERNALS__, 'fetchChannelData', { value: fetchChannelData });
})();
