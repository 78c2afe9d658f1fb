#pragma once
// blame: for every line of a file at a commit, the commit that introduced
// it, as `git blame --porcelain COMMIT -- FILE` attributes it (no -M or -C:
// whole-file renames and merges followed as git follows them).
// blame_chunk: the same blame a call of about 100 ms at a time, each call
// answering the ranges of lines attributed since the last.

#include <chrono>
#include <cstdint>
#include <memory>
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

// Consecutive lines of the file blamed that come from consecutive lines of
// one commit's file.
struct BlameRange {
  std::uint64_t first = 0;  // in the file blamed, from 1
  std::uint64_t count = 0;
  std::string commit;
  std::uint64_t line = 0;  // the first one's number in that commit's file, from 1
  std::string path;        // the file's name in that commit
};

struct BlameChunk {
  std::vector<BlameRange> ranges;   // those from place `skip` of the blame's ranges
  std::vector<CommitInfo> commits;  // each commit first named by these ranges
  std::uint64_t next = 0;           // the `skip` of the next call
  std::uint64_t attributed = 0;     // the lines the ranges before `next` cover
  std::uint64_t lines = 0;          // the lines answered in all
  bool done = false;                // no range follows `next`
  bool truncated = false;           // as Blame's
};

inline constexpr std::chrono::milliseconds kBlameChunkBudget{100};

struct KeptBlame;

// The blame being answered a chunk at a time, kept from one call to the next
// while the same blame (repository path, commit and file) is asked for; any
// other starts afresh. Its ranges are listed in the order the walk settles
// them, which does not depend on where calls cut it, so a call for a blame no
// longer kept walks again from the start and answers the same ranges.
class BlameChunks {
 public:
  BlameChunks();
  ~BlameChunks();
  BlameChunks(const BlameChunks&) = delete;
  BlameChunks& operator=(const BlameChunks&) = delete;

  // Walks for `budget` (at least one step), then answers the ranges from
  // place `skip` on.
  Result<BlameChunk> chunk(const std::string& path, const std::string& commit, const std::string& file_path,
                           std::uint64_t skip, std::chrono::nanoseconds budget);
  // The memory the kept ranges hold (the walk's besides, while it goes on).
  std::size_t kept_bytes() const noexcept;
  // Whether a walk is kept unfinished.
  bool walking() const noexcept;
  // How many walks were started afresh.
  std::uint64_t walks() const noexcept { return walks_; }

 private:
  std::unique_ptr<KeptBlame> kept_;
  std::uint64_t walks_ = 0;
};

// The command, on the process's one BlameChunks, with kBlameChunkBudget or
// the budget set here (the test server's seam for page tests).
void set_blame_chunk_budget(std::chrono::nanoseconds budget);
Result<BlameChunk> blame_chunk(const std::string& path, const std::string& commit, const std::string& file_path,
                               std::uint64_t skip);

void write_json(JsonWriter& w, const BlameChunk& c);

}  // namespace vostrel
