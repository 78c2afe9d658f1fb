#pragma once
// file_history: the commits of HEAD's history whose first-parent diff changes
// one file, newest first, in open_repo's order, a call at a time: each call
// goes on where the last one stopped, on history_page's kept walk.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/history.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct FileHistoryEntry {
  std::uint64_t index = 0;
  CommitInfo commit;
  std::string path;
  std::string status;  // "A", "M", "D", "R", "C", "T"
};

struct FileHistory {
  std::vector<FileHistoryEntry> entries;
  std::uint64_t searched = 0;
  bool done = false;
  std::optional<std::string> followed;  // with follow only
};

inline constexpr std::uint64_t kMaxFileHistoryLimit = 2000;
inline constexpr std::chrono::milliseconds kFileHistoryBudget{100};

Result<FileHistory> file_history(const std::string& path, const std::string& file_path, bool follow,
                                 std::uint64_t skip, std::uint64_t limit);
// As above with the time a call may search for (at least one commit is
// searched whatever it is), for tests that cut the history into many calls.
Result<FileHistory> file_history(const std::string& path, const std::string& file_path, bool follow,
                                 std::uint64_t skip, std::uint64_t limit, std::chrono::nanoseconds budget);

void write_json(JsonWriter& w, const FileHistoryEntry& e);
void write_json(JsonWriter& w, const FileHistory& h);

}  // namespace vostrel
