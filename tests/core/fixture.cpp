/*
 * Test helpers that build git repositories with the git command line in temporary directories and
 * read them back through libgit2. Before any test runs, a global gtest environment points HOME,
 * the XDG and global config paths and libgit2's config search paths at an empty temporary home,
 * then initialises libgit2. `sh` runs each command line through `run_captured` in a given
 * directory and throws on a nonzero status. `Repo` layers `git`, `write`, `commit_all` and `head`
 * over `sh`, adding a fixed author and committer to each CLI call. `invoke_cli` runs the
 * vostrel-invoke binary and returns its status and stdout instead of throwing.
 */
#include "fixture.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/git/libgit2.hpp"

namespace fs = std::filesystem;

namespace vostrel::testing {
namespace {

std::string make_temp_dir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the string is passed as writable storage.
  std::string tmpl = (fs::temp_directory_path() / "vostrel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Isolates git configuration for the whole test process, before libgit2 reads
// any of it.
class IsolatedGitEnvironment : public ::testing::Environment {
 public:
  // The search paths for every config level are redirected as well, so libgit2 finds no system,
  // global, XDG or program-data file either.
  void SetUp() override {
    home_ = make_temp_dir();
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/xdg").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (home_ + "/gitconfig").c_str(), 1);
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    unsetenv("GIT_INDEX_FILE");
    unsetenv("GIT_AUTHOR_NAME");
    unsetenv("GIT_AUTHOR_EMAIL");
    unsetenv("GIT_COMMITTER_NAME");
    unsetenv("GIT_COMMITTER_EMAIL");
    // Fixes the locale, so command output and error text do not depend on the machine's language.
    setenv("LC_ALL", "C", 1);
    git::ensure_initialised();
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG,
                      GIT_CONFIG_LEVEL_PROGRAMDATA}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home_.c_str());
    }
  }
  void TearDown() override { fs::remove_all(home_); }

 private:
  std::string home_;
};

// Registered during static initialisation, so gtest runs SetUp before the first test and owns the
// object.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new IsolatedGitEnvironment);

// Prefixed to a command line, these assignments apply to that git process alone, since SetUp
// removes any identity from the environment.
constexpr const char* kCliIdentity =
    "GIT_AUTHOR_NAME='Test Author' GIT_AUTHOR_EMAIL=author@example.com "
    "GIT_COMMITTER_NAME='Test Committer' GIT_COMMITTER_EMAIL=committer@example.com ";

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}

// The error_code overload keeps remove_all from throwing out of the destructor. The `|| true`
// keeps `sh` from throwing when chmod fails.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files (objects): make them removable first.
  sh("chmod -R u+rwx " + quote(path_) + " 2>/dev/null || true");
  fs::remove_all(path_, ec);
}

// Wraps the string in single quotes and rewrites each embedded quote as '\''. For example, a'b
// becomes 'a'\''b'.
std::string quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

namespace {

// Runs a shell command line; its exit status (-1 when it did not exit) and stdout.
InvokeResult run_captured(const std::string& line) {
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

std::string sh(const std::string& command, const std::string& cwd) {
  // The braces apply 2>&1 to the whole command. The && skips the command if cd fails, which then
  // makes the status nonzero.
  InvokeResult r = run_captured("cd " + quote(cwd) + " && { " + command + " ; } 2>&1");
  if (r.status != 0) throw std::runtime_error("command failed: " + command + "\n" + r.out);
  return std::move(r.out);
}

Repo::Repo(bool init) {
  if (init) sh("git init -q -b main .", path());
}

std::string Repo::git(const std::string& args) const {
  return sh(std::string(kCliIdentity) + "git " + args, path());
}

void Repo::write(std::string_view rel, std::string_view bytes) const {
  const fs::path p = fs::path(path()) / fs::path(std::string(rel));
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string Repo::commit_all(const std::string& message, long when) const {
  // Produces git's raw date form, for example "@1700000000 +0000", meaning seconds since the epoch
  // in UTC.
  const std::string date = "@" + std::to_string(when) + " +0000";
  git("add -A");
  // --allow-empty lets a commit go through with nothing staged. --cleanup=verbatim keeps the
  // message byte for byte.
  sh(std::string(kCliIdentity) + "GIT_AUTHOR_DATE=" + quote(date) + " GIT_COMMITTER_DATE=" + quote(date) +
         " git commit -q --allow-empty --cleanup=verbatim -m " + quote(message),
     path());
  return head();
}

std::string Repo::head() const {
  std::string out = git("rev-parse HEAD");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

InvokeResult invoke_cli(const std::string& args) {
  return run_captured(std::string(VOSTREL_INVOKE_PATH) + " " + args);
}

git::Repository open_libgit2(const Repo& repo) {
  git::ensure_initialised();
  auto opened = git::make<git::Repository>(git_repository_open, repo.path().c_str());
  // A failed open records a non-fatal test failure and returns an empty Repository, so the test
  // keeps running.
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
  return opened ? std::move(*opened) : git::Repository();
}

}  // namespace vostrel::testing
