// vostrel-bench-pages PATH LIMIT [first_parent]: pages through HEAD's whole
// history with history_page in this one process, as the window would (skip
// 0, LIMIT, 2 × LIMIT, … until a page is not truncated), and prints each
// call's wall time, the commits listed, what the core keeps between calls
// after the last page, and the process's peak resident memory:
// {"seconds":[...],"commits":N,"kept_bytes":B,"max_rss_kib":K}.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/commands/history_page.hpp"
#include "core/dispatch.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: vostrel-bench-pages PATH LIMIT [first_parent]\n", stderr);
    return 2;
  }
  using clock = std::chrono::steady_clock;
  const std::uint64_t limit = std::strtoull(argv[2], nullptr, 10);
  const bool first_parent = argc == 4 && std::string(argv[3]) == "first_parent";
  std::string seconds = "[";
  std::uint64_t commits = 0;
  for (std::uint64_t skip = 0;; skip += limit) {
    const nlohmann::json args{{"path", argv[1]}, {"skip", skip}, {"limit", limit}, {"first_parent", first_parent}};
    const std::string text = args.dump();
    const auto t0 = clock::now();
    auto answer = vostrel::handle_request_text("history_page", text);
    const auto t1 = clock::now();
    if (!answer) {
      std::fprintf(stderr, "error: %s\n", answer.error().c_str());
      return 1;
    }
    if (skip > 0) seconds += ",";
    seconds += std::to_string(std::chrono::duration<double>(t1 - t0).count());
    // Read without a parser: a key's name followed by its quote and colon
    // cannot stand inside a string value, whose quotes are escaped.
    for (std::size_t at = answer->find("\"short_id\":"); at != std::string::npos;
         at = answer->find("\"short_id\":", at + 1)) {
      ++commits;
    }
    if (answer->ends_with("\"truncated\":false}")) break;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"seconds\":%s],\"commits\":%llu,\"kept_bytes\":%zu,\"max_rss_kib\":%ld}\n", seconds.c_str(),
              static_cast<unsigned long long>(commits), vostrel::history_page_kept_bytes(), usage.ru_maxrss);
  return 0;
}
