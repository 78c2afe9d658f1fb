// The split status reading against libgit2's own status list: for every
// repository state below, both give the same entries in the same order, or
// the split reading declines where it is expected to.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/git/status_bits.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"
#include "worktree_support.hpp"

namespace vostrel {
namespace {

using git::plain_status_bits;
using git::split_status_bits;
using git::StatusBits;
using git::StatusThreads;
using testing::Repo;
using testing::sh;

// One line per entry, holding the path and the numeric flags, so the comparison checks order and
// flags and a failure prints a readable difference.
std::string describe(const std::vector<StatusBits>& bits) {
  std::string out;
  for (const StatusBits& b : bits) out += b.path + " " + std::to_string(b.status) + "\n";
  return out;
}

// Each reading on its own repository handle, so that neither sees what the
// other cached.
struct Readings {
  // nullopt means the split reading declined; plain carries libgit2's error text when it fails.
  std::optional<std::vector<StatusBits>> split;
  Result<std::vector<StatusBits>> plain;
};

// Throws rather than asserting, because gtest's ASSERT macros cannot return from a function with a
// value.
Readings read_both(const Repo& repo, StatusThreads threads = StatusThreads::kTwo) {
  auto a = git::open_work_tree_repository(repo.path());
  auto b = git::open_work_tree_repository(repo.path());
  if (!a || !b) throw std::runtime_error("cannot open " + repo.path());
  // The split reading runs first, each on its own handle.
  Readings r{split_status_bits(a->get(), threads), plain_status_bits(b->get())};
  return r;
}

// Files in several top-level directories, one of them holding most of them,
// so that the tree is shared out below the top level as well.
void base_tree(const Repo& repo) {
  // Twelve files under src/lib and six under src/app make src the largest directory.
  for (int i = 0; i < 12; ++i) repo.write("src/lib/f" + std::to_string(i) + ".c", "int x;\n");
  for (int i = 0; i < 6; ++i) repo.write("src/app/m" + std::to_string(i) + ".c", "int y;\n");
  repo.write("docs/a.md", "a\n");
  repo.write("top.txt", "top\n");
  // In byte order '-' and '.' sort before '/', so "a-b" and "a.b" fall between "a" and "a/b"; the
  // case about the slash relies on this.
  repo.write("a.b", "dot\n");
  repo.write("a-b", "dash\n");
  repo.write("a/b", "slash\n");
  // These rules make the later .log files and build/ ignored.
  repo.write(".gitignore", "*.log\nbuild/\n");
}

// What the split reading does on a case: the same answer, or declining
// always, or declining only when it cuts the tree into path lists.
enum class Expect { kSame, kDeclines, kDeclinesWhenCut };

struct Case {
  const char* name;
  std::function<void(const Repo&)> make;
  Expect expect = Expect::kSame;
};

const std::vector<Case>& cases() {
  // Static, so the list is built once and shared by every test that reads it.
  static const std::vector<Case> all = {
      {"clean", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
       }},
      {"every kind of change", [](const Repo& r) {
         base_tree(r);
         // Each file is committed and then changed in the one way its name gives.
         for (const char* f : {"mod.txt", "staged_edit.txt", "del.txt", "del_staged.txt", "cached.txt",
                               "moved_from.txt", "link_tc.txt", "staged_tc.txt", "exec.sh"}) {
           r.write(f, std::string(f) + "\n");
         }
         r.commit_all("base");
         r.write("mod.txt", "edited\n");
         r.write("src/lib/f3.c", "int changed;\n");
         r.write("staged_edit.txt", "first\n");
         r.git("add staged_edit.txt");
         r.write("staged_edit.txt", "second\n");
         r.write("added_edit.txt", "added\n");
         r.git("add added_edit.txt");
         r.write("added_edit.txt", "added and edited\n");
         r.write("src/new_staged.c", "new\n");
         r.git("add src/new_staged.c");
         r.git("rm -q del_staged.txt src/app/m2.c");
         sh("rm del.txt src/lib/f7.c", r.path());
         // Removing only from the index leaves each file on disk: deleted in the index, untracked
         // in the working tree.
         r.git("rm -q --cached cached.txt src/lib/f1.c");
         sh("mv moved_from.txt moved_to.txt", r.path());
         sh("rm link_tc.txt && ln -s top.txt link_tc.txt", r.path());
         // Like link_tc.txt, a file turned into a link, but this change is staged.
         sh("rm staged_tc.txt && ln -s top.txt staged_tc.txt", r.path());
         r.git("add staged_tc.txt");
         sh("chmod +x exec.sh src/lib/f0.c", r.path());
         // Untracked files at several depths, ignored files at the top, inside src and under
         // build/.
         r.write("untracked/deep/er/one.txt", "1\n");
         r.write("untracked/two.txt", "2\n");
         r.write("src/lib/new/x.c", "x\n");
         r.write("debug.log", "ignored\n");
         r.write("src/trace.log", "ignored\n");
         r.write("build/out.o", "ignored\n");
       }},
      {"merge conflict", [](const Repo& r) {
         base_tree(r);
         testing::conflicted_merge(r);
         r.write("src/lib/f2.c", "edited during the merge\n");
         r.write("fresh.txt", "new\n");
       }},
      // A whole tree read into the index records it as the index's cached
      // tree: valid, and not HEAD's.
      {"index read from an older commit", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         r.write("src/lib/f0.c", "int second;\n");
         r.write("src/app/added.c", "added\n");
         sh("rm docs/a.md", r.path());
         r.commit_all("second", 1700000100);
         // The index now holds the older tree, while HEAD and the working tree hold the second
         // commit.
         r.git("read-tree HEAD~1");
       }},
      {"racy clean file written in the index's second", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         // Same size and same time stamps as the index entry, other content:
         // only reading the file tells the change.
         r.write("src/lib/f4.c", "int q;\n");
         // Gives both files one time stamp, which the refresh then records in the index.
         sh("touch -d @1700000000 src/lib/f4.c top.txt", r.path());
         r.git("update-index --refresh -q || true");
         // Same length as before, different content.
         r.write("src/lib/f4.c", "int z;\n");
         sh("touch -d @1700000000 src/lib/f4.c .git/index", r.path());
       }},
      {"line endings converted on the way in", [](const Repo& r) {
         // Set before anything is written, so every later add converts line endings.
         r.git("config core.autocrlf true");
         base_tree(r);
         r.write("crlf.txt", "one\r\ntwo\r\n");
         r.write("src/lib/win.c", "a\r\nb\r\n");
         r.write(".gitattributes", "*.bin -text\n");
         // blob.bin is marked -text above, so its CRLF is kept as is.
         r.write("blob.bin", "x\r\n");
         r.commit_all("base");
         // Touched only: the stat data differs, the filtered content not.
         sh("touch -d @1600000000 crlf.txt src/lib/win.c blob.bin", r.path());
         r.write("src/lib/f5.c", "int x;\r\n");
       }},
      {"file modes ignored", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         // Set after the commit, so the mode changes below must not be reported.
         r.git("config core.filemode false");
         sh("chmod +x top.txt src/lib/f9.c", r.path());
         r.write("src/lib/f8.c", "int other;\n");
       }},
      {"names that are not UTF-8 and need quoting", [](const Repo& r) {
         base_tree(r);
         // A byte that is not valid UTF-8, alongside glob characters and a space in names.
         r.write("bad\xff.txt", "x\n");
         r.write("src/lib/a*b.c", "star\n");
         r.write("[ab].txt", "brackets\n");
         r.write("sp ace/f.txt", "space\n");
         r.commit_all("base");
         r.write("bad\xff.txt", "changed\n");
         r.write("src/lib/a*b.c", "changed\n");
         r.write("[ab].txt", "changed\n");
         r.write("new\xfe/n.txt", "n\n");
         sh("rm -r docs", r.path());
         r.write("docs", "file where the index has a directory\n");
       }},
      // libgit2 would lose a/b from a path list holding both "a" and "a-b".
      {"file where the index has a directory, beside a name sorting before its slash", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         sh("rm -r a", r.path());
         r.write("a", "file where the index has a directory\n");
       },
       Expect::kDeclinesWhenCut},
      {"empty repository", [](const Repo&) {}},
      {"unborn HEAD with staged files", [](const Repo& r) {
         base_tree(r);
         r.git("add src top.txt");
         r.write("top.txt", "edited\n");
       }},
      {"intent to add and skip-worktree", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         r.write("src/lib/later.c", "later\n");
         // An intent-to-add entry, and a skip-worktree entry whose change on disk stays hidden.
         r.git("add -N src/lib/later.c");
         r.git("update-index --skip-worktree src/lib/f6.c");
         r.write("src/lib/f6.c", "hidden change\n");
       }},
      {"ignore rules inside a shared-out directory", [](const Repo& r) {
         base_tree(r);
         // Ignore rules with a negation and a directory rule, inside src, which is shared out.
         r.write("src/.gitignore", "*.tmp\n!keep.tmp\ngen/\n");
         r.write("src/lib/gen/tracked.c", "tracked under an ignored directory\n");
         // The file is tracked by force although it lies in a directory the rules ignore.
         r.git("add -f src/lib/gen/tracked.c");
         r.commit_all("base");
         r.write("src/lib/gen/tracked.c", "edited\n");
         r.write("src/lib/gen/untracked.c", "ignored\n");
         r.write("src/lib/x.tmp", "ignored\n");
         r.write("src/lib/keep.tmp", "kept\n");
         r.write("src/app/sub/new.c", "new\n");
       }},
      {"directory replaced by a file and file by a directory", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         sh("rm -r src/app && rm top.txt", r.path());
         r.write("src/app", "now a file\n");
         r.write("top.txt/inner.txt", "now a directory\n");
         sh("ln -s src/lib linkdir", r.path());
       }},
      {"repositories nested in the working tree", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         r.write("vendor/lib/x.c", "x\n");
         // Two nested repositories: one with an untracked file, one under the shared-out src/lib.
         sh("git init -q vendor/lib && git init -q src/lib/inner", r.path());
         r.write("src/lib/inner/y.c", "y\n");
       }},
      {"whole tracked directory deleted", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         sh("rm -r src", r.path());
       }},
      {"case-insensitive index", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         r.git("config core.ignorecase true");
         r.write("New.txt", "n\n");
       },
       Expect::kDeclines},
      {"submodule entry", [](const Repo& r) {
         base_tree(r);
         r.commit_all("base");
         // A gitlink entry with mode 160000 that names HEAD's commit.
         r.git("update-index --add --cacheinfo 160000," + r.head() + ",sub");
         r.write("docs/b.md", "b\n");
       },
       Expect::kDeclines},
  };
  return all;
}

TEST(SplitStatus, SameEntriesAsTheStatusList) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Repo repo;
    c.make(repo);
    // Every case runs with both thread settings.
    for (StatusThreads threads : {StatusThreads::kTwo, StatusThreads::kOne}) {
      SCOPED_TRACE(threads == StatusThreads::kTwo ? "two threads" : "one thread");
      const Readings r = read_both(repo, threads);
      ASSERT_TRUE(r.plain) << r.plain.error();
      // A declining case ends here, before any comparison.
      if (c.expect == Expect::kDeclines || (c.expect == Expect::kDeclinesWhenCut && threads == StatusThreads::kTwo)) {
        EXPECT_FALSE(r.split.has_value());
        continue;
      }
      ASSERT_TRUE(r.split.has_value());
      EXPECT_EQ(describe(*r.split), describe(*r.plain));
    }
  }
}

// The changing commands read the status on the handle whose index they just
// wrote; that reading must not be taken from a stale copy.
TEST(SplitStatus, AfterWritingTheIndexOnTheSameHandle) {
  Repo repo;
  base_tree(repo);
  repo.commit_all("base");
  repo.write("src/lib/f2.c", "staged\n");
  repo.write("docs/new.md", "new\n");

  // The index is written through this handle, and the split reading then runs on the same handle.
  auto opened = git::open_work_tree_repository(repo.path());
  ASSERT_TRUE(opened);
  git_index* raw = nullptr;
  ASSERT_EQ(git_repository_index(&raw, opened->get()), 0);
  git::Index index(raw);
  ASSERT_EQ(git_index_add_bypath(index.get(), "src/lib/f2.c"), 0);
  ASSERT_EQ(git_index_remove_bypath(index.get(), "a.b"), 0);
  ASSERT_EQ(git_index_write(index.get()), 0);

  const auto split = split_status_bits(opened->get(), StatusThreads::kTwo);
  // The plain reading on a fresh handle is the reference answer.
  auto fresh = git::open_work_tree_repository(repo.path());
  const auto plain = plain_status_bits(fresh->get());
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(describe(*split), describe(*plain));
  // The staged change must appear, so the reading cannot equal a stale one.
  EXPECT_NE(describe(*split).find("src/lib/f2.c"), std::string::npos);
}

// Where the plain call fails, the split reading declines, so the failure
// reaches the caller with libgit2's own text.
TEST(SplitStatus, DeclinesWhereTheStatusListFails) {
  Repo broken;
  base_tree(broken);
  broken.commit_all("base");
  // The content starts with the index signature, so parsing fails on the version, as the expected
  // text says.
  broken.write(".git/index", "DIRC garbage that is not an index");
  const Readings r = read_both(broken);
  EXPECT_FALSE(r.split.has_value());
  ASSERT_FALSE(r.plain);
  EXPECT_EQ(r.plain.error(), "invalid data in index - incorrect header version");
}

}  // namespace
}  // namespace vostrel
