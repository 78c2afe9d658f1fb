// vostrel-repeat N COMMAND JSON-ARGS: runs one command N times in this one
// process, as the window does, and prints each call's wall time and the size
// of the answer. For benchmarks; a failing call stops the run with status 1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dispatch.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vostrel-repeat N COMMAND JSON-ARGS\n", stderr);
    return 2;
  }
  const long n = std::strtol(argv[1], nullptr, 10);
  std::string times = "[";
  bool ok = true;
  std::size_t bytes = 0;
  for (long i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = vostrel::handle_request_text(argv[2], argv[3]);
    const auto end = std::chrono::steady_clock::now();
    if (!answer) {
      std::fprintf(stderr, "error: %s\n", answer.error().c_str());
      ok = false;
      break;
    }
    bytes = answer->size();
    if (i > 0) times += ",";
    times += std::to_string(std::chrono::duration<double>(end - start).count());
  }
  times += "]";
  std::printf("{\"seconds\":%s,\"answer_bytes\":%zu}\n", times.c_str(), bytes);
  return ok ? 0 : 1;
}
