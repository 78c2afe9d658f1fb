/*
 * Reads the commits of HEAD's history into rows and checks them against the order a graph gave.
 * history_graph uses git's commit-graph file, or builds a graph from the packs, unless the
 * repository is shallow or HEAD cannot be read. checked_rows fills rows in three steps: first from
 * bytes the caller already holds, then from the packs on up to two threads, then through libgit2.
 * Each commit, however it was read, must match the committer time and parents the order recorded
 * for it, or the whole answer is nullopt. walk_head is libgit2's own walk, for where no graph
 * answers.
 */
#include "core/commands/history_read.hpp"

#include <algorithm>
#include <atomic>

#include "core/git/commit_parse.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/pack_file.hpp"
#include "core/git/pack_scan.hpp"
#include "core/text.hpp"
#include "core/two_threads.hpp"

namespace vostrel {
namespace {

using git::oid_hex;

// short_id is the first 10 hex digits of the full id. An author or summary that is not valid UTF-8
// becomes kUnknownName or kNoMessage, and such an email becomes empty, so a row never carries
// invalid text.
CommitInfo commit_info(const git_oid* id, std::string_view author, std::string_view email, std::int64_t time,
                       std::optional<std::string> summary) {
  CommitInfo c;
  c.id = oid_hex(id);
  c.short_id = c.id.substr(0, 10);
  c.author = strict_utf8(author).value_or(std::string(kUnknownName));
  c.email = strict_utf8(email).value_or(std::string());
  c.time = time;
  c.summary = std::move(summary).value_or(std::string(kNoMessage));
  return c;
}

CommitInfo commit_info(const git_oid* id, const git::CommitFields& f) {
  CommitInfo c = commit_info(id, f.author_name, f.author_email, f.author_time, strict_utf8(f.summary));
  c.parents.reserve(f.parents.size());
  for (const git_oid& p : f.parents) c.parents.push_back(oid_hex(&p));
  return c;
}

// Reads core.commitGraph from a snapshot of the config. A config that cannot be opened answers
// false, while a key that is missing or unreadable counts as on.
bool uses_commit_graph(git_repository* repo) {
  auto config = git::make<git::Config>(git_repository_config_snapshot, repo);
  if (!config) return false;
  int enabled = 1;
  if (!git::succeeded(git_config_get_bool(&enabled, config->get(), "core.commitGraph"))) enabled = 1;  // git's default
  return enabled != 0;
}

// The facts the order records for its i-th commit are its committer time and its parents in order.
// parent_begin has one more entry than ids, so commit i's parents run from
// parent_ids[parent_begin[i]] up to parent_ids[parent_begin[i + 1]]. For example, begins {0, 2, 3}
// give commit 0 two parents and commit 1 one.
bool same_facts(git_commit* commit, const git::OrderedHistory& order, std::size_t i) {
  if (git_commit_committer(commit)->when.time != order.times[i]) return false;
  const std::uint32_t begin = order.parent_begin[i];
  const unsigned n = git_commit_parentcount(commit);
  if (n != order.parent_begin[i + 1] - begin) return false;
  for (unsigned p = 0; p < n; ++p) {
    if (git_oid_equal(git_commit_parent_id(commit, p), &order.parent_ids[begin + p]) == 0) return false;
  }
  return true;
}

bool same_facts(const git::CommitFields& f, const git::OrderedHistory& order, std::size_t i) {
  const std::uint32_t begin = order.parent_begin[i];
  return f.committer_time == order.times[i] && f.parents.size() == order.parent_begin[i + 1] - begin &&
         std::equal(f.parents.begin(), f.parents.end(), order.parent_ids.begin() + begin,
                    [](const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; });
}

// The rows of the listed commits that the packs hold whole and in the usual
// form, read on two threads (the per-commit cost is inflating and parsing,
// and no libgit2 object is touched); the other rows stay empty for libgit2.
// The packs are first read in the order they store commits, which finds the
// newest of a history without an index lookup each; what that misses is
// looked up. False when a commit does not hold what the graph says of it.
bool packed_rows(const std::string& objects_dir, const git::OrderedHistory& order,
                 std::vector<std::optional<CommitInfo>>& rows) {
  // Packs that cannot be opened, or no packs at all, leave every row to libgit2 instead of
  // failing.
  const auto packs = git::open_packs(objects_dir, true);
  if (!packs || packs->empty()) return true;
  const std::size_t n = order.ids.size();
  std::atomic<bool> wrong{false};
  // A commit whose bytes do not parse stays empty for libgit2. Only a parsed commit that
  // contradicts the order sets `wrong`, which stops both workers at their next segment or batch.
  const auto take = [&](std::size_t i, const unsigned char* bytes, std::size_t size, git::CommitFields& fields) {
    if (!git::parse_commit_fields(bytes, size, fields)) return;
    if (!same_facts(fields, order, i)) {
      wrong = true;
      return;
    }
    rows[i] = commit_info(&order.ids[i], fields);
  };
  constexpr std::size_t kRun = 256;

  git::CommitScan scan(*packs, order.ids.data(), n);
  std::atomic<std::size_t> next_segment{0};
  // Each worker claims the next unclaimed segment from the shared counter and keeps its own 64 KiB
  // reader and its own fields.
  const auto scan_work = [&](std::size_t) {
    git::PackReader reader(std::uint64_t(64) << 10);
    git::CommitFields fields;
    for (;;) {
      const std::size_t k = next_segment.fetch_add(1);
      if (k >= scan.segments() || wrong) return;
      scan.scan(k, reader, [&](std::size_t i, const unsigned char* bytes, std::size_t size) {
        take(i, bytes, size, fields);
      });
    }
  };
  // At most 256 commits, or a single segment, are scanned on this thread alone. When
  // on_two_threads answers false, so does this function, and checked_rows then answers nullopt.
  if (n <= kRun || scan.segments() < 2) {
    scan_work(0);
  } else if (!on_two_threads(scan_work)) {
    return false;
  }
  if (wrong) return false;

  // The commits the scan did not meet are gathered with their places, so each batched lookup can
  // write its row back at the right index.
  std::vector<std::size_t> missed;
  std::vector<git_oid> missed_ids;
  for (std::size_t i = 0; i < n; ++i) {
    if (scan.met(i)) continue;
    missed.push_back(i);
    missed_ids.push_back(order.ids[i]);
  }
  std::atomic<std::size_t> next{0};
  const auto lookup_work = [&](std::size_t) {
    git::CommitFields fields;
    for (;;) {
      // Workers claim batches of 256 missed ids. An empty string from read_packed_commits leaves
      // that commit for libgit2.
      const std::size_t from = next.fetch_add(kRun);
      if (from >= missed.size() || wrong) return;
      const std::size_t to = std::min(missed.size(), from + kRun);
      const auto raw = git::read_packed_commits(*packs, &missed_ids[from], to - from);
      for (std::size_t j = from; j < to; ++j) {
        const std::string& bytes = raw[j - from];
        if (!bytes.empty()) take(missed[j], reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), fields);
      }
    }
  };
  if (missed.size() <= kRun) {
    lookup_work(0);
  } else if (!on_two_threads(lookup_work)) {
    return false;
  }
  return !wrong;
}

}  // namespace

CommitInfo commit_info(const git_oid* id, git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  CommitInfo c = commit_info(id, author->name, author->email, author->when.time, strict_utf8(git_commit_summary(commit)));
  const unsigned n = git_commit_parentcount(commit);
  c.parents.reserve(n);
  for (unsigned i = 0; i < n; ++i) c.parents.push_back(oid_hex(git_commit_parent_id(commit, i)));
  return c;
}

std::optional<git::CommitGraph> commit_graph_file(git_repository* repo) {
  const int shallow = git_repository_is_shallow(repo);
  // A shallow check that fails counts as shallow. A graph is offered only where git itself would
  // read one.
  if (!git::succeeded(shallow) || shallow != 0 || !uses_commit_graph(repo)) return std::nullopt;
  git::Buf objects;
  if (!git::succeeded(git_repository_item_path(objects.out(), repo, GIT_REPOSITORY_ITEM_OBJECTS))) return std::nullopt;
  return git::CommitGraph::open(objects.str());
}

std::optional<HistoryGraph> history_graph(git_repository* repo) {
  // A check that fails counts as shallow.
  const int shallow = git_repository_is_shallow(repo);
  if (!git::succeeded(shallow) || shallow != 0) return std::nullopt;
  git::Buf objects;
  if (!git::succeeded(git_repository_item_path(objects.out(), repo, GIT_REPOSITORY_ITEM_OBJECTS))) return std::nullopt;
  std::string objects_dir = objects.str();
  git_oid head;
  // An unborn or unreadable HEAD gives no graph. Without git's file, or with it switched off, a
  // graph is built from the packs for HEAD; nullopt from either leaves the answer to libgit2's
  // walk.
  if (!git::succeeded(git_reference_name_to_id(&head, repo, "HEAD"))) return std::nullopt;
  auto graph = uses_commit_graph(repo) ? git::CommitGraph::open(objects_dir) : std::nullopt;
  if (!graph) graph = git::graph_from_packs(repo, objects_dir, head);
  if (!graph) return std::nullopt;
  return HistoryGraph{std::move(objects_dir), head, std::move(*graph)};
}

std::optional<std::vector<CommitInfo>> checked_rows(git_repository* repo, const std::string& objects_dir,
                                                    const git::OrderedHistory& order,
                                                    const std::vector<std::string>* held) {
  const std::size_t n = order.ids.size();
  std::vector<std::optional<CommitInfo>> rows(n);
  // all_held stays true only when `held` was given and every entry parsed, and then the packs are
  // never opened. An empty or unparsable held entry only leaves its row for later steps, but a
  // held commit that contradicts the order fails at once.
  bool all_held = held != nullptr;
  git::CommitFields fields;
  for (std::size_t i = 0; held != nullptr && i < n; ++i) {
    const std::string& bytes = (*held)[i];
    if (bytes.empty() ||
        !git::parse_commit_fields(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), fields)) {
      all_held = false;
      continue;
    }
    if (!same_facts(fields, order, i)) return std::nullopt;
    rows[i] = commit_info(&order.ids[i], fields);
  }
  if (!all_held && !packed_rows(objects_dir, order, rows)) return std::nullopt;
  std::vector<CommitInfo> commits;
  commits.reserve(n);
  // Rows still empty are read through libgit2 and checked against the same facts. A commit that
  // cannot be looked up also answers nullopt.
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i]) {
      commits.push_back(std::move(*rows[i]));
      continue;
    }
    auto commit = git::make<git::Commit>(git_commit_lookup, repo, &order.ids[i]);
    if (!commit || !same_facts(commit->get(), order, i)) return std::nullopt;
    commits.push_back(commit_info(&order.ids[i], commit->get()));
  }
  return commits;
}

Result<WalkedIds> walk_head(git_repository* repo, std::size_t most) {
  auto walk = git::make<git::Revwalk>(git_revwalk_new, repo);
  if (!walk) return fail(std::move(walk.error()));
  if (git_revwalk_push_head(walk->get()) < 0) return git::libgit2_failure();
  if (git_revwalk_sorting(walk->get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) < 0) return git::libgit2_failure();

  WalkedIds out;
  // A walk step that fails is skipped. A walk that cannot advance at all (a
  // commit object missing from the history) fails at every step, or fails once
  // and then reports its end; either way what it would list is not the
  // history, so the walk fails with the text of that failure instead of
  // asking forever or answering with a silently short list.
  std::optional<std::string> pending_failure;
  git_oid id;
  for (;;) {
    const int rc = git_revwalk_next(&id, walk->get());
    if (rc == GIT_ITEROVER) {
      if (pending_failure) return fail(std::move(*pending_failure));
      break;
    }
    if (rc < 0) {
      if (pending_failure) return fail(std::move(*pending_failure));
      pending_failure = git::libgit2_error_text();
      continue;
    }
    // A success clears a recorded failure, so a single failing step is skipped. Two failing steps
    // in a row, or a failure followed by the end, fail with the first failure's text.
    pending_failure.reset();
    // The id after the first `most` is read but not kept; it only sets `more`. With most = 2 and a
    // history of three, ids holds two and more is true. With a history of exactly two, the walk
    // ends and more stays false. With most = 0, ids stays empty and more is true whenever there is
    // any commit.
    if (out.ids.size() == most) {
      out.more = true;
      break;
    }
    out.ids.push_back(id);
  }
  return out;
}

}  // namespace vostrel
