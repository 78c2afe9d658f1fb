#include "core/commands/status.hpp"

#include <exception>
#include <optional>

#include "core/git/status_bits.hpp"
#include "core/git/libgit2.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

// Sorts one status entry into the lists. The order of the tests decides the
// single state a side reports when libgit2 sets several bits.
void classify(unsigned int bits, const std::string& path, WorkingStatus& out) {
  if ((bits & GIT_STATUS_CONFLICTED) != 0) {
    out.conflicted.push_back({path, "conflicted"});
    return;
  }

  if ((bits & GIT_STATUS_WT_NEW) != 0) {
    out.untracked.push_back({path, "new"});
  } else if ((bits & GIT_STATUS_WT_DELETED) != 0) {
    out.unstaged.push_back({path, "deleted"});
  } else if ((bits & GIT_STATUS_WT_TYPECHANGE) != 0) {
    out.unstaged.push_back({path, "typechange"});
  } else if ((bits & GIT_STATUS_WT_RENAMED) != 0) {
    out.unstaged.push_back({path, "renamed"});
  } else if ((bits & GIT_STATUS_WT_MODIFIED) != 0) {
    out.unstaged.push_back({path, "modified"});
  }

  if ((bits & GIT_STATUS_INDEX_NEW) != 0) {
    out.staged.push_back({path, "new"});
  } else if ((bits & GIT_STATUS_INDEX_DELETED) != 0) {
    out.staged.push_back({path, "deleted"});
  } else if ((bits & GIT_STATUS_INDEX_TYPECHANGE) != 0) {
    out.staged.push_back({path, "typechange"});
  } else if ((bits & GIT_STATUS_INDEX_RENAMED) != 0) {
    out.staged.push_back({path, "renamed"});
  } else if ((bits & GIT_STATUS_INDEX_MODIFIED) != 0) {
    out.staged.push_back({path, "modified"});
  }
}

void write_entries(JsonWriter& w, const std::vector<StatusEntry>& entries) {
  w.begin_array();
  for (const StatusEntry& e : entries) write_json(w, e);
  w.end_array();
}

WorkingStatus status_of(const std::vector<git::StatusBits>& bits, git_repository* repo) {
  WorkingStatus status;
  for (const git::StatusBits& e : bits) {
    // A path the page could not show or send back is left out.
    if (e.path.empty() || !is_valid_utf8(e.path)) continue;
    classify(e.status, e.path, status);
  }
  status.clean = status.staged.empty() && status.unstaged.empty() && status.untracked.empty() &&
                 status.conflicted.empty();
  status.operation = operation_in_progress(repo);
  return status;
}

}  // namespace

Result<WorkingStatus> read_working_status(git_repository* repo) {
  // libgit2 takes a HEAD whose object is missing for an unborn one and would
  // list every tracked file as newly staged; that HEAD is an error instead.
  // An unborn or unreadable HEAD is left to the status list below.
  if (auto head = git::head_reference(repo); head && *head) {
    if (auto tree = git::make<git::Object>(git_reference_peel, (*head)->get(), GIT_OBJECT_TREE); !tree) {
      return fail(std::move(tree.error()));
    }
  }

  // The split reading gives the status list's answer faster where it can;
  // anywhere it declines, the status list itself answers.
  std::optional<std::vector<git::StatusBits>> bits;
  try {
    bits = git::split_status_bits(repo);
  } catch (const std::exception&) {
    bits.reset();
  }
  if (!bits) {
    auto plain = git::plain_status_bits(repo);
    if (!plain) return fail(std::move(plain.error()));
    bits = std::move(*plain);
  }

  return status_of(*bits, repo);
}

Result<WorkingStatus> read_path_status(git_repository* repo, const std::string& file_path) {
  auto bits = git::plain_status_bits(repo, &file_path);
  if (!bits) return fail(std::move(bits.error()));
  return status_of(*bits, repo);
}

std::optional<std::string> operation_in_progress(git_repository* repo) {
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE: return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-pick";
    case GIT_REPOSITORY_STATE_BISECT: return "bisect";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "rebase";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return "am";
    default: return std::nullopt;
  }
}

Result<WorkingStatus> repo_status(const std::string& path) {
  auto repo = git::open_work_tree_repository(path);
  if (!repo) return fail(std::move(repo.error()));
  return read_working_status(repo->get());
}

void write_json(JsonWriter& w, const StatusEntry& e) {
  w.begin_object();
  w.field("path", e.path);
  w.field("state", e.state);
  w.end_object();
}

void write_json(JsonWriter& w, const WorkingStatus& s) {
  w.begin_object();
  w.key("staged");
  write_entries(w, s.staged);
  w.key("unstaged");
  write_entries(w, s.unstaged);
  w.key("untracked");
  write_entries(w, s.untracked);
  w.key("conflicted");
  write_entries(w, s.conflicted);
  w.field("clean", s.clean);
  w.field("operation", s.operation);
  w.end_object();
}

}  // namespace vostrel
