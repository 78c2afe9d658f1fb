// vostrel-bench-file-history PATH FILE LIMIT [follow]: asks file_history for
// FILE's whole history in this one process, as the page would (each call
// going on from the last one's `searched`, and `followed`), and prints each
// call's wall time, the entries found, the time until the first 50 entries
// had arrived, and the process's peak resident memory:
// {"seconds":[...],"entries":N,"first_50_seconds":S,"ids":[...],"max_rss_kib":K}.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: vostrel-bench-file-history PATH FILE LIMIT [follow]\n", stderr);
    return 2;
  }
  using clock = std::chrono::steady_clock;
  const std::uint64_t limit = std::strtoull(argv[3], nullptr, 10);
  const bool follow = argc == 5 && std::string(argv[4]) == "follow";
  nlohmann::json seconds = nlohmann::json::array();
  nlohmann::json ids = nlohmann::json::array();
  double first_50 = -1;
  std::string name = argv[2];
  const auto start = clock::now();
  for (std::uint64_t skip = 0;;) {
    const nlohmann::json args{{"path", argv[1]}, {"filePath", name}, {"follow", follow}, {"skip", skip},
                              {"limit", limit}};
    const auto t0 = clock::now();
    auto answer = vostrel::handle_request_text("file_history", args.dump());
    const auto t1 = clock::now();
    if (!answer) {
      std::fprintf(stderr, "error: %s\n", answer.error().c_str());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    const auto page = nlohmann::json::parse(*answer);
    for (const auto& e : page["entries"]) ids.push_back(e["commit"]["id"]);
    if (first_50 < 0 && ids.size() >= 50) first_50 = std::chrono::duration<double>(t1 - start).count();
    if (follow) name = page["followed"].get<std::string>();
    skip = page["searched"].get<std::uint64_t>();
    if (page["done"].get<bool>()) break;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const nlohmann::json out{{"seconds", seconds}, {"entries", ids.size()}, {"first_50_seconds", first_50},
                           {"ids", ids}, {"max_rss_kib", usage.ru_maxrss}};
  std::puts(out.dump().c_str());
  return 0;
}
