#include "shell/command_queue.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vostrel::shell {

struct CommandQueue::State {
  struct Job {
    std::uint64_t seq;
    std::string command;
    nlohmann::json args;
  };

  CommandHandler handler;
  ReadsOnly reads_only;
  Wake wake;

  std::mutex m;
  std::condition_variable work;
  std::deque<Job> jobs;
  // The page's responders, by submission number, until their answer is delivered.
  std::map<std::uint64_t, Responder> waiting;
  // Envelopes made on the command thread, in the order they were made.
  std::deque<std::pair<std::uint64_t, std::string>> answers;
  std::uint64_t next_seq = 0;
  bool stopping = false;
  bool running = false;
  bool running_reads_only = false;

  void post_answer(const std::shared_ptr<State>& self, std::uint64_t seq, std::string envelope) {
    bool first;
    {
      std::lock_guard lock(m);
      first = answers.empty();
      answers.emplace_back(seq, std::move(envelope));
    }
    // One wake-up serves every answer queued before its delivery runs.
    if (first) wake([self] { self->deliver(); });
  }

  void deliver() {
    std::vector<std::pair<Responder, std::string>> ready;
    {
      std::lock_guard lock(m);
      for (auto& [seq, envelope] : answers) {
        auto it = waiting.find(seq);
        if (it == waiting.end()) continue;  // dropped when the queue stopped
        ready.emplace_back(std::move(it->second), std::move(envelope));
        waiting.erase(it);
      }
      answers.clear();
    }
    // Outside the lock: a responder's sink may submit the next call.
    for (auto& [responder, envelope] : ready) responder.forward(std::move(envelope));
  }

  void run(const std::shared_ptr<State>& self) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(m);
        work.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;  // stop() answers what is still queued
        job = std::move(jobs.front());
        jobs.pop_front();
        running = true;
        running_reads_only = reads_only(job.command);
      }
      {
        Responder inner([self, seq = job.seq](std::string envelope) {
          self->post_answer(self, seq, std::move(envelope));
        });
        try {
          handler(job.command, job.args, std::move(inner));
        } catch (...) {
          // The responder moved into the handler answered with an error as
          // the exception left it.
        }
      }
      std::lock_guard lock(m);
      running = false;
    }
  }
};

CommandQueue::CommandQueue(CommandHandler handler, ReadsOnly reads_only, Wake wake)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->reads_only = std::move(reads_only);
  state_->wake = std::move(wake);
  thread_ = std::thread([s = state_] { s->run(s); });
}

CommandQueue::~CommandQueue() { stop(); }

void CommandQueue::submit(std::string command, nlohmann::json args, Responder responder) {
  {
    std::lock_guard lock(state_->m);
    if (!state_->stopping) {
      const std::uint64_t seq = state_->next_seq++;
      state_->waiting.emplace(seq, std::move(responder));
      state_->jobs.push_back({seq, std::move(command), std::move(args)});
      state_->work.notify_one();
      return;
    }
  }
  responder.reject(kClosedBeforeRun);
}

void CommandQueue::deliver() { state_->deliver(); }

CommandQueue::Stopped CommandQueue::stop() {
  if (stopped_) return how_;
  stopped_ = true;
  std::vector<Responder> never_run;
  bool abandon;
  {
    std::lock_guard lock(state_->m);
    state_->stopping = true;
    for (const State::Job& job : state_->jobs) {
      auto it = state_->waiting.find(job.seq);
      if (it == state_->waiting.end()) continue;
      never_run.push_back(std::move(it->second));
      state_->waiting.erase(it);
    }
    state_->jobs.clear();
    abandon = state_->running && state_->running_reads_only;
  }
  state_->work.notify_all();
  for (Responder& r : never_run) r.reject(kClosedBeforeRun);

  if (abandon) {
    // The thread keeps the state alive; its late answer finds no responder.
    thread_.detach();
    std::map<std::uint64_t, Responder> unanswered;
    {
      std::lock_guard lock(state_->m);
      unanswered.swap(state_->waiting);
    }
    how_ = Stopped::abandoned;
    return how_;  // `unanswered` answers with an error as it goes
  }
  thread_.join();
  deliver();
  how_ = Stopped::finished;
  return how_;
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vostrel::shell
