#pragma once
// refs: local branches, remote-tracking branches and tags with the commit
// each leads to.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct RefEntry {
  std::string name;
  std::optional<std::string> target;
  bool is_head = false;
};

struct RefTree {
  std::vector<RefEntry> local;
  std::vector<RefEntry> remotes;
  std::vector<RefEntry> tags;
};

// Never fails: whatever cannot be read is left out.
std::vector<RefEntry> list_branches(git_repository* repo, git_branch_t kind);

Result<RefTree> refs(const std::string& path);

void write_json(JsonWriter& w, const RefEntry& e);
void write_json(JsonWriter& w, const RefTree& t);

}  // namespace vostrel
