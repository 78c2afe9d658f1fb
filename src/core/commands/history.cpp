#include "core/commands/history.hpp"

#include <algorithm>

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
