#pragma once
// The files of a commit: tree_entries (one directory's entries) and file_at
// (one file's text), and what file_history and blame share with them: finding
// a path's entry in a tree and deciding, as diff_file does, whether a blob is
// binary.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/libgit2.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct TreeEntry {
  std::string name;
  std::string path;
  std::string kind;  // "file", "directory", "symlink", "submodule"
  std::optional<std::uint64_t> size;
  bool executable = false;
};

struct TreeEntries {
  std::vector<TreeEntry> entries;
  bool truncated = false;
};

struct FileText {
  std::uint64_t size = 0;
  bool binary = false;
  std::optional<std::string> text;
  bool truncated = false;
};

inline constexpr std::size_t kMaxTreeEntries = 10000;
inline constexpr std::size_t kMaxFileText = 1024 * 1024;
// libgit2's diff takes a blob above this size for binary without reading it.
inline constexpr std::uint64_t kMaxDiffBlobSize = 512ULL * 1024 * 1024;

Result<TreeEntries> tree_entries(const std::string& path, const std::string& commit, const std::string& dir);
Result<FileText> file_at(const std::string& path, const std::string& commit, const std::string& file_path);

// The file of `file_path` in `tree` (a blob: a file or a symbolic link), with
// the error texts every file command answers: a path that is no file there,
// a directory, a submodule.
struct FileEntry {
  git_oid id;
  git_filemode_t mode;
};
Result<FileEntry> file_entry(git_tree* tree, const std::string& file_path);

// The file of `file_path` at a commit, and its size from the blob's header
// alone (nothing of a huge blob is read).
struct SizedFile {
  git_oid commit;
  FileEntry entry;
  std::uint64_t size;
};
Result<SizedFile> sized_file(git_repository* repo, const std::string& commit, const std::string& file_path);

// Whether diff_file would call the blob binary: its `diff` attribute (or the
// driver's `binary` setting) first, then a size past libgit2's diff limit,
// then a NUL byte among the first 8000 bytes of `head`.
bool binary_as_diff(git_repository* repo, const std::string& file_path, std::uint64_t size, std::string_view head);

// An error text's rendering of a path the caller gave: lossy UTF-8, quoted.
std::string quoted_path(std::string_view file_path);

void write_json(JsonWriter& w, const TreeEntry& e);
void write_json(JsonWriter& w, const TreeEntries& t);
void write_json(JsonWriter& w, const FileText& f);

}  // namespace vostrel
