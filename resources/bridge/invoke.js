// Carries calls to the program: over the ipc page protocol, or over the
// message channel once the protocol has failed in this document. The invoke
// key lives only in this closure.
(function () {
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const invokeKey = __TEMPLATE_invoke_key__;
  let customProtocolIpcFailed = false;

  function readBody(response) {
    const type = (response.headers.get('Content-Type') || '').split(',')[0];
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    if (!customProtocolIpcFailed) {
      const { contentType, data } = processIpcMessage(payload);
      const headers = new Headers((options && options.headers) || {});
      headers.set('Content-Type', contentType);
      headers.set('Host-Callback', callback);
      headers.set('Host-Error', error);
      headers.set('Host-Invoke-Key', invokeKey);
      fetch(window.__HOST_INTERNALS__.convertFileSrc(cmd, 'ipc'), {
        method: 'POST',
        body: data,
        headers,
      })
        .then((response) => {
          const id = response.headers.get('Host-Response') === 'ok' ? callback : error;
          return readBody(response).then((body) => window.__HOST_INTERNALS__.runCallback(id, body));
        })
        .catch((reason) => {
          console.warn(
            'IPC custom protocol failed, Host will now use the postMessage interface instead',
            reason,
          );
          customProtocolIpcFailed = true;
          sendIpcMessage(message);
        });
      return;
    }
    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
      __HOST_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
  }

  // Large answers come in pieces that the page fetches by id.
  function fetchChannelData(id) {
    return window.__HOST_INTERNALS__.invoke(fetchChannelDataCommand, null, {
      headers: { 'Host-Channel-Id': String(id) },
    });
  }

  Object.defineProperty(window.__HOST_INTERNALS__, 'postMessage', { value: sendIpcMessage });
  Object.defineProperty(window.__HOST_INTERNALS__, 'fetchChannelData', { value: fetchChannelData });
})();
