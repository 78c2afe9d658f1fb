/*
 * Builds the text that crosses between the shell and the page: the user script with its settings,
 * the {"ok"} and {"err"} envelopes, and the push script that hands an envelope to the page's
 * delivery function as a JavaScript string literal. A Responder's sink is emptied by its first
 * send, so it replies at most once, and its destructor sends an error only when nothing was sent.
 * decode_message turns the page's JSON into a BridgeMessage and reports malformed or unknown
 * messages in problem instead of throwing.
 */
#include "shell/bridge.hpp"

#include "core/text.hpp"
#include "core/json_writer.hpp"

namespace vostrel::shell {

std::string bridge_user_script(bool folder_picker) {
  // The script is one function expression (src/shell/bridge.js); its settings
  // are a JSON object literal.
  std::string script(kBridgeScriptSource);
  script += "({\"folderPicker\":";
  script += folder_picker ? "true" : "false";
  script += ",\"deliverName\":\"";
  script += kDeliverFunction;
  script += "\"});\n";
  return script;
}

std::string ok_envelope(std::string_view result_json) {
  std::string out = "{\"ok\":";
  // The result is inserted as it is, so it must already be JSON text.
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
  // A moved-from std::function is left unspecified, so it is cleared explicitly. Clearing it
  // before the call means a reentrant send finds no sink and cannot answer twice.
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
  // The reservation allows about one escape per sixteen bytes, plus the fixed call text and the
  // key.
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
  // With exceptions off, parse returns a discarded value on bad input instead of throwing.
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
  // A missing or ill-formed key leaves key empty but does not reject the message.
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
    // Missing args become an empty object; args that are present are moved in as they are, of
    // whatever JSON type.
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
