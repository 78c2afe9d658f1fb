#include "core/commands/history.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/git/commit_graph.hpp"
#include "core/git/history_order.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/text.hpp"

namespace vostrel {
namespace {

using git::oid_hex;

std::optional<std::string> head_shorthand(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git::Reference head(raw);
  return strict_utf8(git_reference_shorthand(head.get()));
}

std::vector<BranchInfo> local_branches(git_repository* repo) {
  std::vector<BranchInfo> out;
  git::for_each_branch(repo, GIT_BRANCH_LOCAL, [&](git::BranchEntry&& b) {
    out.push_back(BranchInfo{std::move(b.name), b.is_head, std::move(b.target)});
  });
  return out;
}

CommitInfo commit_info(const git_oid* id, git_commit* commit) {
  CommitInfo c;
  c.id = oid_hex(id);
  c.short_id = c.id.substr(0, 10);
  const git_signature* author = git_commit_author(commit);
  c.author = strict_utf8(author->name).value_or(std::string(kUnknownName));
  c.email = strict_utf8(author->email).value_or(std::string());
  c.time = author->when.time;
  c.summary = strict_utf8(git_commit_summary(commit)).value_or(std::string(kNoMessage));
  const unsigned n = git_commit_parentcount(commit);
  c.parents.reserve(n);
  for (unsigned i = 0; i < n; ++i) c.parents.push_back(oid_hex(git_commit_parent_id(commit, i)));
  return c;
}

bool uses_commit_graph(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return false;
  }
  git::Config config(raw);
  int enabled = 1;
  if (git_config_get_bool(&enabled, config.get(), "core.commitGraph") < 0) {
    git_error_clear();
    enabled = 1;  // git's default
  }
  return enabled != 0;
}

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

// Reads commits on a second thread, through a repository handle of its own,
// while the calling thread counts and sorts the history. The helper reads a
// guess of the list front to back; the calling thread then goes through the
// real list from the back, reading whatever the helper has not claimed, so
// the two meet in the middle and no commit is read twice.
class CommitPrefetch {
 public:
  CommitPrefetch(git_repository* repo, std::vector<git_oid> guess)
      : guess_(std::move(guess)), slots_(std::make_unique<Slot[]>(guess_.size())) {
    index_.reserve(guess_.size());
    for (std::size_t i = 0; i < guess_.size(); ++i) index_.emplace(guess_[i], i);
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, git_repository_path(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      git_error_clear();
      return;  // everything is then read by the calling thread
    }
    own_repo_.reset(raw);
    worker_ = std::thread([this] { run(); });
  }

  CommitPrefetch(const CommitPrefetch&) = delete;
  CommitPrefetch& operator=(const CommitPrefetch&) = delete;
  ~CommitPrefetch() { finish(); }

  // The commits of `ids`, read on either thread; nullptr where one cannot be
  // read. They live as long as this object.
  std::vector<git_commit*> read(git_repository* repo, const std::vector<git_oid>& ids) {
    std::vector<git_commit*> out(ids.size(), nullptr);
    std::vector<git::Commit> own(ids.size());
    std::vector<Slot*> from_slot(ids.size(), nullptr);
    for (std::size_t i = ids.size(); i-- > 0;) {
      const auto it = index_.find(ids[i]);
      if (it == index_.end()) {
        own[i] = lookup(repo, ids[i]);
        continue;
      }
      Slot& slot = slots_[it->second];
      from_slot[i] = &slot;
      if (claim(slot)) {
        slot.commit = lookup(repo, ids[i]);
        slot.state.store(kDone, std::memory_order_release);
      }
    }
    finish();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out[i] = from_slot[i] != nullptr ? from_slot[i]->commit.get() : own[i].get();
    }
    for (auto& c : own) {
      if (c) kept_.push_back(std::move(c));
    }
    return out;
  }

 private:
  static constexpr std::uint8_t kFree = 0, kClaimed = 1, kDone = 2;
  struct Slot {
    std::atomic<std::uint8_t> state{kFree};
    git::Commit commit;
  };

  static bool claim(Slot& slot) {
    std::uint8_t expected = kFree;
    return slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
  }

  static git::Commit lookup(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) < 0) {
      git_error_clear();
      return nullptr;
    }
    return git::Commit(raw);
  }

  void run() noexcept {
    for (std::size_t i = 0; i < guess_.size() && !stop_.load(std::memory_order_relaxed); ++i) {
      Slot& slot = slots_[i];
      if (!claim(slot)) continue;
      slot.commit = lookup(own_repo_.get(), guess_[i]);
      slot.state.store(kDone, std::memory_order_release);
    }
  }

  void finish() {
    stop_.store(true, std::memory_order_relaxed);
    if (worker_.joinable()) worker_.join();
  }

  git::Repository own_repo_;  // first: closed only after every commit read through it
  std::vector<git_oid> guess_;
  std::unique_ptr<Slot[]> slots_;
  std::unordered_map<git_oid, std::size_t, git::OidHash, git::OidEqual> index_;
  std::vector<git::Commit> kept_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
};

// Below this many commits to list, a second thread costs more than it saves.
constexpr std::size_t kPrefetchMinimum = 256;

// The history from the commit-graph: the same list, in the same order, as the
// libgit2 walk below, without reading 200,000 commit objects to sort them.
// Every commit listed is then read whole, and the graph's facts about it must
// match what it holds; anything unexpected (no graph, a shallow repository, a
// commit that cannot be read, a stale or wrong graph) leaves the work to the
// libgit2 walk, so the answers never depend on which way was taken.
bool history_from_commit_graph(git_repository* repo, std::uint64_t keep, RepoInfo& info) {
  if (git_repository_is_shallow(repo) != 0 || !uses_commit_graph(repo)) {
    git_error_clear();
    return false;
  }
  git_buf objects = GIT_BUF_INIT;
  if (git_repository_item_path(&objects, repo, GIT_REPOSITORY_ITEM_OBJECTS) < 0) {
    git_error_clear();
    return false;
  }
  const std::string objects_dir(objects.ptr, objects.size);
  git_buf_dispose(&objects);
  const auto graph = git::CommitGraph::open(objects_dir);
  if (!graph) return false;
  git_oid head;
  if (git_reference_name_to_id(&head, repo, "HEAD") < 0) {
    git_error_clear();
    return false;
  }

  std::optional<CommitPrefetch> prefetch;
  std::vector<git_oid> guess = git::newest_first(*graph, head, static_cast<std::size_t>(keep));
  if (guess.size() >= kPrefetchMinimum) prefetch.emplace(repo, std::move(guess));

  const auto order = git::graph_topological_order(repo, *graph, head, static_cast<std::size_t>(keep));
  if (!order) return false;

  std::vector<git::Commit> read_here;
  std::vector<git_commit*> commits_read;
  if (prefetch) {
    commits_read = prefetch->read(repo, order->ids);
  } else {
    for (const git_oid& id : order->ids) {
      git_commit* raw = nullptr;
      if (git_commit_lookup(&raw, repo, &id) < 0) git_error_clear();
      read_here.emplace_back(raw);
      commits_read.push_back(raw);
    }
  }

  std::vector<CommitInfo> commits;
  commits.reserve(commits_read.size());
  for (std::size_t i = 0; i < commits_read.size(); ++i) {
    git_commit* commit = commits_read[i];
    if (commit == nullptr || !same_facts(commit, *order, i)) return false;
    commits.push_back(commit_info(&order->ids[i], commit));
  }
  info.commits = std::move(commits);
  // As the walk below counts: up to the ceiling, truncated when anything
  // was left out of the list or the count.
  info.total_walked = std::min(order->reachable, kWalkCeiling);
  info.truncated = order->reachable > keep || order->reachable > kWalkCeiling;
  return true;
}

}  // namespace

std::uint64_t effective_history_limit(std::optional<std::uint64_t> limit) noexcept {
  return limit ? std::min(*limit, kMaxHistoryLimit) : kDefaultHistoryLimit;
}

Result<RepoInfo> open_repo(const std::string& path, std::optional<std::uint64_t> limit) {
  const std::uint64_t keep = effective_history_limit(limit);
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  const git::UnverifiedReads unverified;

  RepoInfo info;
  const char* root = git_repository_workdir(repo);
  info.root = lossy_utf8(root != nullptr ? root : git_repository_path(repo));
  info.head_ref = head_shorthand(repo);
  info.branches = local_branches(repo);

  {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) < 0) {
      git_error_clear();
      return info;  // unborn or broken HEAD: nothing to walk
    }
    git_reference_free(raw);
  }
  if (history_from_commit_graph(repo, keep, info)) return info;

  git_revwalk* raw_walk = nullptr;
  if (git_revwalk_new(&raw_walk, repo) < 0) return git::libgit2_failure();
  git::Revwalk walk(raw_walk);
  if (git_revwalk_push_head(walk.get()) < 0) return git::libgit2_failure();
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) < 0) {
    return git::libgit2_failure();
  }

  info.commits.reserve(static_cast<std::size_t>(keep));
  std::uint64_t walked = 0;
  // A walk step that fails is skipped. A walk that cannot advance at all (a
  // commit object missing from the history) fails at every step, or fails once
  // and then reports its end; either way what it would list is not the
  // history, so the command fails with the text of that failure instead of
  // asking forever or answering with a silently empty list.
  std::optional<std::string> pending_failure;
  git_oid id;
  for (;;) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) {
      if (pending_failure) return fail(std::move(*pending_failure));
      break;
    }
    if (rc < 0) {
      if (pending_failure) return fail(std::move(*pending_failure));
      pending_failure = git::libgit2_error_text();
      continue;
    }
    pending_failure.reset();
    if (walked == kWalkCeiling) {
      info.truncated = true;
      break;
    }
    if (info.commits.size() == keep) {
      info.truncated = true;
      ++walked;
      continue;
    }
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo, &id) < 0) {
      git_error_clear();
      ++walked;
      continue;
    }
    git::Commit commit(raw_commit);
    info.commits.push_back(commit_info(&id, commit.get()));
    ++walked;
  }
  info.total_walked = walked;
  return info;
}

void write_json(JsonWriter& w, const BranchInfo& b) {
  w.begin_object();
  w.field("name", b.name);
  w.field("is_head", b.is_head);
  w.field("target", b.target);
  w.end_object();
}

void write_json(JsonWriter& w, const CommitInfo& c) {
  w.begin_object();
  w.field("id", c.id);
  w.field("short_id", c.short_id);
  w.field("author", c.author);
  w.field("email", c.email);
  w.field("time", c.time);
  w.field("summary", c.summary);
  w.field("parents", c.parents);
  w.end_object();
}

void write_json(JsonWriter& w, const RepoInfo& r) {
  w.begin_object();
  w.field("root", r.root);
  w.field("head_ref", r.head_ref);
  w.key("branches");
  w.begin_array();
  for (const auto& b : r.branches) write_json(w, b);
  w.end_array();
  w.key("commits");
  w.begin_array();
  for (const auto& c : r.commits) write_json(w, c);
  w.end_array();
  w.field("total_walked", r.total_walked);
  w.field("truncated", r.truncated);
  w.end_object();
}

}  // namespace vostrel
