#pragma once
// blame: for every line of a file at a commit, the commit that introduced
// it, as `git blame --porcelain COMMIT -- FILE` attributes it (no -M or -C:
// whole-file renames and merges followed as git follows them).

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands/history.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct BlameLine {
  std::string commit;
  std::uint64_t line = 0;  // its number in that commit's file, from 1
  std::string path;        // the file's name in that commit
};

struct Blame {
  std::vector<BlameLine> lines;
  std::vector<CommitInfo> commits;  // each commit named by a line, once, in order of first use
  bool truncated = false;           // lines past the first 1 MiB of the file left out
};

Result<Blame> blame(const std::string& path, const std::string& commit, const std::string& file_path);

void write_json(JsonWriter& w, const Blame& b);

}  // namespace vostrel
