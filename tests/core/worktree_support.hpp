#pragma once
// Helpers shared by the status, staging and commit tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/commands/status.hpp"
#include "fixture.hpp"

namespace vostrel::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline Entries pairs(const std::vector<StatusEntry>& entries) {
  Entries out;
  for (const StatusEntry& e : entries) out.emplace_back(e.path, e.state);
  return out;
}

// The status of a repository that must be readable.
inline WorkingStatus status_of(const Repo& repo) {
  auto s = repo_status(repo.path());
  if (!s) throw std::runtime_error("repo_status failed: " + s.error());
  return *s;
}

// Every reference with its target, HEAD's own file and the reflogs: what a
// refused or failed command must leave exactly as it was.
inline std::string ref_snapshot(const Repo& repo) {
  return repo.git("for-each-ref --format='%(refname) %(objectname)'") + read_file(repo / ".git/HEAD") +
         sh("cat .git/logs/HEAD .git/logs/refs/heads/* 2>/dev/null || true", repo.path());
}

inline std::string index_bytes(const Repo& repo) { return read_file(repo / ".git/index"); }

// The identity libgit2 reads for commits, in the repository's own config.
inline void set_identity(const Repo& repo, const std::string& name = "Ada Lovelace",
                         const std::string& email = "ada@example.com") {
  repo.git("config user.name " + quote(name));
  repo.git("config user.email " + quote(email));
}

}  // namespace vostrel::testing
