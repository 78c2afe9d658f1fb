#pragma once
// repo_status: the working tree against the index and HEAD, in four lists.

#include <git2.h>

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
};

// Reads the status of an open repository with a working tree; changes nothing.
Result<WorkingStatus> read_working_status(git_repository* repo);

Result<WorkingStatus> repo_status(const std::string& path);

void write_json(JsonWriter& w, const StatusEntry& e);
void write_json(JsonWriter& w, const WorkingStatus& s);

}  // namespace vostrel
