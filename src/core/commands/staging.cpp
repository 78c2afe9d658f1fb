#include "core/commands/staging.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "core/git/libgit2.hpp"

namespace vostrel {
namespace {

// The first non-empty component of a slash-separated path ("" when none).
std::string_view first_component(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) return path.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

// The second look at a path before the index is changed by name: libgit2
// takes index paths as relative names, so an empty path, a leading "." and
// an embedded NUL are refused here rather than left to it.
std::optional<std::string> index_path_error(const std::string& path) {
  const std::string_view first = first_component(path);
  if (first.empty()) return std::string("repo path should not be empty");
  if (first == ".") return "repo path `" + path + "` should not start with `.`";
  if (path.find('\0') != std::string::npos) return std::string(git::kNulByteText);
  return std::nullopt;
}

// Whether the path names something in the working tree. The link itself is
// examined, not its target: a symbolic link to a missing target is still a
// file git tracks, and treating it as gone would stage its deletion. Only a
// path that is certainly absent counts as missing; anything else is handed to
// libgit2, which reports why it cannot read it.
bool exists_in_work_tree(const std::string& full_path) {
  struct stat st;
  if (lstat(full_path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

// libgit2's own refusal of an empty pathspec list in git_reset_default; kept
// verbatim because unstaging answers with it (the core tests compare it with
// what libgit2 says).
constexpr std::string_view kEmptyPathListText = "invalid argument: 'pathspecs && pathspecs->count > 0'";

// Puts the index entries of exactly the named paths (or everything below a
// named directory) back to what `commit` holds, in memory, and writes the
// index once. This is git_reset_default with the paths matched literally:
// handed over as pathspecs, a file named "a*" or "[ab]" would also reset
// every file the pattern matches.
Result<void> reset_paths_to_commit(git_repository* repo, const git_commit* commit,
                                   const std::vector<std::string>& paths) {
  auto tree = git::make<git::Tree>(git_commit_tree, commit);
  if (!tree) return fail(std::move(tree.error()));
  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));

  std::vector<char*> names;
  names.reserve(paths.size());
  for (const std::string& p : paths) names.push_back(const_cast<char*>(p.c_str()));

  git_diff_options opts;
  if (git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION) < 0) return git::libgit2_failure();
  opts.flags = GIT_DIFF_REVERSE | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  opts.pathspec.strings = names.data();
  opts.pathspec.count = names.size();

  auto diff = git::make<git::Diff>(git_diff_tree_to_index, repo, tree->get(), index->get(), &opts);
  if (!diff) return fail(std::move(diff.error()));

  const std::size_t count = git_diff_num_deltas(diff->get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
    // Reversed, the old side is the index and the new side the commit. A
    // path without conflict entries has none to remove.
    auto unconflicted = git::check(git_index_conflict_remove(index->get(), delta->old_file.path), GIT_ENOTFOUND);
    if (!unconflicted) return unconflicted;
    if (delta->status == GIT_DELTA_DELETED) {
      if (git_index_remove(index->get(), delta->old_file.path, 0) < 0) return git::libgit2_failure();
    } else {
      git_index_entry entry{};
      entry.mode = delta->new_file.mode;
      git_oid_cpy(&entry.id, &delta->new_file.id);
      entry.path = delta->new_file.path;
      if (git_index_add(index->get(), &entry) < 0) return git::libgit2_failure();
    }
  }
  return git::check(git_index_write(index->get()));
}

}  // namespace

Result<std::string> validate_stage_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return fail("refusing to stage an absolute path: " + path);
  // On POSIX only a leading slash makes a root, so no component further on
  // can be a root or a volume prefix.
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (std::string_view(path).substr(start, end - start) == "..") {
      return fail("refusing to stage a path containing '..': " + path);
    }
    start = end + 1;
  }
  return path;
}

Result<WorkingStatus> stage_paths(const std::string& path, const std::vector<std::string>& paths) {
  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();

  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail("no working tree");
  std::string root(workdir);
  if (!root.empty() && root.back() != '/') root.push_back('/');

  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));

  // Every change stays in memory until all paths have passed; an early
  // answer drops them and leaves the index file as it was.
  for (const std::string& p : paths) {
    if (auto ok = validate_stage_path(p); !ok) return fail(std::move(ok.error()));
    if (auto error = index_path_error(p)) return fail(std::move(*error));
    if (exists_in_work_tree(root + p)) {
      if (git_index_add_bypath(index->get(), p.c_str()) < 0) return git::libgit2_failure();
    } else {
      if (git_index_remove_bypath(index->get(), p.c_str()) < 0) return git::libgit2_failure();
    }
  }
  if (git_index_write(index->get()) < 0) return git::libgit2_failure();
  return read_working_status(repo);
}

Result<WorkingStatus> unstage_paths(const std::string& path, const std::vector<std::string>& paths) {
  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();

  for (const std::string& p : paths) {
    if (auto ok = validate_stage_path(p); !ok) return fail(std::move(ok.error()));
  }

  // HEAD exists but cannot be read: treating it as unborn would take
  // tracked paths out of the index.
  auto head = git::head_reference(repo);
  if (!head) return fail(std::move(head.error()));
  if (*head) {
    auto commit = git::peel<git::Commit>((*head)->get());
    if (!commit) return fail(std::move(commit.error()));
    for (const std::string& p : paths) {
      if (p.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));
    }
    // An empty list would match every path; it is refused as libgit2 refuses
    // an empty pathspec list.
    if (paths.empty()) return fail(std::string(kEmptyPathListText));
    if (auto done = reset_paths_to_commit(repo, commit->get(), paths); !done) return fail(std::move(done.error()));
  } else {
    // Without a commit every staged path is new: unstaging takes it out of
    // the index. Paths that cannot be removed are passed over.
    auto index = git::make<git::Index>(git_repository_index, repo);
    if (!index) return fail(std::move(index.error()));
    for (const std::string& p : paths) {
      if (!index_path_error(p)) git::succeeded(git_index_remove_bypath(index->get(), p.c_str()));
    }
    if (git_index_write(index->get()) < 0) return git::libgit2_failure();
  }
  return read_working_status(repo);
}

}  // namespace vostrel
