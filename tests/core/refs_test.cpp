#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>

#include "core/commands/refs.hpp"
#include "core/text.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using testing::quote;
using testing::Repo;
using testing::sh;

RefTree refs_ok(const std::string& path) {
  auto r = refs(path);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : RefTree{};
}

std::map<std::string, RefEntry> by_name(const std::vector<RefEntry>& list) {
  std::map<std::string, RefEntry> out;
  for (const auto& e : list) out[e.name] = e;
  return out;
}

TEST(Refs, CloneWithRemotesAndTags) {
  Repo origin;
  origin.write("a", "1");
  const std::string c1 = origin.commit_all("one");
  origin.git("branch dev");
  origin.write("a", "2");
  const std::string c2 = origin.commit_all("two");
  origin.git("tag light " + c1);
  origin.git("tag -a -m annotated annotated " + c2);
  origin.git("tag -a -m nested nested annotated");  // a tag of a tag
  const std::string tree = origin.git("rev-parse HEAD^{tree}").substr(0, 40);
  const std::string blob = origin.git("rev-parse HEAD:a").substr(0, 40);
  origin.git("tag tree-tag " + tree);
  origin.git("tag -a -m blob blob-tag " + blob);

  testing::TempDir dir;
  const std::string clone = dir / "clone";
  sh("git clone -q " + quote(origin.path()) + " " + quote(clone));
  // A local branch whose name ends in /HEAD is never listed either.
  sh("git branch feature/HEAD && git branch topic " + c1, clone);

  const RefTree tree_refs = refs_ok(clone);
  auto local = by_name(tree_refs.local);
  ASSERT_EQ(local.size(), 2u);
  EXPECT_TRUE(local["main"].is_head);
  EXPECT_EQ(local["main"].target, c2);
  EXPECT_FALSE(local["topic"].is_head);
  EXPECT_EQ(local["topic"].target, c1);

  auto remotes = by_name(tree_refs.remotes);
  ASSERT_EQ(remotes.size(), 2u);  // origin/HEAD is left out
  EXPECT_EQ(remotes["origin/main"].target, c2);
  EXPECT_EQ(remotes["origin/dev"].target, c1);
  EXPECT_FALSE(remotes["origin/main"].is_head);

  auto tags = by_name(tree_refs.tags);
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags["light"].target, c1);
  EXPECT_EQ(tags["annotated"].target, c2);  // the commit, not the tag object
  EXPECT_EQ(tags["nested"].target, c2);
  EXPECT_EQ(tags["tree-tag"].target, std::nullopt);
  EXPECT_EQ(tags["blob-tag"].target, std::nullopt);
  for (const auto& t : tree_refs.tags) EXPECT_FALSE(t.is_head);
  // Tags come in the tag list's order (by name).
  std::vector<std::string> names;
  for (const auto& t : tree_refs.tags) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"annotated", "blob-tag", "light", "nested", "tree-tag"}));

  const auto j = nlohmann::ordered_json::parse(to_json_text(tree_refs));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"local", "remotes", "tags"}));
  keys.clear();
  for (auto it = j["tags"][0].begin(); it != j["tags"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "target", "is_head"}));

  // The bare clone is listed like any other repository.
  sh("git clone -q --bare " + quote(origin.path()) + " " + quote(dir / "bare.git"));
  const RefTree bare = refs_ok(dir / "bare.git");
  EXPECT_EQ(by_name(bare.local).size(), 2u);
  EXPECT_EQ(bare.tags.size(), 5u);
}

TEST(Refs, EmptyDetachedAndUndecodable) {
  Repo empty;
  const RefTree none = refs_ok(empty.path());
  EXPECT_TRUE(none.local.empty());
  EXPECT_TRUE(none.remotes.empty());
  EXPECT_TRUE(none.tags.empty());
  EXPECT_EQ(to_json_text(none), R"({"local":[],"remotes":[],"tags":[]})");

  Repo repo;
  repo.write("a", "1");
  const std::string c1 = repo.commit_all("one");
  repo.git("checkout -q --detach");
  repo.git("tag ok");
  repo.git("symbolic-ref refs/heads/alias refs/heads/main");
  // Names that are not UTF-8 are left out; loose refs take the bytes as given.
  repo.write(".git/refs/tags/bad\xFFtag", c1 + "\n");
  repo.write(".git/refs/heads/bad\xFE", c1 + "\n");
  // A tag that points at a missing object resolves to nothing.
  repo.write(".git/refs/tags/dangling", "0123456789012345678901234567890123456789\n");

  const RefTree t = refs_ok(repo.path());
  auto local = by_name(t.local);
  ASSERT_EQ(local.size(), 2u);
  for (const auto& e : t.local) EXPECT_FALSE(e.is_head) << e.name;
  EXPECT_EQ(local["alias"].target, std::nullopt);  // symbolic
  EXPECT_EQ(local["main"].target, c1);
  auto tags = by_name(t.tags);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags["ok"].target, c1);
  EXPECT_EQ(tags["dangling"].target, std::nullopt);
  EXPECT_TRUE(nlohmann::json::accept(to_json_text(t)));
}

// The listings as libgit2's branch iterator and tag list give them, each tag
// then looked up and peeled: what refs must answer, read its own way.
RefTree listed_by_libgit2(const std::string& path) {
  auto opened = git::make<git::Repository>(git_repository_open, path.c_str());
  EXPECT_TRUE(opened.has_value());
  const git::Repository repo = std::move(opened).value_or(git::Repository());
  RefTree out;
  for (const git_branch_t kind : {GIT_BRANCH_LOCAL, GIT_BRANCH_REMOTE}) {
    auto made = git::make<git::BranchIterator>(git_branch_iterator_new, repo.get(), kind);
    EXPECT_TRUE(made.has_value());
    if (!made) continue;
    git_reference* raw_ref = nullptr;
    git_branch_t seen;
    int rc;
    while ((rc = git_branch_next(&raw_ref, &seen, made->get())) != GIT_ITEROVER) {
      if (rc < 0) continue;
      const git::Reference owned(raw_ref);
      git_reference* ref = owned.get();
      const char* name = nullptr;
      const std::string n = git_branch_name(&name, ref) == 0 ? name : "";
      if (!n.empty() && is_valid_utf8(n) && !(n.size() >= 5 && n.ends_with("/HEAD"))) {
        std::optional<std::string> target;
        if (const git_oid* t = git_reference_target(ref)) target = git_oid_tostr_s(t);
        (kind == GIT_BRANCH_LOCAL ? out.local : out.remotes)
            .push_back(RefEntry{n, target, kind == GIT_BRANCH_LOCAL && git_branch_is_head(ref) == 1});
      }
    }
  }
  git_strarray names{};
  if (git_tag_list(&names, repo.get()) == 0) {
    for (std::size_t i = 0; i < names.count; ++i) {
      const std::string n = names.strings[i];
      if (!is_valid_utf8(n)) continue;
      std::optional<std::string> target;
      if (auto ref = git::make<git::Reference>(git_reference_lookup, repo.get(), ("refs/tags/" + n).c_str())) {
        if (auto peeled = git::make<git::Object>(git_reference_peel, ref->get(), GIT_OBJECT_COMMIT)) {
          target = git_oid_tostr_s(git_object_id(peeled->get()));
        }
      }
      out.tags.push_back(RefEntry{n, target, false});
    }
    git_strarray_dispose(&names);
  }
  git_error_clear();
  return out;
}

TEST(Refs, SameAsLibgit2ListingsWhereverRefsAreStored) {
  Repo repo;
  repo.write("a", "1");
  const std::string c1 = repo.commit_all("one");
  repo.write("a", "2");
  const std::string c2 = repo.commit_all("two");
  const std::string tree = repo.git("rev-parse HEAD^{tree}").substr(0, 40);
  repo.git("branch feature/deep/x " + c1);
  repo.git("branch zed " + c1);
  repo.git("update-ref refs/remotes/origin/main " + c2);
  repo.git("update-ref refs/remotes/up/topic/x " + c1);
  repo.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
  repo.git("tag light " + c1);
  repo.git("tag -a -m annotated annotated " + c2);
  repo.git("tag -a -m nested v/nested annotated");
  repo.git("tag tree-tag " + tree);
  // Packed, then some of them changed again as loose references.
  repo.git("pack-refs --all");
  repo.git("branch -f zed " + c2);
  repo.git("tag -f light " + c2);
  repo.git("branch after " + c1);
  repo.git("tag later " + c2);
  // A symbolic tag to a tag, and names that are not UTF-8.
  repo.git("symbolic-ref refs/tags/alias refs/tags/light");
  repo.write(".git/refs/tags/bad\xFFtag", c1 + "\n");
  repo.write(".git/refs/heads/bad\xFE", c1 + "\n");

  const auto same = [&] {
    const RefTree mine = refs_ok(repo.path());
    EXPECT_EQ(to_json_text(mine), to_json_text(listed_by_libgit2(repo.path())));
    return mine;
  };
  const RefTree mixed = same();
  // Loose ones first, then the packed ones, each part by name.
  std::vector<std::string> names;
  for (const auto& e : mixed.local) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"after", "zed", "feature/deep/x", "main"}));
  names.clear();
  for (const auto& e : mixed.tags) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "later", "light", "annotated", "tree-tag", "v/nested"}));
  repo.git("checkout -q --detach");
  same();
  repo.git("pack-refs --all");
  const RefTree packed = same();

  // Broken tags: a symbolic one that leads nowhere, one that leads to
  // itself, names git refuses written into packed-refs, a loose file that
  // cannot be read over a packed tag. Each is left out or read as the
  // references iterator reads it, and the rest are listed (libgit2's tag list
  // answers no tags at all for any of them).
  repo.git("symbolic-ref refs/tags/broken refs/tags/nowhere");
  repo.git("symbolic-ref refs/tags/loop refs/tags/loop");
  std::string packed_refs = testing::read_file(repo / ".git/packed-refs");
  for (const char* bad : {"zz~1", "zz^{tree}", "zz:f", "zz@{0}", "zz..y"}) {
    packed_refs += c1 + " refs/tags/" + bad + "\n";
  }
  repo.write(".git/packed-refs", packed_refs);
  repo.write(".git/refs/tags/annotated", "not a reference\n");
  EXPECT_EQ(to_json_text(refs_ok(repo.path())), to_json_text(packed));
}

TEST(Refs, OpenErrors) {
  testing::TempDir dir;
  auto r = refs(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not find repository from '" + dir.path() + "'");
  auto nul = refs(std::string("x\0y", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "data contained a nul byte that could not be represented as a string");
}

}  // namespace
}  // namespace vostrel
