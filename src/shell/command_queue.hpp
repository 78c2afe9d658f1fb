#pragma once
// The page's commands run on one thread of their own, so that the window's
// main thread keeps drawing and taking input while a long one runs.
//
// Seen from the page and the core nothing changes: commands run one at a
// time, in the order they were submitted, each to completion before the next
// starts (the core needs no locks), and every call is answered exactly once,
// in the same order. Answers are handed back through deliver(), which the
// window calls on its main thread; the page's responders are only ever
// touched by the threads that submit and deliver, never by the command thread.
//
// Stopping (the window has closed): calls not yet started are answered with
// an error and never run; a running command that writes is waited for, so no
// index is left half-written and no lock file behind; a running command that
// only reads is left to its thread, and the process is expected to end at
// once (see end_process) instead of waiting for an answer nobody will see.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

namespace vostrel::shell {

class CommandQueue {
 public:
  // Whether a command changes nothing on disk, so that it may be left
  // unfinished when the process ends.
  using ReadsOnly = std::function<bool(std::string_view command)>;
  // Called on the command thread whenever an answer is waiting. It must
  // arrange for `deliver` to be called soon on the delivering thread (for the
  // window: the main thread). `deliver` stays valid after the queue is gone.
  using Wake = std::function<void(std::function<void()> deliver)>;

  CommandQueue(CommandHandler handler, ReadsOnly reads_only, Wake wake);
  ~CommandQueue();  // stops, as stop() does
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues one call. After stop() the call is answered with an error at once.
  void submit(std::string command, nlohmann::json args, Responder responder);

  // Hands the answers that are ready to their responders, in submission
  // order, on the calling thread.
  void deliver();

  enum class Stopped {
    finished,   // the command thread has ended
    abandoned,  // a read-only command is still running on it
  };
  // Stops taking calls and ends the command thread as described above. Only
  // the first call does anything; later ones repeat its answer.
  Stopped stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool stopped_ = false;
  Stopped how_ = Stopped::finished;
};

// The text that calls still queued when the window closes are answered with.
inline constexpr std::string_view kClosedBeforeRun = "the window closed before the command ran";

// Ends the process at once with `status`, after flushing the standard
// streams, without running destructors: what a process must do when stop()
// answered `abandoned`, since unwinding would tear the libraries down under
// the command still running.
[[noreturn]] void end_process(int status);

}  // namespace vostrel::shell
