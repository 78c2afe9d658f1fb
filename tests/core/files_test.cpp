// tree_entries must list a directory as `git ls-tree -l` does, and file_at
// must give a file's bytes as `git cat-file blob` does, with diff_file's
// binary decision; both refuse what is not there clearly, and neither reads
// a huge blob whole.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <sstream>

#include "core/commands/blame.hpp"
#include "core/commands/detail.hpp"
#include "core/commands/file_history.hpp"
#include "core/commands/files.hpp"
#include "core/dispatch.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using testing::Repo;
using testing::sh;

// git's output ends in a newline; dropping it lets ids be spliced into later commands.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// `git ls-tree -l -z` of a directory, as tree_entries' records.
std::vector<TreeEntry> ls_tree(const Repo& repo, const std::string& commit, const std::string& dir) {
  std::vector<TreeEntry> out;
  // A trailing slash makes ls-tree list the directory's contents rather than its own entry; -z
  // keeps names unquoted.
  const std::string listing = repo.git("ls-tree -l -z " + commit + (dir.empty() ? "" : " " + testing::quote(dir + "/")));
  std::stringstream in(listing);
  for (std::string item; std::getline(in, item, '\0');) {
    if (item.empty()) continue;
    // Mode, type, id and size come before the tab; the path after it runs from the root, and its
    // last part is the name.
    std::istringstream fields(item.substr(0, item.find('\t')));
    std::string mode, type, id, size;
    fields >> mode >> type >> id >> size;
    TreeEntry e;
    e.path = item.substr(item.find('\t') + 1);
    e.name = e.path.substr(e.path.rfind('/') == std::string::npos ? 0 : e.path.rfind('/') + 1);
    // Kind comes from the mode alone: 040000, 120000 and 160000 mark a directory, a symlink and a
    // submodule, anything else a file.
    e.kind = mode == "040000" ? "directory" : mode == "120000" ? "symlink" : mode == "160000" ? "submodule" : "file";
    // Trees and submodules show "-" as their size and keep it empty.
    if (size != "-") e.size = std::stoull(size);
    e.executable = mode == "100755";
    out.push_back(e);
  }
  return out;
}

// Records compare through their JSON, so every field written, optional size included, takes part.
std::string text_of(const std::vector<TreeEntry>& entries) {
  JsonWriter w;
  w.begin_array();
  for (const TreeEntry& e : entries) write_json(w, e);
  w.end_array();
  return w.take();
}

// A fixture with every kind of entry and names that sort in git's
// directory-as-"name/" order.
std::string every_kind(Repo& repo) {
  repo.git("config core.symlinks true");
  repo.write("a", "file a\n");
  repo.write("a.b", "x");
  repo.write("a-b/inner.txt", "inner\n");
  repo.write("a0", "");
  repo.write("dir/sub/deep.txt", "deep\n");
  repo.write("dir/run.sh", "#!/bin/sh\necho hi\n");
  // run.sh becomes executable, dir/link points at a file and dangling points at nothing.
  sh("chmod +x dir/run.sh && ln -s ../a dir/link && ln -s nowhere dangling", repo.path());
  // A name with markup characters and non-ASCII bytes must come through into the records intact.
  repo.write("<b>&amp; \xc3\xa9.txt", "markup\n");
  repo.write("sp ace/t.txt", "space\n");
  repo.git("add -A");
  // A gitlink is put straight into the index with a made-up id; no submodule repository is needed.
  repo.git("update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,dir/module");
  repo.git("commit -q -m kinds");
  return repo.head();
}

TEST(TreeEntries, EveryDirectoryAsLsTree) {
  Repo repo;
  const std::string head = every_kind(repo);
  for (const std::string dir : {"", "dir", "dir/sub", "a-b", "sp ace"}) {
    SCOPED_TRACE("dir '" + dir + "'");
    auto t = tree_entries(repo.path(), head, dir);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_FALSE(t->truncated);
    EXPECT_EQ(text_of(t->entries), text_of(ls_tree(repo, head, dir)));
  }
  // The kinds are what they claim, not only what ls-tree says.
  auto root = tree_entries(repo.path(), head, "dir");
  ASSERT_TRUE(root.has_value());
  std::map<std::string, std::string> kinds;
  for (const auto& e : root->entries) kinds[e.name] = e.kind + (e.executable ? "+x" : "");
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {"link", "symlink"}, {"module", "submodule"}, {"run.sh", "file+x"}, {"sub", "directory"}}));
}

TEST(TreeEntries, AtMostTenThousand) {
  Repo repo;
  // The empty blob, hashed from /dev/null, is the content of every entry.
  const std::string blob = trimmed(repo.git("hash-object -w --stdin < /dev/null"));
  for (const int n : {10000, 10001}) {
    std::string index;
    // index-info lines are "<mode> <id><tab><path>"; all n files go under wide/.
    for (int i = 0; i < n; ++i) index += "100644 " + blob + "\twide/f" + std::to_string(i) + "\n";
    repo.write(".git/index-info", index);
    // The index is emptied first, so each round's tree has exactly n files.
    repo.git("read-tree --empty && git update-index --index-info < .git/index-info");
    const std::string tree = trimmed(repo.git("write-tree"));
    const std::string commit = trimmed(repo.git("commit-tree -m wide " + tree));
    auto t = tree_entries(repo.path(), commit, "wide");
    ASSERT_TRUE(t.has_value()) << t.error();
    // Both rounds give exactly 10000 entries, the first 10000 in ls-tree's order; truncated is set
    // only when one more existed.
    EXPECT_EQ(t->entries.size(), 10000u);
    EXPECT_EQ(t->truncated, n > 10000);
    const auto listed = ls_tree(repo, commit, "wide");
    EXPECT_EQ(text_of(t->entries), text_of({listed.begin(), listed.begin() + 10000}));
  }
}

TEST(Files, RefusalsNameThePath) {
  Repo repo;
  const std::string head = every_kind(repo);
  const std::string tree = trimmed(repo.git("rev-parse HEAD^{tree}"));
  // Forty sevens form a well-formed id for which the cases expect no object.
  const std::string absent(40, '7');
  struct Case {
    const char* command;
    std::string commit;
    std::string path;
    std::string error;
  };
  // Path refusals repeat the path as given, with trailing, leading or doubled slashes and an
  // embedded NUL kept; an invalid byte shows as replacement bytes. Commit refusals carry the
  // object store's own messages, a tree id given as a commit included.
  const Case cases[] = {
      {"tree_entries", head, "a", "\"a\" is not a directory at this commit"},
      {"tree_entries", head, "dir/run.sh", "\"dir/run.sh\" is not a directory at this commit"},
      {"tree_entries", head, "dir/module", "\"dir/module\" is not a directory at this commit"},
      {"tree_entries", head, "nothing", "no directory \"nothing\" at this commit"},
      {"tree_entries", head, "dir/", "no directory \"dir/\" at this commit"},
      {"tree_entries", head, "/dir", "no directory \"/dir\" at this commit"},
      {"tree_entries", head, "dir//sub", "no directory \"dir//sub\" at this commit"},
      {"tree_entries", head, std::string("di\0r", 4), "no directory \"di" + std::string(1, '\0') + "r\" at this commit"},
      {"tree_entries", head, "<i>\xfe", "no directory \"<i>\xEF\xBF\xBD\" at this commit"},
      {"tree_entries", "xyz", "", "invalid commit id"},
      {"tree_entries", absent, "", "object not found - no match for id (" + absent + ")"},
      {"tree_entries", tree, "", "the requested type does not match the type in the ODB"},
      {"file_at", head, "dir", "\"dir\" is a directory, not a file"},
      {"file_at", head, "dir/module", "\"dir/module\" is a submodule, not a file"},
      {"file_at", head, "dir/missing", "no file \"dir/missing\" at this commit"},
      {"file_at", head, "a/", "no file \"a/\" at this commit"},
      {"file_at", head, "", "no file \"\" at this commit"},
      {"file_at", head, "<script>\xc3", "no file \"<script>\xEF\xBF\xBD\" at this commit"},
      {"file_at", "", "a", "invalid commit id"},
      {"file_at", absent, "a", "object not found - no match for id (" + absent + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    const auto error = std::string(c.command) == "file_at"
                           ? file_at(repo.path(), c.commit, c.path).error()
                           : tree_entries(repo.path(), c.commit, c.path).error();
    EXPECT_EQ(error, c.error);
  }
}

TEST(FileAt, BytesAsCatFileAndBinaryAsDiffFile) {
  Repo repo;
  every_kind(repo);
  std::string long_text;
  while (long_text.size() < kMaxFileText) long_text += "0123456789abcdef\xc3\xa9\n";
  // A NUL at byte 8500 of 9000; the case below expects text, and diff_file must decide the same.
  std::string nul_late(9000, 'x');
  nul_late[8500] = '\0';
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  repo.write("no-eol.txt", "last line");
  repo.write("latin1.txt", "caf\xe9\n");
  repo.write("nul.bin", std::string("GIF\0\1", 5));
  repo.write("nul-late.txt", nul_late);
  repo.write("long.txt", long_text);
  repo.write("forced/binary.txt", "plain text\n");
  repo.write("forced/text.dat", std::string("a\0b\n", 4));
  repo.write("forced/driver.x", "driver text\n");
  // Attributes force the decision: -diff makes binary.txt binary, diff makes text.dat text despite
  // its NUL, and a driver configured as binary makes driver.x binary.
  repo.write("forced/.gitattributes", "binary.txt -diff\ntext.dat diff\ndriver.x diff=mine\n");
  repo.git("config diff.mine.binary true");
  const std::string head = repo.commit_all("files");

  struct Case {
    std::string path;
    bool binary;
    std::optional<std::string> text;  // nothing: git's bytes
    bool truncated;
  };
  // If kMaxFileText falls between a character's two bytes, the cut ends in its lead byte, whose
  // top two bits are set, and that byte is dropped; a cut after the second byte keeps the whole
  // character.
  std::string cut = long_text.substr(0, kMaxFileText);
  while ((static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();  // a split character is left out
  // Symlinks read as their target, the invalid byte of latin1.txt comes back as replacement bytes,
  // long.txt as the cut text flagged truncated; every other text case must equal git's bytes.
  const Case cases[] = {
      {"a", false, {}, false},
      {"a0", false, {}, false},
      {"dir/run.sh", false, {}, false},
      {"dir/link", false, std::string("../a"), false},
      {"dangling", false, std::string("nowhere"), false},
      {"<b>&amp; \xc3\xa9.txt", false, {}, false},
      {"crlf.txt", false, {}, false},
      {"no-eol.txt", false, {}, false},
      {"latin1.txt", false, std::string("caf\xEF\xBF\xBD\n"), false},
      {"nul.bin", true, {}, false},
      {"nul-late.txt", false, {}, false},
      {"long.txt", false, cut, true},
      {"forced/binary.txt", true, {}, false},
      {"forced/text.dat", false, {}, false},
      {"forced/driver.x", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = file_at(repo.path(), head, c.path);
    ASSERT_TRUE(f.has_value()) << f.error();
    const std::string bytes = repo.git("cat-file blob " + testing::quote(head + ":" + c.path));
    // size is the blob's full size even when the text is truncated.
    EXPECT_EQ(f->size, bytes.size());
    EXPECT_EQ(f->binary, c.binary);
    EXPECT_EQ(f->truncated, c.truncated);
    if (c.binary) {
      EXPECT_FALSE(f->text.has_value());
    } else {
      ASSERT_TRUE(f->text.has_value());
      EXPECT_EQ(*f->text, c.text.value_or(bytes));
    }
    // diff_file's own decision on the same blob, where the file was added.
    if (c.path.rfind("forced/", 0) == 0 || c.path == "nul.bin" || c.path == "nul-late.txt") {
      auto d = diff_file(repo.path(), head, c.path);
      ASSERT_TRUE(d.has_value()) << d.error();
      EXPECT_EQ(d->binary, c.binary);
    }
  }
}

TEST(Files, AHugeFileIsNeverReadWhole) {
  Repo repo;
  // A sparse 1 GiB file of zeros is hashed into a loose object with fast compression, then
  // removed, so only the object store holds it.
  sh("truncate -s 1G huge.bin", repo.path());
  const std::string blob = trimmed(repo.git("-c core.looseCompression=1 hash-object -w huge.bin"));
  sh("rm huge.bin", repo.path());
  repo.write("small.txt", "small\n");
  repo.git("add small.txt");
  // The blob enters the index by id, so nothing writes it back to the work tree.
  repo.git("update-index --add --cacheinfo 100644," + blob + ",huge.bin");
  repo.git("commit -q -m huge");
  const std::string head = repo.head();

  // ru_maxrss is the process's peak resident size, in KiB on Linux, so the difference shows how
  // far the peak rose during these calls.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto f = file_at(repo.path(), head, "huge.bin");
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(f->size, 1ULL << 30);
  EXPECT_TRUE(f->binary);
  EXPECT_FALSE(f->text.has_value());
  auto t = tree_entries(repo.path(), head, "");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->entries.at(0).size, std::optional<std::uint64_t>(1ULL << 30));
  auto b = blame(repo.path(), head, "huge.bin");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "\"huge.bin\" is a binary file; blame reads text files only");
  // With follow, the single commit that added the blob must be found.
  auto h = file_history(repo.path(), "huge.bin", true, 0, 10);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->entries.size(), 1u);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // The peak may rise by less than 128 MiB, an eighth of the blob.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128 * 1024) << "peak grew by " << after.ru_maxrss - before.ru_maxrss << " KiB";
}

TEST(Files, AnswersThroughTheDispatcher) {
  Repo repo;
  const std::string head = every_kind(repo);
  auto t = handle_request("tree_entries", {{"path", repo.path()}, {"commit", head}, {"dir", "dir/sub"}});
  ASSERT_TRUE(t.has_value()) << t.error();
  // The dispatcher's exact text, field order included; size 5 is "deep\n".
  EXPECT_EQ(*t, "{\"entries\":[{\"name\":\"deep.txt\",\"path\":\"dir/sub/deep.txt\",\"kind\":\"file\",\"size\":5,"
                "\"executable\":false}],\"truncated\":false}");
  auto f = handle_request("file_at", {{"path", repo.path()}, {"commit", head}, {"filePath", "a"}});
  ASSERT_TRUE(f.has_value()) << f.error();
  // size 7 is "file a\n", and the text comes JSON-escaped.
  EXPECT_EQ(*f, "{\"size\":7,\"binary\":false,\"text\":\"file a\\n\",\"truncated\":false}");
}

}  // namespace
}  // namespace vostrel
