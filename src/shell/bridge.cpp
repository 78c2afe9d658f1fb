#include "shell/bridge.hpp"

#include <charconv>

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
  const fetchAnswer = window.fetch.bind(window);
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const asText = (e) => String(e && e.message ? e.message : e);
  const open = (envelope) => {
    if (hasOwn(envelope, 'err')) throw envelope.err;
    return envelope.ok;
  };
  // A large answer comes as {"at": path}, fetched from the page's own origin:
  // made into a string on the shell's main thread it would hold the window.
  const settle = (reply) => {
    if (typeof reply !== 'string') throw 'the bridge gave no answer';
    const envelope = JSON.parse(reply);
    if (!hasOwn(envelope, 'at')) return open(envelope);
    return fetchAnswer(envelope.at, { cache: 'no-store' })
      .then((res) => {
        if (!res.ok) throw 'the answer could not be read';
        return res.json();
      })
      .catch((e) => {
        throw asText(e);
      })
      .then(open);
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
  // Calls settle in call order, as they were answered, even while an earlier
  // answer is still being fetched.
  let settled = Promise.resolve();
  const invoke = (command, args) => {
    const reply = send({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args });
    const result = settled.then(() => reply).then(settle);
    settled = result.then(() => {}, () => {});
    return result;
  };
  const dialog = Object.freeze({
    open: (options) => send({ kind: 'dialog.open', options: options === undefined ? {} : options }).then(settle),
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

std::string ParkedAnswers::park(std::string envelope) {
  const std::uint64_t number = next_++;
  answers_.emplace(number, std::move(envelope));
  return "{\"at\":\"" + std::string(kAnswerPathPrefix) + std::to_string(number) + "\"}";
}

std::optional<std::string> ParkedAnswers::take(std::string_view path) {
  if (path.substr(0, kAnswerPathPrefix.size()) != kAnswerPathPrefix) return std::nullopt;
  const std::string_view digits = path.substr(kAnswerPathPrefix.size());
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  const bool canonical = !digits.empty() && (digits.size() == 1 || digits.front() != '0');
  if (!canonical || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const auto it = answers_.find(number);
  if (it == answers_.end()) return std::nullopt;
  std::string envelope = std::move(it->second);
  answers_.erase(it);
  return envelope;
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
