// The command thread: one command at a time in submission order, answers
// handed back to the delivering thread in the same order and exactly once,
// and stopping with work queued or running.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_queue.hpp"

namespace vostrel::shell {
namespace {

using namespace std::chrono_literals;

// Stands in for the window's main loop: wake-ups wait here until the test
// thread runs them.
struct MainLoop {
  // Shared between the command thread, which calls the wake function, and the test thread, which
  // runs turn.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::function<void()>> pending;

  // The returned Wake only queues the delivery, so nothing reaches the page until turn runs it on
  // the calling thread.
  CommandQueue::Wake wake() {
    return [this](std::function<void()> deliver) {
      std::lock_guard lock(m);
      pending.push_back(std::move(deliver));
      cv.notify_all();
    };
  }
  // Runs every wake-up so far on this thread; waits for one if none came yet.
  void turn(std::chrono::milliseconds wait = 2000ms) {
    std::vector<std::function<void()>> now;
    {
      std::unique_lock lock(m);
      // wait_for returns on timeout too, in which case nothing is run.
      cv.wait_for(lock, wait, [&] { return !pending.empty(); });
      now.swap(pending);
    }
    // Deliveries run after the lock is released, so one that wakes again does not block on m.
    for (auto& f : now) f();
  }
};

// What the page got: every envelope with the thread that received it.
struct Page {
  std::mutex m;
  std::vector<std::pair<int, std::string>> answers;  // call number, envelope
  std::vector<std::thread::id> threads;

  // The sink records the call number, the envelope and the thread that received it.
  Responder responder(int call) {
    return Responder([this, call](std::string envelope) {
      std::lock_guard lock(m);
      answers.emplace_back(call, std::move(envelope));
      threads.push_back(std::this_thread::get_id());
    });
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return answers.size();
  }
};

// A latch the handler waits on, so a test can hold a command mid-run.
struct Gate {
  std::promise<void> entered, release;
  // A shared future, so the handler can wait on it while the test sets release.
  std::shared_future<void> released = release.get_future().share();
};

// The queue's read-only predicate: only the exact name "read" counts, so "read2" is a write.
bool reads(std::string_view command) { return command == "read"; }

void answer_with_number(std::string_view, const nlohmann::json& args, Responder reply) {
  // Echoes the arguments as the result.
  reply.resolve_json(args.dump());
}

TEST(CommandQueue, RunsOneAtATimeInOrderAndAnswersInOrderOnTheDeliveringThread) {
  MainLoop loop;
  Page page;
  std::atomic<int> active = 0, most_active = 0;
  std::mutex ran_m;
  std::vector<int> ran;
  std::vector<std::thread::id> ran_on;
  CommandQueue queue(
      [&](std::string_view, const nlohmann::json& args, Responder reply) {
        // active counts handlers running at once; most_active above 1 would mean two overlapped.
        const int now = ++active;
        most_active = std::max(most_active.load(), now);
        // Sleeps 0, 200 or 400 microseconds by i % 3, so finishing order would differ from
        // submission order if calls ran side by side.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (args.get<int>() % 3)));
        {
          std::lock_guard lock(ran_m);
          ran.push_back(args.get<int>());
          ran_on.push_back(std::this_thread::get_id());
        }
        --active;
        reply.resolve_json(args.dump());
      },
      reads, loop.wake());

  constexpr int kCalls = 40;
  // Not read-only, so that stop() waits for the thread to be done.
  for (int i = 0; i < kCalls; ++i) queue.submit("write", i, page.responder(i));
  // Nothing reaches the page until the delivering thread takes its turn.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(page.count(), 0u);
  // At most 200 turns of up to 50 ms each.
  for (int i = 0; i < 200 && page.count() < kCalls; ++i) loop.turn(50ms);

  ASSERT_EQ(page.count(), std::size_t{kCalls});
  EXPECT_EQ(most_active.load(), 1);
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(ran, expected);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(page.answers[i].first, i);
    EXPECT_EQ(page.answers[i].second, "{\"ok\":" + std::to_string(i) + "}");
    // Answers arrive on the test thread, and handlers always run on another thread.
    EXPECT_EQ(page.threads[i], std::this_thread::get_id());
    EXPECT_NE(ran_on[i], std::this_thread::get_id());
  }
  // With nothing left to run, stop reports finished.
  EXPECT_EQ(queue.stop(), CommandQueue::Stopped::finished);
}

TEST(CommandQueue, EveryCallIsAnsweredExactlyOnceWhateverTheHandlerDoes) {
  const struct {
    const char* what;
    std::function<void(Responder&)> handler;
    std::string envelope;
  } cases[] = {
      {"answers", [](Responder& r) { r.resolve_json("1"); }, R"({"ok":1})"},
      {"rejects", [](Responder& r) { r.reject("no"); }, R"({"err":"no"})"},
      {"answers twice", [](Responder& r) { r.resolve_json("1"); r.reject("late"); }, R"({"ok":1})"},
      {"never answers", [](Responder&) {}, R"({"err":"the request was dropped without an answer"})"},
      {"throws", [](Responder&) { throw std::runtime_error("boom"); },
       R"({"err":"the request was dropped without an answer"})"},
      {"answers, then throws", [](Responder& r) { r.resolve_json("2"); throw 1; }, R"({"ok":2})"},
  };
  MainLoop loop;
  Page page;
  CommandQueue queue(
      [&](std::string_view, const nlohmann::json& args, Responder reply) { cases[args.get<int>()].handler(reply); },
      reads, loop.wake());
  // The argument is the case index, which selects that case's handler.
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) queue.submit("write", i, page.responder(i));
  // Each case gets its own expected envelope; a throw before answering counts as an unanswered
  // request, and a throw after answering keeps the answer.
  for (int i = 0; i < 100 && page.count() < std::size(cases); ++i) loop.turn(50ms);
  EXPECT_EQ(queue.stop(), CommandQueue::Stopped::finished);
  ASSERT_EQ(page.count(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(page.answers[i].first, static_cast<int>(i)) << cases[i].what;
    EXPECT_EQ(page.answers[i].second, cases[i].envelope) << cases[i].what;
  }
}

TEST(CommandQueue, StoppingLeavesARunningReadAndAnswersTheQueuedCallsWithoutRunningThem) {
  // Shared because the abandoned read can call wake after the queue is gone; the wake lambda holds
  // its own copy.
  auto loop = std::make_shared<MainLoop>();  // outlives the queue: the read answers late
  Page page;
  Gate gate;
  std::atomic<int> runs = 0;
  auto queue = std::make_unique<CommandQueue>(
      [&](std::string_view command, const nlohmann::json&, Responder reply) {
        ++runs;
        if (command == "read") {
          gate.entered.set_value();
          gate.released.wait();
        }
        reply.resolve_json("\"done\"");
      },
      reads, [loop](std::function<void()> deliver) { loop->wake()(std::move(deliver)); });
  // The read blocks at the gate while the write and "read2" wait in the queue behind it.
  queue->submit("read", 0, page.responder(0));
  queue->submit("write", 1, page.responder(1));
  queue->submit("read2", 2, page.responder(2));
  ASSERT_EQ(gate.entered.get_future().wait_for(5s), std::future_status::ready);

  const auto t0 = std::chrono::steady_clock::now();
  // A running read-only command is not waited for, so stop returns within a second and reports
  // abandoned.
  EXPECT_EQ(queue->stop(), CommandQueue::Stopped::abandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(queue->stop(), CommandQueue::Stopped::abandoned);  // the first answer, repeated
  queue.reset();

  // Every call answered once, on this thread: the queued ones as closed, the
  // running read as dropped.
  ASSERT_EQ(page.count(), 3u);
  std::map<int, std::string> got(page.answers.begin(), page.answers.end());
  // The running read is answered as dropped at once, and the queued calls are answered as closed
  // without running.
  EXPECT_EQ(got[0], R"({"err":"the request was dropped without an answer"})");
  EXPECT_EQ(got[1], R"({"err":"the window closed before the command ran"})");
  EXPECT_EQ(got[2], R"({"err":"the window closed before the command ran"})");
  for (auto id : page.threads) EXPECT_EQ(id, std::this_thread::get_id());

  // The abandoned read finishes later; its answer finds nobody and the
  // queued calls never run.
  gate.release.set_value();
  // Releasing the read lets it finish; the count staying at 3 and runs staying at 1 show no second
  // answer and no queued call ran.
  loop->turn(5s);
  EXPECT_EQ(page.count(), 3u);
  EXPECT_EQ(runs.load(), 1);
}

TEST(CommandQueue, DestroyingItWaitsForARunningWriteAndDropsWhatIsQueued) {
  MainLoop loop;
  Page page;
  Gate gate;
  std::atomic<bool> write_finished = false;
  std::atomic<int> runs = 0;
  auto queue = std::make_unique<CommandQueue>(
      [&](std::string_view command, const nlohmann::json&, Responder reply) {
        ++runs;
        // "commit" is not read-only, so destroying the queue must wait for it.
        if (command == "commit") {
          gate.entered.set_value();
          gate.released.wait();
          std::this_thread::sleep_for(20ms);
          write_finished = true;
        }
        reply.resolve_json("\"written\"");
      },
      reads, loop.wake());
  queue->submit("commit", 0, page.responder(0));
  queue->submit("read", 1, page.responder(1));
  queue->submit("stage_paths", 2, page.responder(2));
  ASSERT_EQ(gate.entered.get_future().wait_for(5s), std::future_status::ready);

  std::atomic<bool> destroyed = false;
  // reset blocks until the write completes, so it runs on another thread while the test checks
  // that it has not returned.
  std::thread closer([&] {
    queue.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(destroyed.load()) << "the write was not waited for";
  gate.release.set_value();
  closer.join();

  EXPECT_TRUE(write_finished.load());
  EXPECT_EQ(runs.load(), 1);
  // All three answers are in without any turn of the loop: the write's own result and two closed
  // errors.
  ASSERT_EQ(page.count(), 3u);
  std::map<int, std::string> got(page.answers.begin(), page.answers.end());
  EXPECT_EQ(got[0], R"({"ok":"written"})");
  EXPECT_EQ(got[1], R"({"err":"the window closed before the command ran"})");
  EXPECT_EQ(got[2], R"({"err":"the window closed before the command ran"})");
}

TEST(CommandQueue, ACallAfterStoppingIsAnsweredAtOnceAndNeverRuns) {
  MainLoop loop;
  Page page;
  std::atomic<int> runs = 0;
  CommandQueue queue(
      [&](std::string_view c, const nlohmann::json& a, Responder r) {
        ++runs;
        answer_with_number(c, a, std::move(r));
      },
      reads, loop.wake());
  // Stopping an idle queue finishes at once.
  EXPECT_EQ(queue.stop(), CommandQueue::Stopped::finished);
  queue.submit("read", 7, page.responder(7));
  // A call after stop is answered inside submit itself and never reaches the handler.
  ASSERT_EQ(page.count(), 1u);
  EXPECT_EQ(page.answers[0].second, R"({"err":"the window closed before the command ran"})");
  EXPECT_EQ(runs.load(), 0);
}


}  // namespace
}  // namespace vostrel::shell
