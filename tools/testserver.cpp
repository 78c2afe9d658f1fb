// vostrel-testserver [--port N]: the page and the core for browser tests.
//
// Binds 127.0.0.1 only (a free port unless --port is given), prints one line
// "http://127.0.0.1:PORT/TOKEN/index.html" with a random per-run TOKEN, serves
// the embedded assets under /TOKEN/ with the same headers as the window, and
// answers POST /TOKEN/invoke {"cmd": name, "args": object} with
// 200 {"ok": result} or 200 {"err": "text"} through the same dispatcher.
// A request without the token, or with an Origin other than the server's
// own, is refused with 403. SIGTERM or SIGINT stop it (a command that writes
// finishes first).
//
// Commands run as in the window: on one command thread, one at a time, in
// the order the page called them. The page's calls reach the server on
// several connections, so one may overtake another on the way; a call that
// carries "client" (a string naming the page) and "seq" (0, 1, 2, ... in call
// order) waits until the calls before it have been queued, or at most two
// seconds should one of them never come.
//
// A test tool, not part of the application.

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "core/commands/blame.hpp"
#include "core/dispatch.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/command_queue.hpp"

namespace {

// Puts each page's numbered calls into the queue in the page's order.
class CallOrder {
 public:
  template <class Submit>
  void in_turn(const std::string& client, std::uint64_t seq, Submit submit) {
    std::unique_lock lock(m_);
    std::uint64_t& next = next_[client];
    turn_.wait_for(lock, std::chrono::seconds(2), [&] { return next >= seq; });
    submit();
    if (seq + 1 > next) next = seq + 1;
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  std::map<std::string, std::uint64_t> next_;  // per page: the number of the call it waits for
};

std::string random_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token.push_back(kHex[rd() % 16]);
  return token;
}

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden\n", "text/plain; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--blame-chunk-ms" && i + 1 < argc) {
      // Page tests that watch a blame arrive in chunks cut it after every step.
      vostrel::set_blame_chunk_budget(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else {
      std::fputs("usage: vostrel-testserver [--port N] [--blame-chunk-ms N]\n", stderr);
      return 2;
    }
  }

  // Signals are taken by one thread with sigwait, so they are blocked before
  // the server starts its worker threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  if (port > 0) {
    if (!server.bind_to_port("127.0.0.1", port)) {
      std::fprintf(stderr, "vostrel-testserver: cannot bind 127.0.0.1:%d\n", port);
      return 1;
    }
  } else {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fputs("vostrel-testserver: cannot bind 127.0.0.1\n", stderr);
      return 1;
    }
  }

  const std::string token = random_token();
  const std::string prefix = "/" + token + "/";
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(port);
  const auto assets = vostrel::shell::embedded_assets();
  // Answers are handed straight to the waiting request's thread.
  vostrel::shell::CommandQueue queue(
      [](std::string_view command, const nlohmann::json& args, vostrel::shell::Responder reply) {
        auto answer = vostrel::handle_request(command, args);
        if (answer) return reply.resolve_json(*answer);
        reply.reject(answer.error());
      },
      vostrel::command_reads_only, [](std::function<void()> deliver) { deliver(); });
  CallOrder order;

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const bool has_token = req.path.compare(0, prefix.size(), prefix) == 0;
    const bool foreign = req.has_header("Origin") && req.get_header_value("Origin") != own_origin;
    if (!has_token || foreign) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    auto answer = vostrel::shell::serve_asset(assets, req.path.substr(prefix.size() - 1));
    res.status = answer.status;
    for (const auto& h : answer.headers()) {
      if (h.name != "Content-Type") res.set_header(std::string(h.name), h.value);
    }
    res.set_content(std::move(answer.body), answer.mime.c_str());
  });

  server.Post(prefix + "invoke", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
      res.status = 400;
      res.set_content(vostrel::shell::err_envelope("the request body must be {\"cmd\": name, \"args\": object}"),
                      "application/json");
      return;
    }
    nlohmann::json args = body.contains("args") ? body["args"] : nlohmann::json::object();
    auto answered = std::make_shared<std::promise<std::string>>();
    std::future<std::string> envelope = answered->get_future();
    auto submit = [&] {
      queue.submit(body["cmd"].get<std::string>(), std::move(args),
                   vostrel::shell::Responder([answered](std::string e) { answered->set_value(std::move(e)); }));
    };
    const auto client = body.find("client");
    const auto seq = body.find("seq");
    if (client != body.end() && client->is_string() && seq != body.end() && seq->is_number_unsigned()) {
      order.in_turn(client->get<std::string>(), seq->get<std::uint64_t>(), submit);
    } else {
      submit();
    }
    res.status = 200;
    res.set_content(envelope.get(), "application/json");
  });

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // First the queue, so that requests waiting for a read need not.
    queue.stop();
    server.stop();
  });

  std::printf("http://127.0.0.1:%d/%s/index.html\n", port, token.c_str());
  std::fflush(stdout);
  const bool ok = server.listen_after_bind();
  if (stopper.joinable()) {
    // listen ended on its own (not by a signal): wake the stopper.
    if (server.is_running()) server.stop();
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  // As the window does: a write has finished, a read is not waited for.
  if (queue.stop() == vostrel::shell::CommandQueue::Stopped::abandoned) vostrel::shell::end_process(ok ? 0 : 1);
  return ok ? 0 : 1;
}
