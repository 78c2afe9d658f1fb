/*
 * Finds the commits that change one file by walking commit order in stretches from a skip
 * position, stopping at a result limit or a time budget. file_history opens the repository through
 * read_history and hands history_once to answered, which treats a nullopt as a reason to run the
 * call again on libgit2's walk. history_once compares the file's entry in each commit's tree with
 * the entry in its first parent's tree and records a change letter. With follow, an added file
 * that pairing_of pairs to an older path switches the name that older commits are searched under.
 * The result tells where the search stopped, whether history ran out, and which name was followed
 * last.
 */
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
  // Links map to 1 and submodule commits to 2; any other mode maps to 0, so a switch between two
  // such modes reads as "M", not "T".
  switch (mode) {
    case GIT_FILEMODE_LINK: return 1;
    case GIT_FILEMODE_COMMIT: return 2;
    default: return 0;
  }
}

// The change letter of the path between the first parent's entry and the
// commit's, or nothing when it did not change.
const char* change_of(const std::optional<PathEntry>& old_entry, const std::optional<PathEntry>& new_entry) {
  // Equal entries give nothing first; past that, a missing old entry means added, a missing new
  // entry means deleted, and a present pair is "M" or "T" by kind.
  if (git::same_entry(old_entry, new_entry)) return nullptr;
  if (!old_entry) return "A";
  if (!new_entry) return "D";
  return entry_type(old_entry->mode) == entry_type(new_entry->mode) ? "M" : "T";
}

}  // namespace

Result<FileHistory> file_history(const std::string& path, const std::string& file_path, bool follow,
                                 std::uint64_t skip, std::uint64_t limit) {
  // The budgeted overload with the default kFileHistoryBudget.
  return file_history(path, file_path, follow, skip, limit, kFileHistoryBudget);
}

namespace {

using Clock = std::chrono::steady_clock;

// One try of a call; nullopt when the graph did not serve it throughout (the
// call is then made again on libgit2's walk).
Result<std::optional<FileHistory>> history_once(HistoryReader& reader, const std::string& file_path, bool follow,
                                                std::uint64_t skip, std::uint64_t limit, Clock::time_point deadline) {
  git_repository* repo = reader.repo();
  git::TreePaths trees(repo, commit_graph_file(repo));
  git_oid empty_tree{};
  if (git_oid_fromstr(&empty_tree, "4b825dc642cb6eb9a060e54bf8d69288fbee4904") < 0) return git::libgit2_failure();
  FileHistory out;
  std::string name = file_path;

  // Whether the commit changes the file; adds its entry when it does.
  const auto search = [&](std::uint64_t place, const git_oid& id) -> Result<void> {
    // Lets the tree-path reader rule a commit out cheaply before any tree is read.
    if (!trees.may_have_changed(id, name)) return {};
    auto facts = trees.commit(id);
    if (!facts) return fail(std::move(facts.error()));
    const git_oid tree = (*facts)->tree;
    const bool root = (*facts)->parents.empty();
    const git_oid parent = root ? git_oid{} : (*facts)->parents[0];
    // A root commit is compared against empty_tree, and old_entry stays empty, so any entry it has
    // reads as added.
    git_oid parent_tree = empty_tree;
    if (!root) {
      auto parent_facts = trees.commit(parent);
      if (!parent_facts) return fail(std::move(parent_facts.error()));
      parent_tree = (*parent_facts)->tree;
    }
    // Identical trees mean no path changed, so no entry lookup is needed.
    if (git_oid_equal(&tree, &parent_tree) != 0) return {};
    auto new_entry = trees.at(tree, name);
    if (!new_entry) return fail(std::move(new_entry.error()));
    std::optional<PathEntry> old_entry;
    if (!root) {
      auto found = trees.at(parent_tree, name);
      if (!found) return fail(std::move(found.error()));
      old_entry = *found;
    }
    const char* change = change_of(old_entry, *new_entry);
    if (change == nullptr) return {};

    auto commit = git::make<git::Commit>(git_commit_lookup, repo, &id);
    if (!commit) return fail(std::move(commit.error()));
    FileHistoryEntry entry{place, commit_info(&id, commit->get()), lossy_utf8(name), change};
    // The entry keeps this commit's name; only older commits use the paired path, e.g. b.txt
    // renamed from a.txt gives status "R" at b.txt, then the search goes on for a.txt.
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
    return {};
  };

  constexpr std::uint64_t kStretch = 1024;  // the sort goes no further than the search
  std::uint64_t at = skip;
  for (bool stop = false; !stop;) {
    // Asks for at most 1024 places, saturating at UINT64_MAX, e.g. skip 5000 asks for 5000 to
    // 6024.
    auto s = reader.stretch(at, at < UINT64_MAX - kStretch ? at + kStretch : UINT64_MAX);
    if (!s) return fail(std::move(s.error()));
    // The graph could not serve this stretch, so the whole call is retried on libgit2's walk.
    if (!*s) return std::nullopt;
    const HistoryStretch& stretch = **s;
    const std::size_t n = stretch.order.ids.size();
    std::size_t i = 0;
    for (; i < n; ++i) {
      // Stopped before the next commit rather than after the last entry, so
      // that an entry at the end of the history comes with `done`.
      const std::uint64_t place = stretch.from + i;
      // The deadline is ignored at place == skip, so each call searches at least one commit even
      // when the budget is already spent.
      if (out.entries.size() >= limit || (place > skip && Clock::now() >= deadline)) {
        stop = true;
        break;
      }
      if (auto r = search(place, stretch.order.ids[i]); !r) return fail(std::move(r.error()));
    }
    // The first place not yet searched.
    at = stretch.from + i;
    // History counts as done only when this stretch was searched to its end and no stretch
    // follows.
    if (i == n && !stretch.more) {
      out.done = true;
      at = stretch.end;
      stop = true;
    }
  }
  out.searched = at;
  if (follow) out.followed = lossy_utf8(name);
  return out;
}

}  // namespace

Result<FileHistory> file_history(const std::string& path, const std::string& file_path, bool follow,
                                 std::uint64_t skip, std::uint64_t limit, std::chrono::nanoseconds budget) {
  if (file_path.empty() || file_path.find('\0') != std::string::npos) {
    return fail("no file " + quoted_path(file_path) + " to follow");
  }
  // An unborn HEAD has no history.
  FileHistory answer{{}, 0, true, follow ? std::optional<std::string>(lossy_utf8(file_path)) : std::nullopt};
  auto ran = read_history(path, [&](HistoryReader& reader) -> Result<void> {
    // Set once outside answered, so a retry on libgit2's walk shares the budget the first try
    // used.
    const auto deadline = Clock::now() + budget;
    auto found = answered<FileHistory>(reader, [&](HistoryReader& r) {
      return history_once(r, file_path, follow, skip, limit, deadline);
    });
    if (!found) return fail(std::move(found.error()));
    answer = std::move(*found);
    return {};
  });
  if (!ran) return fail(std::move(ran.error()));
  return answer;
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
  // Written only when following was asked for.
  if (h.followed) w.field("followed", *h.followed);
  w.end_object();
}

}  // namespace vostrel
