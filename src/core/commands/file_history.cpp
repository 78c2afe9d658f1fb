#include "core/commands/file_history.hpp"

#include "core/commands/detail.hpp"
#include "core/commands/files.hpp"
#include "core/commands/history_page.hpp"
#include "core/commands/history_read.hpp"
#include "core/git/tree_path.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

using git::PathEntry;

// The kind of entry, as git tells a type change from a modification.
int entry_type(git_filemode_t mode) {
  switch (mode) {
    case GIT_FILEMODE_LINK: return 1;
    case GIT_FILEMODE_COMMIT: return 2;
    default: return 0;
  }
}

// The change letter of the path between the first parent's entry and the
// commit's, or nothing when it did not change.
const char* change_of(const std::optional<PathEntry>& old_entry, const std::optional<PathEntry>& new_entry) {
  if (git::same_entry(old_entry, new_entry)) return nullptr;
  if (!old_entry) return "A";
  if (!new_entry) return "D";
  return entry_type(old_entry->mode) == entry_type(new_entry->mode) ? "M" : "T";
}

}  // namespace

Result<FileHistory> file_history(const std::string& path, const std::string& file_path, bool follow,
                                 std::uint64_t skip, std::uint64_t limit) {
  return file_history(path, file_path, follow, skip, limit, kFileHistoryBudget);
}

Result<FileHistory> file_history(const std::string& path, const std::string& file_path, bool follow,
                                 std::uint64_t skip, std::uint64_t limit, std::chrono::nanoseconds budget) {
  if (file_path.empty() || file_path.find('\0') != std::string::npos) {
    return fail("no file " + quoted_path(file_path) + " to follow");
  }
  const auto start = std::chrono::steady_clock::now();
  const git::UnverifiedReads unverified;
  FileHistory out;
  std::string name = file_path;
  std::optional<git::TreePaths> trees;
  git_oid empty_tree{};

  const auto visit = [&](git_repository* repo, std::uint64_t place, const git_oid& id) -> Result<bool> {
    // Stopped before the next commit rather than after the last entry, so
    // that an entry at the end of the history comes with `done`.
    if (out.entries.size() >= limit || (place > skip && std::chrono::steady_clock::now() - start >= budget)) {
      out.searched = place;
      return false;
    }
    if (!trees) {
      trees.emplace(repo, commit_graph_file(repo));
      if (git_oid_fromstr(&empty_tree, "4b825dc642cb6eb9a060e54bf8d69288fbee4904") < 0) return git::libgit2_failure();
    }
    auto facts = trees->commit(id);
    if (!facts) return fail(std::move(facts.error()));
    const git_oid tree = (*facts)->tree;
    const bool root = (*facts)->parents.empty();
    const git_oid parent = root ? git_oid{} : (*facts)->parents[0];
    git_oid parent_tree = empty_tree;
    if (!root) {
      auto parent_facts = trees->commit(parent);
      if (!parent_facts) return fail(std::move(parent_facts.error()));
      parent_tree = (*parent_facts)->tree;
    }
    if (git_oid_equal(&tree, &parent_tree) != 0) return true;
    auto new_entry = trees->at(tree, name);
    if (!new_entry) return fail(std::move(new_entry.error()));
    std::optional<PathEntry> old_entry;
    if (!root) {
      auto found = trees->at(parent_tree, name);
      if (!found) return fail(std::move(found.error()));
      old_entry = *found;
    }
    const char* change = change_of(old_entry, *new_entry);
    if (change == nullptr) return true;

    auto commit = git::make<git::Commit>(git_commit_lookup, repo, &id);
    if (!commit) return fail(std::move(commit.error()));
    FileHistoryEntry entry{place, commit_info(&id, commit->get()), lossy_utf8(name), change};
    std::string older_name = name;
    if (follow && *change == 'A') {
      auto pairing = pairing_of(repo, commit->get(), name);
      if (!pairing) return fail(std::move(pairing.error()));
      if (*pairing) {
        entry.status = (*pairing)->copied ? "C" : "R";
        older_name = std::move((*pairing)->old_path);
      }
    }
    out.entries.push_back(std::move(entry));
    name = std::move(older_name);
    return true;
  };

  auto length = visit_history(path, skip, visit);
  if (!length) return fail(std::move(length.error()));
  if (*length) {
    out.done = true;
    out.searched = **length;
  }
  if (follow) out.followed = lossy_utf8(name);
  return out;
}

void write_json(JsonWriter& w, const FileHistoryEntry& e) {
  w.begin_object();
  w.field("index", e.index);
  w.key("commit");
  write_json(w, e.commit);
  w.field("path", e.path);
  w.field("status", e.status);
  w.end_object();
}

void write_json(JsonWriter& w, const FileHistory& h) {
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const FileHistoryEntry& e : h.entries) write_json(w, e);
  w.end_array();
  w.field("searched", h.searched);
  w.field("done", h.done);
  if (h.followed) w.field("followed", *h.followed);
  w.end_object();
}

}  // namespace vostrel
