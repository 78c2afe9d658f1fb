#pragma once
// The page side of the command bridge, common to every backend: the user
// script that defines window.__VOSTREL__, the reply envelope and the responder
// that guarantees one reply per message.
//
// A reply crosses to the page as one JSON string, {"ok": result} or
// {"err": "text"}, which the user script unwraps so that invoke rejects with
// the bare error string (a webview's own error reply would be an Error object).

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vostrel::shell {

// The name of the script message handler the user script posts to.
inline constexpr std::string_view kBridgeHandlerName = "vostrel";

// Source of the user script injected at document start in the top frame.
std::string bridge_user_script();

// {"ok": <json>} for a result that is already JSON text.
std::string ok_envelope(std::string_view result_json);
// {"err": "<text>"}
std::string err_envelope(std::string_view text);

// Answers one message exactly once. When it is destroyed without an answer it
// answers with an error, so a promise in the page never waits forever.
class Responder {
 public:
  using Sink = std::function<void(std::string envelope)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_json(std::string_view result_json);  // result given as JSON text
  void reject(std::string_view text);
  bool answered() const { return !sink_; }

 private:
  void send(std::string envelope);
  Sink sink_;
};

// Called once per invoke with the command name, the argument object and the
// responder. Runs on the main thread; the next message waits until it returns.
using CommandHandler = std::function<void(std::string_view command, const nlohmann::json& args, Responder)>;

// One decoded message from the page.
struct BridgeMessage {
  enum class Kind { invoke, dialog_open, invalid } kind = Kind::invalid;
  std::string command;   // invoke
  nlohmann::json args;   // invoke: the argument object; dialog_open: the options
  std::string problem;   // invalid: why
};

BridgeMessage decode_message(std::string_view json_text);

}  // namespace vostrel::shell
