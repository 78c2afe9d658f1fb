#include "core/commands/history.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "core/commands/history_read.hpp"
#include "core/git/history_order.hpp"
#include "core/git/libgit2.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

std::optional<std::string> head_shorthand(const git::Reference& head) {
  return strict_utf8(git_reference_shorthand(head.get()));
}

std::vector<BranchInfo> local_branches(git_repository* repo) {
  std::vector<BranchInfo> out;
  git::for_each_branch(repo, GIT_BRANCH_LOCAL, [&](git::BranchEntry&& b) {
    out.push_back(BranchInfo{std::move(b.name), b.is_head, std::move(b.target)});
  });
  return out;
}

// The history from the commit-graph: the same list, in the same order, as the
// libgit2 walk below, without reading 200,000 commit objects to sort them.
// Every commit listed is then read whole, and the graph's facts about it must
// match what it holds; anything unexpected (no graph, a shallow repository, a
// commit that cannot be read, a stale or wrong graph) leaves the work to the
// libgit2 walk, so the answers never depend on which way was taken.
bool history_from_commit_graph(git_repository* repo, std::uint64_t keep, RepoInfo& info) {
  const auto source = history_graph(repo);
  if (!source) return false;
  const auto history = git::GraphHistory::start(repo, source->graph, source->head);
  if (!history) return false;
  const auto order = history->first(static_cast<std::size_t>(keep));
  if (!order) return false;
  auto commits = checked_rows(repo, source->objects_dir, *order);
  if (!commits) return false;
  const auto reachable = history->reachable();
  if (!reachable) return false;
  info.commits = std::move(*commits);
  // As the walk below counts: up to the ceiling, truncated when anything
  // was left out of the list or the count.
  info.total_walked = std::min(*reachable, kWalkCeiling);
  info.truncated = *reachable > keep || *reachable > kWalkCeiling;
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
  const auto head = git::head_reference(repo);
  if (head && *head) info.head_ref = head_shorthand(**head);
  info.branches = local_branches(repo);
  if (!head || !*head) return info;  // unborn or broken HEAD: nothing to walk
  if (history_from_commit_graph(repo, keep, info)) return info;

  auto walked = walk_head(repo, kWalkCeiling);
  if (!walked) return fail(std::move(walked.error()));
  info.commits.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(keep, walked->ids.size())));
  // The limit counts listed commits: one that cannot be looked up is counted
  // in total_walked but takes no place in the list.
  for (const git_oid& id : walked->ids) {
    if (info.commits.size() == keep) {
      info.truncated = true;
      break;
    }
    if (auto commit = git::make<git::Commit>(git_commit_lookup, repo, &id)) {
      info.commits.push_back(commit_info(&id, commit->get()));
    }
  }
  if (walked->more) info.truncated = true;
  info.total_walked = walked->ids.size();
  return info;
}

void write_json(JsonWriter& w, const BranchInfo& b) {
  w.begin_object();
  w.field("name", b.name);
  w.field("is_head", b.is_head);
  w.field("target", b.target);
  w.end_object();
}

void write_commit_fields(JsonWriter& w, const CommitInfo& c) {
  w.field("author", c.author);
  w.field("email", c.email);
  w.field("time", c.time);
  w.field("summary", c.summary);
  w.field("parents", c.parents);
}

void write_json(JsonWriter& w, const CommitInfo& c) {
  w.begin_object();
  w.field("id", c.id);
  w.field("short_id", c.short_id);
  write_commit_fields(w, c);
  w.end_object();
}

namespace {

constexpr std::size_t kWriteApartFrom = 1000;

}  // namespace

void write_json(JsonWriter& w, const std::vector<CommitInfo>& commits) {
  w.begin_array();
  // Thousands of records: the second half is written on another thread
  // meanwhile, into a text of its own.
  const std::size_t n = commits.size();
  const std::size_t half = n >= kWriteApartFrom ? n / 2 : n;
  std::string rest;
  std::exception_ptr failed;
  {
    std::jthread helper;
    if (half < n) {
      helper = std::jthread([&] {
        try {
          JsonWriter items((n - half) * 320);
          items.begin_array();
          for (std::size_t i = half; i < n; ++i) write_json(items, commits[i]);
          items.end_array();
          rest = items.take();
        } catch (...) {
          failed = std::current_exception();
        }
      });
    }
    for (std::size_t i = 0; i < half; ++i) write_json(w, commits[i]);
  }
  if (failed) std::rethrow_exception(failed);
  w.items_of(rest);
  w.end_array();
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
  write_json(w, r.commits);
  w.field("total_walked", r.total_walked);
  w.field("truncated", r.truncated);
  w.end_object();
}

}  // namespace vostrel
