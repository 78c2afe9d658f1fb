#pragma once
// The page side of the command bridge, common to every backend: the user
// script that defines window.__VOSTREL__, the reply envelope and the responder
// that guarantees one reply per message.
//
// A reply crosses to the page as one JSON string, {"ok": result} or
// {"err": "text"}, which the user script unwraps so that invoke rejects with
// the bare error string (a webview's own error reply would be an Error object).
// A large one is handed to the page by a script the shell evaluates, and the
// reply is {"pushed": n}.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vostrel::shell {

// The name of the script message handler the user script posts to.
inline constexpr std::string_view kBridgeHandlerName = "vostrel";

// The text of src/shell/bridge.js, embedded by the build: one function
// expression taking the script's settings.
extern const std::string_view kBridgeScriptSource;

// Source of the user script injected at document start in the top frame (the
// function above called with its settings); `dialog` is there only with the
// folder picker.
std::string bridge_user_script(bool folder_picker);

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
  // Sends an envelope another responder made (the command thread's answer,
  // carried back to the thread that owns this one).
  void forward(std::string envelope) { send(std::move(envelope)); }
  bool answered() const { return !sink_; }

 private:
  void send(std::string envelope);
  Sink sink_;
};

// Called once per invoke with the command name, the argument object and the
// responder. Runs on the shell's command thread, one call at a time in arrival
// order; the next call waits until it returns, so it should answer before it
// returns (an unanswered responder answers with an error as it is destroyed).
using CommandHandler = std::function<void(std::string_view command, const nlohmann::json& args, Responder)>;

// Answers larger than this are pushed (see push_script); smaller ones cost the
// main thread at most about 20 ms as a reply.
inline constexpr std::size_t kInlineAnswerLimit = 1024 * 1024;
// A pushed answer crosses in pieces of about this size.
inline constexpr std::size_t kPushPiece = 256 * 1024;
// The page's delivery function for pushed answers, defined by the user script;
// it takes an answer only with the key the user script made for its document.
inline constexpr std::string_view kDeliverFunction = "__vostrelDeliver";

// A webview's reply must be a JavaScript string made and serialized on the
// main thread, about 20 ns a byte: 80 ms of processor time for the 4.3 MB of
// open_repo with 20,000 commits. A script to evaluate only has its bytes
// copied to the page's process, which parses it. This is the script that
// hands `envelope` (or a piece of it) to the page as answer `number`; `key` must be one that
// is_bridge_key accepts, as it goes into the script as it is. The page
// appends the text to what it holds for `number`, so an envelope can cross in
// pieces cut between UTF-8 sequences.
std::string push_script(std::string_view key, std::uint64_t number, std::string_view envelope);
// 32 lowercase hexadecimal digits, as the user script makes its key.
bool is_bridge_key(std::string_view key);

// One decoded message from the page.
struct BridgeMessage {
  enum class Kind { invoke, dialog_open, invalid } kind = Kind::invalid;
  std::string command;   // invoke
  nlohmann::json args;   // invoke: the argument object; dialog_open: the options
  std::string problem;   // invalid: why
  std::string key;       // the sending document's key for pushed answers, when well formed
};

BridgeMessage decode_message(std::string_view json_text);

}  // namespace vostrel::shell
