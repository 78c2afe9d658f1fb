#pragma once
// Fixture repositories for the core tests, built with the git command line in
// temporary directories. The test process's git configuration is isolated
// from the machine: HOME, XDG_CONFIG_HOME and the system configuration point
// at an empty temporary directory for the git CLI and libgit2 alike, and no
// identity is configured unless a test sets one.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/git/libgit2.hpp"

namespace vostrel::testing {

// A directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Runs a shell command in `cwd`; throws with the output when it fails.
std::string sh(const std::string& command, const std::string& cwd = ".");

// Quotes a string for the shell.
std::string quote(std::string_view s);

// A fresh work-tree repository (branch "main") in a temporary directory.
class Repo : public TempDir {
 public:
  explicit Repo(bool init = true);

  // `git <args>` in the work tree, with the fixed test identity for the CLI.
  std::string git(const std::string& args) const;

  // Writes a file (parents created) with the given bytes.
  void write(std::string_view rel, std::string_view bytes) const;

  // Stages everything and commits; returns the new commit's id. `when` is a
  // Unix time used for both author and committer.
  std::string commit_all(const std::string& message, long when = 1700000000) const;

  std::string head() const;
};

// The repository opened directly with libgit2 (a failure fails the test).
git::Repository open_libgit2(const Repo& repo);

// Reads a file whole.
std::string read_file(const std::string& path);

// Runs the installed vostrel-invoke binary; returns exit status and stdout.
struct InvokeResult {
  int status;
  std::string out;
};
InvokeResult invoke_cli(const std::string& args);

}  // namespace vostrel::testing
