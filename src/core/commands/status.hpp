#pragma once
// repo_status: the working tree against the index and HEAD, in four lists.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct StatusEntry {
  std::string path;
  std::string state;
};

struct WorkingStatus {
  std::vector<StatusEntry> staged;
  std::vector<StatusEntry> unstaged;
  std::vector<StatusEntry> untracked;
  std::vector<StatusEntry> conflicted;
  bool clean = true;
  // The operation in progress, as `git status` names it: "merge", "rebase",
  // "cherry-pick", "revert", "bisect" or "am"; none when there is none.
  std::optional<std::string> operation;
};

// The operation a repository is in the middle of, if any.
std::optional<std::string> operation_in_progress(git_repository* repo);

// Reads the status of an open repository with a working tree; changes nothing.
Result<WorkingStatus> read_working_status(git_repository* repo);

// The status of one path only: its entries in the four lists. A change to
// one file is answered with this, which costs next to nothing where reading
// a large tree's whole status does not.
Result<WorkingStatus> read_path_status(git_repository* repo, const std::string& file_path);

Result<WorkingStatus> repo_status(const std::string& path);

void write_json(JsonWriter& w, const StatusEntry& e);
void write_json(JsonWriter& w, const WorkingStatus& s);

}  // namespace vostrel
