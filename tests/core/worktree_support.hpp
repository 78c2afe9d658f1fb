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

// "side" and "main" grown apart from a common base, each adding a file of
// its own (s.txt, m.txt), so that merging them conflicts nowhere.
inline void diverged_branches(const Repo& repo) {
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.git("checkout -q -b side");
  repo.write("s.txt", "s\n");
  repo.commit_all("side");
  repo.git("checkout -q main");
  repo.write("m.txt", "m\n");
  repo.commit_all("main");
}

// A merge of "side" into "main" that stops on a conflict in f.txt. Files
// written before the call are part of the common base commit.
inline void conflicted_merge(const Repo& repo) {
  repo.write("f.txt", "base\n");
  repo.commit_all("base");
  repo.git("checkout -q -b side");
  repo.write("f.txt", "side\n");
  repo.commit_all("side");
  repo.git("checkout -q main");
  repo.write("f.txt", "main\n");
  repo.commit_all("main");
  EXPECT_THROW(repo.git("merge -q side"), std::runtime_error);
}

}  // namespace vostrel::testing
