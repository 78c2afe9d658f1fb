#pragma once
// Histories of files for the tests of file_history and blame: random edits,
// renames, copies, deletions, re-additions and merges in which both sides
// changed a file, written with fast-import.

#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace vostrel::testing {

// Commits `count` commits on main (HEAD), with side branches merged back.
// Files: text with few distinct lines (so that xdiff meets ambiguous
// alignments), one with CRLF line ends, one without a final line feed.
void random_file_history(const Repo& repo, std::mt19937& rng, int count);

// One line of `git blame --porcelain`: its commit, its number there and the
// file's name there.
struct GitBlameLine {
  std::string commit;
  unsigned long line;
  std::string path;
  bool operator==(const GitBlameLine&) const = default;
};
std::vector<GitBlameLine> git_blame(const Repo& repo, const std::string& commit, const std::string& file);

}  // namespace vostrel::testing
