// The history read through a commit-graph must be libgit2's walk, commit for
// commit: the same list in the same order, ties between equal commit times
// included, whatever graph git wrote, and the libgit2 walk's answer whenever
// the graph cannot be trusted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/commands/history.hpp"
#include "core/dispatch.hpp"
#include "core/git/commit_graph.hpp"
#include "core/git/history_order.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/pack_scan.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using testing::Repo;

// Appends `count` commits to a random history with fast-import: each takes
// one to four parents among the commits made so far (or none: a new root),
// and a commit time from a narrow range, so that equal times are common and
// parents are often newer than their children. Branches b0..b4 and main point
// at random commits; main is HEAD. Returns the number of commits so far.
int grow_random_history(const Repo& repo, std::mt19937& rng, int existing, int count) {
  std::string stream;
  const auto pick = [&](int below) { return std::uniform_int_distribution<int>(1, below)(rng); };
  const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  for (int i = existing + 1; i <= existing + count; ++i) {
    const bool root = i == 1 || chance(3);
    if (root) stream += "reset refs/heads/scratch\n";
    stream += "commit refs/heads/scratch\nmark :" + std::to_string(i) + "\n";
    const long when = 1600000000L + std::uniform_int_distribution<int>(0, 40)(rng) + i / 8;
    stream += "committer C <c@example.com> " + std::to_string(when) + " +0000\n";
    const std::string msg = "c" + std::to_string(i);
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (!root) {
      // Mostly the previous few commits, as real histories do.
      const int first = std::max(1, i - pick(std::min(i - 1, 6)));
      stream += "from :" + std::to_string(first) + "\n";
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
    stream += std::string("reset refs/heads/") + name + "\nfrom :" + std::to_string(pick(total)) + "\n\n";
  }
  // HEAD among the newer commits, so that most of the history is reachable.
  stream += "reset refs/heads/main\nfrom :" + std::to_string(total - pick(std::min(total, 20)) + 1) + "\n\n";
  repo.write(".git/stream", stream);
  // Marks carry over between runs, so later commits can name earlier ones.
  const std::string marks = existing > 0 ? "--import-marks=.git/marks " : "";
  repo.git("fast-import --quiet --force " + marks + "--export-marks=.git/marks < .git/stream");
  return total;
}

git::Repository open_libgit2(const Repo& repo) {
  git::ensure_initialised();
  git_repository* raw = nullptr;
  EXPECT_EQ(git_repository_open(&raw, repo.path().c_str()), 0);
  return git::Repository(raw);
}

// libgit2's own walk of HEAD, the order everything here must reproduce.
std::vector<std::string> libgit2_order(git_repository* repo) {
  git_revwalk* raw = nullptr;
  EXPECT_EQ(git_revwalk_new(&raw, repo), 0);
  git::Revwalk walk(raw);
  EXPECT_EQ(git_revwalk_push_head(walk.get()), 0);
  EXPECT_EQ(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME), 0);
  std::vector<std::string> out;
  git_oid id;
  while (git_revwalk_next(&id, walk.get()) == 0) out.push_back(git::oid_hex(&id));
  return out;
}

std::vector<std::string> graph_order(git_repository* repo, const git::CommitGraph& graph, std::size_t count,
                                     std::uint64_t* reachable = nullptr) {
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
  if (reachable != nullptr && total) *reachable = *total;
  return out;
}

std::string open_repo_text(const Repo& repo, std::uint64_t limit) {
  auto r = handle_request_text("open_repo", R"({"path":")" + repo.path() + R"(","limit":)" + std::to_string(limit) + "}");
  return r ? *r : "error: " + r.error();
}

void remove_graphs(const Repo& repo) {
  fs::remove(repo / ".git/objects/info/commit-graph");
  fs::remove_all(repo / ".git/objects/info/commit-graphs");
}

TEST(HistoryOrder, RandomHistoriesInEveryGraphForm) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    int made = grow_random_history(repo, rng, 0, 350);
    const std::string objects = repo / ".git/objects";

    // What must come out: libgit2's walk and open_repo, with no graph at all.
    auto lg = open_libgit2(repo);
    const std::vector<std::string> expected = libgit2_order(lg.get());
    ASSERT_GT(expected.size(), 40u);
    const std::string without_graph = open_repo_text(repo, 2000);
    const std::string without_graph_short = open_repo_text(repo, 40);

    struct Form {
      const char* name;
      const char* write;
    };
    for (const Form& form : {Form{"generation 1", "-c commitGraph.generationVersion=1 commit-graph write --reachable"},
                             Form{"generation 2", "-c commitGraph.generationVersion=2 commit-graph write --reachable"},
                             Form{"chain of two layers", nullptr}}) {
      SCOPED_TRACE(form.name);
      remove_graphs(repo);
      if (form.write != nullptr) {
        repo.git(form.write);
        ASSERT_TRUE(fs::exists(repo / ".git/objects/info/commit-graph"));
      } else {
        // A layer for part of the history, then one more for the rest.
        repo.git("branch -f layered HEAD~3");
        testing::sh("git rev-parse layered | git commit-graph write --split=no-merge --stdin-commits", repo.path());
        repo.git("commit-graph write --reachable --split=no-merge");
        std::ifstream chain(repo / ".git/objects/info/commit-graphs/commit-graph-chain");
        std::string line;
        int layers = 0;
        while (std::getline(chain, line)) ++layers;
        ASSERT_EQ(layers, 2);
        repo.git("branch -D layered");
      }
      const auto graph = git::CommitGraph::open(objects);
      ASSERT_TRUE(graph.has_value());
      std::uint64_t reachable = 0;
      EXPECT_EQ(graph_order(lg.get(), *graph, SIZE_MAX, &reachable), expected);
      EXPECT_EQ(reachable, expected.size());
      // A shorter list is the start of the same order.
      EXPECT_EQ(graph_order(lg.get(), *graph, 25), std::vector<std::string>(expected.begin(), expected.begin() + 25));
      EXPECT_EQ(open_repo_text(repo, 2000), without_graph);
      EXPECT_EQ(open_repo_text(repo, 40), without_graph_short);
    }

    // A graph older than the newest commits: those are read from their objects.
    remove_graphs(repo);
    repo.git("commit-graph write --reachable");
    made = grow_random_history(repo, rng, made, 60);
    lg = open_libgit2(repo);
    const std::vector<std::string> grown = libgit2_order(lg.get());
    const auto stale = git::CommitGraph::open(objects);
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(graph_order(lg.get(), *stale, SIZE_MAX), grown);
    const std::string with_stale = open_repo_text(repo, 2000);
    remove_graphs(repo);
    EXPECT_EQ(with_stale, open_repo_text(repo, 2000));
  }
}

TEST(HistoryOrder, GraphBuiltFromPacks) {
  for (unsigned seed = 11; seed <= 14; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    int made = grow_random_history(repo, rng, 0, 300);
    const std::string objects = repo / ".git/objects";
    struct Form {
      const char* name;
      const char* command;  // run before the check
      int more;             // commits added (loose) before the command
    };
    for (const Form& form : {Form{"one pack", "repack -adkq", 0},
                             Form{"newer commits loose", nullptr, 40},
                             Form{"two packs", "repack -dq", 30},
                             Form{"repacked from scratch", "repack -adfkq --window=250 --depth=250", 0}}) {
      SCOPED_TRACE(form.name);
      if (form.more > 0 && form.command == nullptr) {
        // Loose commits on top: some merges, some times equal to others.
        testing::sh("export GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=C GIT_COMMITTER_EMAIL=c@x; "
                    "for i in $(seq " + std::to_string(form.more) +
                        "); do p=\"-p main\"; [ $((i % 4)) = 0 ] && p=\"$p -p b$((i % 5))\"; "
                        "c=$(GIT_COMMITTER_DATE=\"@$((1600000100 + i % 7)) +0000\" git commit-tree $p -m l$i "
                        "4b825dc642cb6eb9a060e54bf8d69288fbee4904) && git update-ref refs/heads/main $c; done",
                    repo.path());
      } else if (form.more > 0) {
        made = grow_random_history(repo, rng, made, form.more);
      }
      if (form.command != nullptr) repo.git(form.command);
      auto lg = open_libgit2(repo);
      const std::vector<std::string> expected = libgit2_order(lg.get());
      git_oid head;
      ASSERT_EQ(git_reference_name_to_id(&head, lg.get(), "HEAD"), 0);
      const auto graph = git::graph_from_packs(lg.get(), objects, head, 1);
      ASSERT_TRUE(graph.has_value());
      std::uint64_t reachable = 0;
      EXPECT_EQ(graph_order(lg.get(), *graph, SIZE_MAX, &reachable), expected);
      EXPECT_EQ(reachable, expected.size());
    }
    // A first-parent line shorter than asked for: no graph.
    auto lg = open_libgit2(repo);
    git_oid head;
    ASSERT_EQ(git_reference_name_to_id(&head, lg.get(), "HEAD"), 0);
    EXPECT_FALSE(git::graph_from_packs(lg.get(), objects, head, 100000).has_value());
  }
}

// Raw commit text for the table below.
std::string raw_commit(const std::string& middle, const std::string& committer) {
  return "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + middle + "committer " + committer + "\n\nmessage\n";
}

TEST(HistoryOrder, WalkFactsReadAsLibgit2ReadsThem) {
  const std::string p1 = "parent 1111111111111111111111111111111111111111\n";
  const std::string p2 = "parent 2222222222222222222222222222222222222222\n";
  const std::string author = "author A <a@x> 5 +0000\n";
  struct Case {
    const char* name;
    std::string raw;
    bool accepted;
    std::int64_t time;
    std::size_t parents;
  };
  const std::vector<Case> cases = {
      {"plain", raw_commit(p1 + author, "C <c@x> 1700000000 +0100"), true, 1700000000, 1},
      {"root", raw_commit(author, "C <c@x> 42 -0700"), true, 42, 0},
      {"merge", raw_commit(p1 + p2 + author, "C <c@x> 7 +0000"), true, 7, 2},
      {"two author lines", raw_commit(p1 + author + author, "C <c@x> 8 +0000"), true, 8, 1},
      {"brackets in the name", raw_commit(p1 + author, "C <x> y <c@x> 10 +0000"), true, 10, 1},
      {"leading zeros", raw_commit(p1 + author, "C <c@x> 0011 +0000"), true, 11, 1},
      {"no time zone", raw_commit(p1 + author, "C <c@x> 12"), true, 12, 1},
      {"carriage return", raw_commit(p1 + author, "C <c@x> 13 +0000\r"), true, 13, 1},
      {"headers after the committer",
       "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + p1 + author +
           "committer C <c@x> 14 +0000\nencoding ISO-8859-1\ngpgsig -----BEGIN\n -----END\n\nm\n",
       true, 14, 1},
      // Everything below is left to libgit2.
      {"no author", raw_commit(p1, "C <c@x> 9 +0000"), false, 0, 0},
      {"negative time", raw_commit(p1 + author, "C <c@x> -5 +0000"), false, 0, 0},
      {"no time", raw_commit(p1 + author, "C <c@x>"), false, 0, 0},
      {"time too long", raw_commit(p1 + author, "C <c@x> 1234567890123456789 +0000"), false, 0, 0},
      {"space before the time", raw_commit(p1 + author, "C <c@x>  15 +0000"), false, 0, 0},
      {"upper-case parent", raw_commit("parent ABCDEF1111111111111111111111111111111111\n" + author, "C <c@x> 1 +0000"),
       false, 0, 0},
      {"short parent", raw_commit("parent 1111\n" + author, "C <c@x> 1 +0000"), false, 0, 0},
      {"no committer", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + p1 + author + "\nmessage\n", false, 0, 0},
      {"no e-mail", raw_commit(p1 + author, "C c@x 16 +0000"), false, 0, 0},
      {"no tree", p1 + author + "committer C <c@x> 1 +0000\n", false, 0, 0},
  };
  Repo repo;
  auto lg = open_libgit2(repo);
  git_odb* raw_odb = nullptr;
  ASSERT_EQ(git_repository_odb(&raw_odb, lg.get()), 0);
  const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw_odb, git_odb_free);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t time = -1;
    std::vector<git_oid> parents;
    const bool accepted = git::parse_walk_facts(reinterpret_cast<const unsigned char*>(c.raw.data()), c.raw.size(),
                                                time, parents);
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted) continue;
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(parents.size(), c.parents);
    // And libgit2 reads the same from the same bytes.
    git_oid id;
    ASSERT_EQ(git_odb_write(&id, odb.get(), c.raw.data(), c.raw.size(), GIT_OBJECT_COMMIT), 0);
    git_commit* raw = nullptr;
    ASSERT_EQ(git_commit_lookup(&raw, lg.get(), &id), 0) << git::libgit2_error_text();
    git::Commit commit(raw);
    EXPECT_EQ(git_commit_committer(commit.get())->when.time, time);
    ASSERT_EQ(git_commit_parentcount(commit.get()), parents.size());
    for (unsigned i = 0; i < parents.size(); ++i) {
      EXPECT_TRUE(git_oid_equal(git_commit_parent_id(commit.get(), i), &parents[i]));
    }
  }
}

// Byte offset of a chunk in a graph file.
std::size_t chunk_offset(const std::string& bytes, const char* id) {
  const auto be64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const int chunks = static_cast<unsigned char>(bytes[6]);
  for (int i = 0; i < chunks; ++i) {
    const std::size_t entry = 8 + 12 * static_cast<std::size_t>(i);
    if (bytes.compare(entry, 4, id) == 0) return be64(entry + 4);
  }
  ADD_FAILURE() << "no chunk " << id;
  return 0;
}

void write_graph_bytes(const Repo& repo, const std::string& bytes) {
  const std::string path = repo / ".git/objects/info/commit-graph";
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(HistoryOrder, UntrustworthyGraphsLeaveTheWalkToLibgit2) {
  Repo repo;
  std::mt19937 rng(42);
  // More listed commits than one thread reads alone.
  grow_random_history(repo, rng, 0, 600);
  const std::string expected = open_repo_text(repo, 2000);
  // Generation 2: libgit2's own walk does not read it, so the answer without
  // our use of the graph is the answer without any graph.
  repo.git("-c commitGraph.generationVersion=2 commit-graph write --reachable");
  const std::string good = testing::read_file(repo / ".git/objects/info/commit-graph");
  const std::size_t data = chunk_offset(good, "CDAT");
  git_oid head_id;
  {
    auto lg = open_libgit2(repo);
    ASSERT_EQ(git_reference_name_to_id(&head_id, lg.get(), "HEAD"), 0);
  }
  const std::string ids = good.substr(chunk_offset(good, "OIDL"), data - chunk_offset(good, "OIDL"));
  std::size_t head_pos = 0;
  while (std::memcmp(ids.data() + head_pos * 20, head_id.id, 20) != 0) ++head_pos;
  const std::size_t head_entry = data + head_pos * 36;

  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", good.substr(0, good.size() / 2), false});
  cases.push_back({"wrong signature", "XGPH" + good.substr(4), false});
  std::string future = good;
  future[4] = 2;
  cases.push_back({"unknown version", future, false});
  std::string far_chunk = good;
  for (int i = 5; i < 8; ++i) far_chunk[8 + 4 + i] = '\x7f';  // first chunk's offset past the end
  cases.push_back({"chunk outside the file", far_chunk, false});
  std::string bad_parent = good;
  for (int i = 0; i < 4; ++i) bad_parent[head_entry + 20 + i] = '\x6f';  // first parent far outside
  cases.push_back({"parent outside the graph", bad_parent, true});
  std::string wrong_time = good;
  wrong_time[head_entry + 35] = static_cast<char>(wrong_time[head_entry + 35] ^ 0x55);
  cases.push_back({"commit time that is not the commit's", wrong_time, true});
  // And one read late in the list, by whichever thread takes that run.
  std::string wrong_late_time = good;
  {
    const std::string all = repo.git("rev-list HEAD");
    const std::string oldest = all.substr(all.rfind('\n', all.size() - 2) + 1, 40);
    git_oid oldest_id;
    ASSERT_EQ(git_oid_fromstr(&oldest_id, oldest.c_str()), 0);
    std::size_t pos = 0;
    while (std::memcmp(ids.data() + pos * 20, oldest_id.id, 20) != 0) ++pos;
    wrong_late_time[data + pos * 36 + 35] = static_cast<char>(wrong_late_time[data + pos * 36 + 35] ^ 0x55);
  }
  cases.push_back({"late commit time that is not the commit's", wrong_late_time, true});
  std::string wrong_parent = good;
  // HEAD's first parent replaced by another commit of the graph.
  const auto be32_at = [](const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  const std::uint32_t count = static_cast<std::uint32_t>(ids.size() / 20);
  std::uint32_t other = (be32_at(good, head_entry + 20) + 1) % count;
  if (other == head_pos) other = (other + 1) % count;
  for (int i = 0; i < 4; ++i) wrong_parent[head_entry + 20 + i] = static_cast<char>(other >> (24 - 8 * i));
  cases.push_back({"parent that is not the commit's", wrong_parent, true});

  std::string low_level = good;
  // HEAD's level (the top 30 bits before its time) no higher than its parents'.
  for (int i = 0; i < 3; ++i) low_level[head_entry + 28 + i] = 0;
  low_level[head_entry + 31] = static_cast<char>(low_level[head_entry + 31] & 0x03);
  cases.push_back({"levels out of order", low_level, true});
  std::string no_levels = good;
  for (std::size_t e = data; e < data + count * 36; e += 36) {
    for (int i = 0; i < 3; ++i) no_levels[e + 28 + i] = 0;
    no_levels[e + 31] = static_cast<char>(no_levels[e + 31] & 0x03);
  }
  cases.push_back({"no levels at all", no_levels, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_graph_bytes(repo, c.bytes);
    EXPECT_EQ(git::CommitGraph::open(repo / ".git/objects").has_value(), c.opens);
    EXPECT_EQ(open_repo_text(repo, 2000), expected);
  }

  // Switched off in the configuration: not read.
  write_graph_bytes(repo, wrong_time);
  repo.git("config core.commitGraph false");
  EXPECT_EQ(open_repo_text(repo, 2000), expected);
}

// A graph holding exactly HEAD's history (one branch, or every branch
// merged) is counted without visiting it level by level; the links must still
// all be sound.
TEST(HistoryOrder, GraphOfHeadsHistoryAlone) {
  Repo repo;
  std::mt19937 rng(99);
  grow_random_history(repo, rng, 0, 400);
  for (const char* name : {"b0", "b1", "b2", "b3", "b4", "scratch"}) repo.git(std::string("branch -D -q ") + name);
  const std::string expected = open_repo_text(repo, 2000);
  const std::string count = repo.git("rev-list --count HEAD");
  EXPECT_NE(expected.find("\"total_walked\":" + count.substr(0, count.find('\n'))), std::string::npos) << expected;
  const std::string expected_short = open_repo_text(repo, 40);

  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(std::string("generation version ") + version);
    remove_graphs(repo);
    repo.git(std::string("-c commitGraph.generationVersion=") + version + " commit-graph write --reachable");
    EXPECT_EQ(open_repo_text(repo, 2000), expected);
    EXPECT_EQ(open_repo_text(repo, 40), expected_short);
  }

  // Commits made after the graph was written: the graph's own tip is reached
  // from them, so the whole graph still counts.
  remove_graphs(repo);
  repo.git("-c commitGraph.generationVersion=1 commit-graph write --reachable");
  repo.write("new", "1");
  repo.commit_all("after the graph", 1700000000);
  repo.write("new", "2");
  repo.commit_all("after the graph again", 1700000001);
  const std::string with_graph = open_repo_text(repo, 2000);
  remove_graphs(repo);
  EXPECT_EQ(with_graph, open_repo_text(repo, 2000));
}

// Levels the listing never checks: P (root, time 200), X and Y on it (times
// 300 and 150), M merging them. libgit2 lists M, X, Y: P waits for both its
// children although it is newer than Y. A graph that puts Y on P's level
// would let P out before Y; only the count's check of every link sees it
// when the listing stops early.
TEST(HistoryOrder, LevelsOutOfOrderBelowTheListing) {
  Repo repo;
  const auto commit = [](const char* mark, long when, const std::string& links) {
    return std::string("commit refs/heads/main\nmark :") + mark + "\ncommitter C <c@x> " + std::to_string(when) +
           " +0000\ndata 1\n" + mark + "\n" + links + "\n";
  };
  repo.write(".git/stream", commit("1", 200, "") + "reset refs/heads/main\nfrom :1\n\n" + commit("2", 300, "") +
                                "reset refs/heads/main\nfrom :1\n\n" + commit("3", 150, "") +
                                commit("4", 400, "from :2\nmerge :3\n"));
  repo.git("fast-import --quiet --force < .git/stream");
  const std::string expected = open_repo_text(repo, 3);
  repo.git("-c commitGraph.generationVersion=1 commit-graph write --reachable");
  EXPECT_EQ(open_repo_text(repo, 3), expected);

  const std::string good = testing::read_file(repo / ".git/objects/info/commit-graph");
  const std::size_t data = chunk_offset(good, "CDAT");
  const std::string ids = good.substr(chunk_offset(good, "OIDL"), data - chunk_offset(good, "OIDL"));
  const std::string y = repo.git("rev-parse main^2");
  git_oid id;
  ASSERT_EQ(git_oid_fromstr(&id, y.c_str()), 0);
  std::size_t pos = 0;
  while (pos * 20 < ids.size() && std::memcmp(ids.data() + pos * 20, id.id, 20) != 0) ++pos;
  ASSERT_LT(pos * 20, ids.size());
  std::string bad = good;
  const std::size_t entry = data + pos * 36;
  ASSERT_EQ(static_cast<unsigned char>(bad[entry + 31]) >> 2, 2);  // Y's level
  bad[entry + 31] = static_cast<char>((1 << 2) | (bad[entry + 31] & 0x03));
  write_graph_bytes(repo, bad);
  EXPECT_EQ(open_repo_text(repo, 3), expected);
}

TEST(HistoryOrder, UnreadableListedCommitGivesTheWalksAnswer) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("one", 1000);
  repo.write("a", "2");
  repo.commit_all("two", 2000);
  repo.git("-c commitGraph.generationVersion=2 commit-graph write --reachable");
  // The graph still names the commit whose object is gone.
  fs::remove(repo / (".git/objects/" + first.substr(0, 2) + "/" + first.substr(2)));
  const std::string with_graph = open_repo_text(repo, 2000);
  remove_graphs(repo);
  EXPECT_EQ(with_graph, open_repo_text(repo, 2000));
  EXPECT_NE(with_graph.find(first), std::string::npos) << with_graph;
}

}  // namespace
}  // namespace vostrel
