#pragma once
// commit_detail and diff_file: one commit against its first parent.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/git/libgit2.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct FileChange {
  std::string path;
  std::optional<std::string> old_path;
  std::string status;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool binary = false;
};

struct CommitDetail {
  std::string id;
  std::string author;
  std::string email;
  std::int64_t time = 0;
  std::string committer;
  std::string committer_email;
  std::int64_t commit_time = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> parents;
  std::vector<FileChange> files;
  bool truncated = false;
};

struct DiffLine {
  std::string origin;
  std::string content;
};

struct DiffHunk {
  std::string header;
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  std::vector<DiffLine> lines;
};

struct FileDiff {
  std::string path;
  std::optional<std::string> old_path;
  bool binary = false;
  std::vector<DiffHunk> hunks;
  bool truncated = false;
  // A working-tree file's diff only: what it was made from, which a line
  // action passes back so that a file changed since is not acted on.
  std::optional<std::string> version;
};

// The commit of a full id (either case); "invalid commit id" for text that
// is no id at all, libgit2's text when no such commit exists.
Result<git::Commit> lookup_commit(git_repository* repo, const std::string& id);

// The commit's first parent's tree (or an empty tree) against its own tree.
Result<git::Diff> first_parent_diff(git_repository* repo, git_commit* commit,
                                    const git_diff_options* options);

Result<CommitDetail> commit_detail(const std::string& path, const std::string& id);

// Where commit_detail's rename and copy detection says the file added at
// `file_path` came from; nothing when it pairs no file to that path.
struct Pairing {
  std::string old_path;
  bool copied = false;
};
Result<std::optional<Pairing>> pairing_of(git_repository* repo, git_commit* commit, const std::string& file_path);

// How commit_detail makes the file list's patches. `automatic` (what the
// command does) makes them on a bare view of the repository where no
// attribute file can apply to the paths, which skips libgit2's per-file walk
// of the work tree and gives the same answer, and the plain way otherwise.
// For tests: `plain` never takes the view; `view_unchecked` takes it without
// looking at the attribute files. `used_view` tells which way was taken.
enum class DetailRoute { automatic, plain, view_unchecked };
Result<CommitDetail> commit_detail(const std::string& path, const std::string& id, DetailRoute route,
                                   bool* used_view);
Result<FileDiff> diff_file(const std::string& path, const std::string& commit,
                           const std::string& file_path);

// One file's change in the working tree, as `git diff --cached -M -- FILE`
// (staged: the index against HEAD, renames paired across the whole index)
// or `git diff -- FILE` shows it (the work tree against the index; an
// untracked file whole, as added), bounded as diff_file is. A file in
// conflict shows, unstaged, as it is in the work tree against our side (its
// conflict markers as added lines); staged, it is an error that says so.
Result<FileDiff> worktree_diff(const std::string& path, const std::string& file_path, bool staged);

// worktree_diff made the plain way, with libgit2 reading the whole index
// (worktree_diff takes a quicker way where it can; the tests compare them).
Result<FileDiff> plain_worktree_diff(git_repository* repo, const std::string& file_path, bool staged);

// worktree_diff on a repository already open, with its index as read.
Result<FileDiff> worktree_diff_in(git_repository* repo, git_index* index, const std::string& file_path, bool staged);

void write_json(JsonWriter& w, const FileChange& f);
void write_json(JsonWriter& w, const CommitDetail& d);
void write_json(JsonWriter& w, const DiffLine& l);
void write_json(JsonWriter& w, const DiffHunk& h);
void write_json(JsonWriter& w, const FileDiff& d);

}  // namespace vostrel
