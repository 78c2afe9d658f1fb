#pragma once
// Patches without libgit2's per-file walk of the work tree for attributes.
//
// To make a patch libgit2 looks up the `diff` attribute of both paths of the
// delta, which picks the diff driver (binary, text, a configured driver). In
// a repository with a work tree each lookup resolves the file's directory on
// disk (a realpath: one readlink per component of the absolute path) and
// visits it and every directory above it for .gitattributes. For a commit of
// thousands of small files that is about half of the time.
//
// When no attribute file can apply to a path, the lookup answers
// "unspecified" and libgit2 takes its default driver, so the attributes
// change nothing. A bare handle on the same repository then makes the same
// diff and the same patches: a tree-to-tree diff, rename detection and blob
// patches never touch the work tree, and without a work tree the lookups
// stay in memory. The files libgit2 1.5 consults for a path, with the flags
// a diff uses, are: the system gitattributes file, core.attributesfile or the
// XDG attributes file, $GIT_DIR/info/attributes, and .gitattributes in the
// index and in the work tree, in the file's directory and in every directory
// above it up to the work tree's root.

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/git/libgit2.hpp"

namespace vostrel::git {

// Whether `repo` has a work tree and none of the attribute files that do not
// depend on a path exists: no system or XDG file, no core.attributesfile, no
// info/attributes, no .gitattributes entry anywhere in the index, no
// .gitattributes at the root of the work tree, and the work tree's path is
// already resolved. False when any of that cannot be shown (a libgit2 error
// is cleared: the caller takes the usual way instead).
bool no_path_independent_attributes(git_repository* repo);

// A bare handle on the repository of `repo`, with an empty index of its own;
// nothing on failure (the error is cleared).
std::optional<Repository> open_bare_view(git_repository* repo);

// Whether no .gitattributes in the work tree can apply to a path. libgit2
// resolves the file's path on disk (following links, which may lead out of
// the work tree) and visits the resolved directory and those above it, up to
// the work tree's root; outside the work tree only the resolved directory.
// Each directory of the work tree is examined once; a path with a link on the
// way is resolved as libgit2 resolves it. Paths with an empty, "." or ".."
// component are refused.
class WorkTreeAttributes {
 public:
  explicit WorkTreeAttributes(std::string workdir);  // with its final "/"

  bool none_apply(std::string_view path);

 private:
  enum class Dir {
    clean,    // a directory, no link on the way, no .gitattributes in it or above
    missing,  // not a directory (or below one that is not): resolving fails
    linked,   // a link on the way: resolve as libgit2 does
    unsure,
  };
  Dir directory(std::string_view dir);  // "" is the root
  bool none_from(std::string dir);      // the walk from an absolute directory
  bool none_in(const std::string& dir);  // one absolute directory, with "/"

  std::string workdir_;
  std::unordered_map<std::string, Dir> dirs_;
  std::unordered_map<std::string, bool> absolute_;
};

}  // namespace vostrel::git
