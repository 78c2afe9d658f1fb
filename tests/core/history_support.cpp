/*
 * Builds small git repositories for history tests by writing fast-import streams, and reads or
 * patches commit-graph files in place. Random histories, a merge-heavy line and a fixed two-sided
 * merge are generated as text, written to .git/stream and imported with git fast-import. The graph
 * helpers find chunks and commit entries by their byte offsets, so a test can rewrite one commit's
 * time and put the file back. The reference orders come from libgit2's revwalk, from paged
 * HistoryPages reads and from GraphHistory over a commit-graph, for tests to compare against each
 * other.
 */
#include "history_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/commands/history_page.hpp"
#include "core/git/history_order.hpp"

namespace vostrel::testing {

int grow_random_history(const Repo& repo, std::mt19937& rng, int existing, int count) {
  std::string stream;
  const auto pick = [&](int below) { return std::uniform_int_distribution<int>(1, below)(rng); };
  const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  // Marks run on from `existing`, so `existing` must equal the count already imported and recorded
  // in .git/marks.
  for (int i = existing + 1; i <= existing + count; ++i) {
    const bool root = i == 1 || chance(3);
    // Resetting the scratch branch leaves it with no tip, so the next commit has no parent and
    // becomes a new root.
    if (root) stream += "reset refs/heads/scratch\n";
    stream += "commit refs/heads/scratch\nmark :" + std::to_string(i) + "\n";
    // Each time is a fixed base plus 0..40 plus i/8, so times climb only slowly: at i = 80 it is
    // base + 10 + 0..40. Times often tie, and a parent can be newer than its child.
    const long when = 1600000000L + std::uniform_int_distribution<int>(0, 40)(rng) + i / 8;
    stream += "committer C <c@example.com> " + std::to_string(when) + " +0000\n";
    const std::string msg = "c" + std::to_string(i);
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (!root) {
      // Mostly the previous few commits, as real histories do.
      const int first = std::max(1, i - pick(std::min(i - 1, 6)));
      stream += "from :" + std::to_string(first) + "\n";
      // One extra parent in about a quarter of commits, and sometimes two to four. A repeated pick
      // is skipped, so a commit may end up with fewer.
      const int extra = chance(25) ? (chance(15) ? 1 + pick(3) : 1) : 0;
      std::vector<int> parents{first};
      for (int m = 0; m < extra; ++m) {
        const int other = pick(i - 1);
        if (std::find(parents.begin(), parents.end(), other) != parents.end()) continue;
        parents.push_back(other);
        stream += "merge :" + std::to_string(other) + "\n";
      }
    }
    stream += "\n";
  }
  const int total = existing + count;
  for (const char* name : {"b0", "b1", "b2", "b3", "b4"}) {
    // Each extra branch points at any commit from 1 to total, which may lie outside HEAD's
    // history.
    stream += std::string("reset refs/heads/") + name + "\nfrom :" + std::to_string(pick(total)) + "\n\n";
  }
  // HEAD among the newer commits, so that most of the history is reachable.
  stream += "reset refs/heads/main\nfrom :" + std::to_string(total - pick(std::min(total, 20)) + 1) + "\n\n";
  repo.write(".git/stream", stream);
  // Marks carry over between runs, so later commits can name earlier ones.
  const std::string marks = existing > 0 ? "--import-marks=.git/marks " : "";
  // --force lets branches such as scratch and b0..b4 move to commits that do not descend from
  // their old tips.
  repo.git("fast-import --quiet --force " + marks + "--export-marks=.git/marks < .git/stream");
  return total;
}

// Splits on '\n'. A trailing newline adds no empty last element, and empty text gives an empty
// vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void line_with_merges(const Repo& repo, int n, std::mt19937& rng) {
  std::string stream;
  const auto commit = [&](int mark, const std::string& ref, int from, int merge) {
    // Marks are 10 apart, and the ±25 jitter is wider than that gap, so a commit's time can fall
    // below its parent's.
    const long when = 1600000000L + mark * 10 + std::uniform_int_distribution<int>(-25, 25)(rng);
    stream += "commit refs/heads/" + ref + "\nmark :" + std::to_string(mark) + "\ncommitter C <c@example.com> " +
              std::to_string(when) + " +0000\ndata 1\nx\n";
    if (from > 0) stream += "from :" + std::to_string(from) + "\n";
    if (merge > 0) stream += "merge :" + std::to_string(merge) + "\n";
    stream += "\n";
  };
  int mark = 0;
  int tip = 0;
  std::vector<int> line;
  for (int i = 0; i < n; ++i) {
    int side = 0;
    // The line has to hold more than 8 commits before the first side commit, so an index 1..6 back
    // from the tip always exists.
    if (line.size() > 8 && i % 3 == 0) {
      side = ++mark;
      commit(side, "side", line[line.size() - 1 - std::uniform_int_distribution<int>(1, 6)(rng)], 0);
    }
    // The first main commit gets from = 0, which writes no from line, so it is a root. `side` is 0
    // on rounds with no side commit, and then no merge line is written.
    commit(++mark, "main", tip, side);
    tip = mark;
    line.push_back(tip);
  }
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet < .git/stream");
}

std::size_t chunk_offset(const std::string& bytes, const char* id) {
  const auto be64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // In the commit-graph header, byte 6 holds the chunk count. The chunk table starts at byte 8,
  // and each entry is a 4-byte id followed by an 8-byte big-endian offset.
  const int chunks = static_cast<unsigned char>(bytes[6]);
  for (int i = 0; i < chunks; ++i) {
    const std::size_t entry = 8 + 12 * static_cast<std::size_t>(i);
    if (bytes.compare(entry, 4, id) == 0) return be64(entry + 4);
  }
  ADD_FAILURE() << "no chunk " << id;
  return 0;
}

void remove_graphs(const Repo& repo) {
  std::filesystem::remove(repo / ".git/objects/info/commit-graph");
  // Covers both the single commit-graph file and a split graph chain directory.
  std::filesystem::remove_all(repo / ".git/objects/info/commit-graphs");
}

void write_graph_bytes(const Repo& repo, const std::string& bytes) {
  const std::string path = repo / ".git/objects/info/commit-graph";
  // Adds owner write permission first, because git can leave the graph file read-only and the
  // truncating write would fail.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t graph_entry(const std::string& bytes, const std::string& id) {
  git_oid oid;
  EXPECT_EQ(git_oid_fromstrn(&oid, id.data(), std::min<std::size_t>(id.size(), GIT_OID_HEXSZ)), 0) << id;
  const std::size_t ids = chunk_offset(bytes, "OIDL");
  const std::size_t data = chunk_offset(bytes, "CDAT");
  // Treats the bytes from OIDL up to the CDAT offset as the sorted id list. The entry at position
  // pos in CDAT is 36 bytes: a tree id plus 16 bytes of parents, generation and time.
  for (std::size_t pos = 0; ids + (pos + 1) * GIT_OID_RAWSZ <= data; ++pos) {
    if (std::memcmp(bytes.data() + ids + pos * GIT_OID_RAWSZ, oid.id, GIT_OID_RAWSZ) == 0) {
      return data + pos * (GIT_OID_RAWSZ + 16);
    }
  }
  ADD_FAILURE() << "no graph entry for " << id;
  return 0;
}

std::pair<std::string, std::string> merge_of_two(const Repo& repo) {
  const auto commit = [](int mark, long when, const std::string& links) {
    return "commit refs/heads/main\nmark :" + std::to_string(mark) + "\ncommitter C <c@x> " + std::to_string(when) +
           " +0000\ndata 1\nx\n" + links + "\n";
  };
  // Mark 1 is the base. Mark 2 (A, time 500) is built on it, main is reset back to 1, and mark 3
  // (B, time 400) is built on the base too. Mark 4 merges 2 and 3.
  std::string stream = commit(1, 100, "") + commit(2, 500, "from :1\n") + "reset refs/heads/main\nfrom :1\n\n" +
                       commit(3, 400, "") + commit(4, 1000, "from :2\nmerge :3\n");
  // Marks 5..9 carry no from line, so each continues main from its current tip, and main~5 is the
  // merge.
  for (int m = 5; m <= 9; ++m) stream += commit(m, 1000 + 100 * m, "");
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet --force < .git/stream");
  // substr(0, 40) drops the newline that rev-parse prints.
  return {repo.git("rev-parse --verify -q main~5^1").substr(0, 40), repo.git("rev-parse --verify -q main~5^2").substr(0, 40)};
}

void write_graph_with_time(const Repo& repo, const std::string& id, std::uint32_t time) {
  repo.git("commit-graph write --reachable");
  std::string bytes = read_file(repo / ".git/objects/info/commit-graph");
  const std::size_t entry = graph_entry(bytes, id);
  // Bytes 28..35 of an entry hold the generation and commit time. Clearing the low two bits of
  // byte 31 zeroes the top of the 34-bit time, then bytes 32..35 take `time` big-endian.
  bytes[entry + 31] = static_cast<char>(bytes[entry + 31] & ~0x03);
  for (int i = 0; i < 4; ++i) bytes[entry + 32 + i] = static_cast<char>(time >> (24 - 8 * i));
  write_graph_bytes(repo, bytes);
}

// libgit2's own walk of HEAD, the order everything here must reproduce.
std::vector<std::string> libgit2_order(git_repository* repo) {
  git_revwalk* raw = nullptr;
  EXPECT_EQ(git_revwalk_new(&raw, repo), 0);
  git::Revwalk walk(raw);
  EXPECT_EQ(git_revwalk_push_head(walk.get()), 0);
  // Topological order broken by commit time: children come before parents, and newer commits come
  // first otherwise.
  EXPECT_EQ(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME), 0);
  std::vector<std::string> out;
  git_oid id;
  while (git_revwalk_next(&id, walk.get()) == 0) out.push_back(git::oid_hex(&id));
  return out;
}

std::vector<std::string> page_through(const Repo& repo, std::uint64_t limit, bool first_parent) {
  HistoryPages kept;
  std::vector<std::string> out;
  for (std::uint64_t skip = 0;; skip += limit) {
    auto page = kept.page(repo.path(), skip, limit, first_parent);
    // A new HistoryPages for each page is the reference answer for the reused one.
    auto fresh = HistoryPages().page(repo.path(), skip, limit, first_parent);
    EXPECT_TRUE(page && fresh) << "skip " << skip << ": " << (page ? fresh.error() : page.error());
    if (!page || !fresh) return out;
    EXPECT_EQ(to_json_text(*page), to_json_text(*fresh)) << "skip " << skip;
    EXPECT_LE(page->commits.size(), limit);
    for (const CommitInfo& c : page->commits) out.push_back(c.id);
    if (!page->truncated) break;
    // Only the last page may be short.
    EXPECT_EQ(page->commits.size(), limit) << "skip " << skip;
  }
  // The reused reader must have walked the history once and served every later page from that
  // walk.
  EXPECT_EQ(kept.walks(), 1u);
  return out;
}

std::vector<std::string> graph_order(git_repository* repo, const git::CommitGraph& graph, std::size_t count,
                                     std::uint64_t* reachable) {
  git_oid head;
  EXPECT_EQ(git_reference_name_to_id(&head, repo, "HEAD"), 0);
  const auto history = git::GraphHistory::start(repo, graph, head);
  EXPECT_NE(history, nullptr);
  if (!history) return {};
  const auto order = history->first(count);
  EXPECT_TRUE(order.has_value());
  std::vector<std::string> out;
  if (!order) return out;
  for (const git_oid& id : order->ids) out.push_back(git::oid_hex(&id));
  const auto total = history->reachable();
  EXPECT_TRUE(total.has_value());
  // `reachable` is written only when both the pointer and the count exist, and is left untouched
  // otherwise.
  if (reachable != nullptr && total) *reachable = *total;
  return out;
}

}  // namespace vostrel::testing
