#include "shell/bridge.hpp"


#include "core/text.hpp"
#include "core/json_writer.hpp"

namespace vostrel::shell {

std::string bridge_user_script(bool folder_picker) {
  // The handler's postMessage is captured before any page script runs, and the
  // object is frozen and non-configurable, so the page cannot swap the channel.
  std::string script = R"JS((() => {
  'use strict';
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
  Object.defineProperty(window, 'DELIVER', {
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
    value: Object.freeze(BRIDGE_OBJECT),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";
  const std::string marker = "BRIDGE_OBJECT";
  script.replace(script.find(marker), marker.size(), folder_picker ? "{ invoke, dialog }" : "{ invoke }");
  const std::string deliver = "DELIVER";
  script.replace(script.find(deliver), deliver.size(), kDeliverFunction);
  return script;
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

bool is_bridge_key(std::string_view key) {
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string push_script(std::string_view key, std::uint64_t number, std::string_view envelope) {
  std::string out = "window.";
  out.reserve(envelope.size() + envelope.size() / 16 + 96);
  out.append(kDeliverFunction);
  out.append("(\"");
  out.append(key);
  out.append("\",");
  out.append(std::to_string(number));
  out.append(",\"");
  static constexpr char hex[] = "0123456789abcdef";
  for (const char c : envelope) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    } else {
      out.push_back(c);  // U+2028 and U+2029 may stand in a string literal
    }
  }
  out.append("\")");
  return out;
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
  if (const auto key = j.find("key"); key != j.end() && key->is_string() && is_bridge_key(key->get<std::string>())) {
    m.key = key->get<std::string>();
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
