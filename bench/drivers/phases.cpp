// vostrel-bench-phases N PATH LIMIT: runs open_repo N times in this process
// and times building the record apart from writing its JSON text, as the
// dispatcher writes it, so the benchmark can report the writer's share.
// Prints {"record_seconds":[...],"json_seconds":[...],"json_bytes":B}.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/commands/history.hpp"
#include "core/json_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vostrel-bench-phases N PATH LIMIT\n", stderr);
    return 2;
  }
  using clock = std::chrono::steady_clock;
  const long n = std::strtol(argv[1], nullptr, 10);
  const std::uint64_t limit = std::strtoull(argv[3], nullptr, 10);
  std::string record = "[", json = "[";
  std::size_t bytes = 0;
  for (long i = 0; i < n; ++i) {
    const auto t0 = clock::now();
    auto info = vostrel::open_repo(argv[2], limit);
    const auto t1 = clock::now();
    if (!info) {
      std::fprintf(stderr, "error: %s\n", info.error().c_str());
      return 1;
    }
    const std::string text = vostrel::to_json_text(*info, 512 + info->commits.size() * 256);
    const auto t2 = clock::now();
    bytes = text.size();
    if (i > 0) {
      record += ",";
      json += ",";
    }
    record += std::to_string(std::chrono::duration<double>(t1 - t0).count());
    json += std::to_string(std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("{\"record_seconds\":%s],\"json_seconds\":%s],\"json_bytes\":%zu}\n", record.c_str(),
              json.c_str(), bytes);
  return 0;
}
