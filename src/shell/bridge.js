// The page side of the command bridge: the user script the shell injects at
// document start in the top frame, before any page script runs. It is one
// function expression; the shell calls it with its settings:
//   folderPicker  whether window.__VOSTREL__ has `dialog`
//   deliverName   the name of the function that takes pushed answers
// It reads only `window` (its WebKit message handler and crypto), so the
// tests can run it in node and in Chromium with a stand-in handler.
//
// The handler's postMessage is captured before any page script runs, and the
// object is frozen and non-configurable, so the page cannot swap the channel.
((settings) => {
  'use strict';
  const { folderPicker, deliverName } = settings;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vostrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const asText = (e) => String(e && e.message ? e.message : e);
  const open = (envelope) => {
    if (hasOwn(envelope, 'err')) throw envelope.err;
    return envelope.ok;
  };
  // A large answer is not a reply (made into a string on the shell's main
  // thread it would hold the window): the shell hands its text to the
  // delivery function below in a script it evaluates, then replies
  // {"pushed": n}. Only a caller holding this document's key can hand one over.
  const bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  const key = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const pushed = Object.create(null);
  Object.defineProperty(window, deliverName, {
    value: Object.freeze((k, n, text) => {
      if (k !== key || typeof n !== 'number' || typeof text !== 'string') return false;
      pushed[n] = (pushed[n] === undefined ? '' : pushed[n]) + text;
      return true;
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
  const settle = (reply) => {
    if (typeof reply !== 'string') throw 'the bridge gave no answer';
    const envelope = JSON.parse(reply);
    if (!hasOwn(envelope, 'pushed')) return open(envelope);
    const n = envelope.pushed;
    const text = typeof n === 'number' ? pushed[n] : undefined;
    if (typeof text !== 'string') throw 'the answer could not be read';
    delete pushed[n];
    return open(JSON.parse(text));
  };
  const send = (message) => {
    try {
      return Promise.resolve(post(message)).catch((e) => {
        throw asText(e);
      });
    } catch (e) {
      return Promise.reject(asText(e));
    }
  };
  // Calls settle in call order, as they were answered.
  let settled = Promise.resolve();
  const invoke = (command, args) => {
    const reply = send({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args, key });
    const result = settled.then(() => reply).then(settle);
    settled = result.then(() => {}, () => {});
    return result;
  };
  const dialog = Object.freeze({
    open: (options) => send({ kind: 'dialog.open', options: options === undefined ? {} : options, key }).then(settle),
  });
  Object.defineProperty(window, '__VOSTREL__', {
    value: Object.freeze(folderPicker ? { invoke, dialog } : { invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
