#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "core/commands/refs.hpp"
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
