#pragma once
// open_repo: the repository's root, HEAD, local branches and the history
// reachable from HEAD, newest first in topological order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct BranchInfo {
  std::string name;
  bool is_head = false;
  std::optional<std::string> target;
};

struct CommitInfo {
  std::string id;
  std::string short_id;
  std::string author;
  std::string email;
  std::int64_t time = 0;
  std::string summary;
  std::vector<std::string> parents;
};

struct RepoInfo {
  std::string root;
  std::optional<std::string> head_ref;
  std::vector<BranchInfo> branches;
  std::vector<CommitInfo> commits;
  std::uint64_t total_walked = 0;
  bool truncated = false;
};

inline constexpr std::uint64_t kDefaultHistoryLimit = 2000;
inline constexpr std::uint64_t kMaxHistoryLimit = 20000;
inline constexpr std::uint64_t kWalkCeiling = 200000;

// The limit actually applied: the given one capped at 20,000, or 2000.
std::uint64_t effective_history_limit(std::optional<std::uint64_t> limit) noexcept;

Result<RepoInfo> open_repo(const std::string& path, std::optional<std::uint64_t> limit);

void write_json(JsonWriter& w, const BranchInfo& b);
void write_json(JsonWriter& w, const CommitInfo& c);
// A commit record's fields after its ids, for records keyed by id.
void write_commit_fields(JsonWriter& w, const CommitInfo& c);
// A list of commits, as open_repo writes it (a long one on two threads).
void write_json(JsonWriter& w, const std::vector<CommitInfo>& commits);
void write_json(JsonWriter& w, const RepoInfo& r);

}  // namespace vostrel
