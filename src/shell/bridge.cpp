#include "shell/bridge.hpp"

#include "core/git/text.hpp"
#include "core/json_writer.hpp"

namespace vostrel::shell {

std::string bridge_user_script() {
  // The handler's postMessage is captured before any page script runs, and the
  // object is frozen and non-configurable, so the page cannot swap the channel.
  return R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vostrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const settle = (reply) => {
    if (typeof reply !== 'string') throw 'the bridge gave no answer';
    const envelope = JSON.parse(reply);
    if (Object.prototype.hasOwnProperty.call(envelope, 'err')) throw envelope.err;
    return envelope.ok;
  };
  const send = (message) => {
    let pending;
    try {
      pending = post(message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(pending).then(settle, (e) => {
      throw String(e && e.message ? e.message : e);
    });
  };
  const invoke = (command, args) => send({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args });
  const dialog = Object.freeze({ open: (options) => send({ kind: 'dialog.open', options: options === undefined ? {} : options }) });
  Object.defineProperty(window, '__VOSTREL__', {
    value: Object.freeze({ invoke, dialog }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";
}

std::string ok_envelope(std::string_view result_json) {
  std::string out = "{\"ok\":";
  out.append(result_json);
  out.push_back('}');
  return out;
}

std::string err_envelope(std::string_view text) {
  JsonWriter w;
  // The envelope is JSON, so an error text must be valid UTF-8 to cross.
  w.string(is_valid_utf8(text) ? std::string(text) : lossy_utf8(text));
  return "{\"err\":" + w.take() + "}";
}

Responder::~Responder() {
  if (sink_) send(err_envelope("the request was dropped without an answer"));
}

void Responder::resolve_json(std::string_view result_json) { send(ok_envelope(result_json)); }

void Responder::reject(std::string_view text) { send(err_envelope(text)); }

void Responder::send(std::string envelope) {
  if (!sink_) return;  // one reply per message; later answers are dropped
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(envelope));
}

BridgeMessage decode_message(std::string_view json_text) {
  BridgeMessage m;
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    m.problem = "malformed bridge message";
    return m;
  }
  const auto kind = j.find("kind");
  if (kind == j.end() || !kind->is_string()) {
    m.problem = "malformed bridge message";
    return m;
  }
  if (*kind == "invoke") {
    const auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string()) {
      m.problem = "malformed bridge message";
      return m;
    }
    m.kind = BridgeMessage::Kind::invoke;
    m.command = cmd->get<std::string>();
    const auto args = j.find("args");
    m.args = args == j.end() ? nlohmann::json::object() : std::move(*args);
    return m;
  }
  if (*kind == "dialog.open") {
    m.kind = BridgeMessage::Kind::dialog_open;
    const auto options = j.find("options");
    m.args = options == j.end() ? nlohmann::json::object() : std::move(*options);
    return m;
  }
  m.problem = "unknown bridge message";
  return m;
}

}  // namespace vostrel::shell
