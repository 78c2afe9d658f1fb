// A commit-graph built in memory from the packs must order the history as
// libgit2's walk does, whatever way the packs and loose objects hold it, and
// is not built for a short history.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/git/libgit2.hpp"
#include "core/git/pack_scan.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

using testing::graph_order;
using testing::grow_random_history;
using testing::libgit2_order;
using testing::open_libgit2;
using testing::Repo;

TEST(PackScan, GraphBuiltFromPacksOrdersAsLibgit2Walks) {
  for (unsigned seed = 11; seed <= 14; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    int made = grow_random_history(repo, rng, 0, 300);
    const std::string objects = repo / ".git/objects";
    struct Form {
      const char* name;
      const char* command;  // run before the check
      int more;             // commits added (loose) before the command
    };
    for (const Form& form : {Form{"one pack", "repack -adkq", 0},
                             Form{"newer commits loose", nullptr, 40},
                             Form{"two packs", "repack -dq", 30},
                             Form{"repacked from scratch", "repack -adfkq --window=250 --depth=250", 0}}) {
      SCOPED_TRACE(form.name);
      if (form.more > 0 && form.command == nullptr) {
        // Loose commits on top: some merges, some times equal to others.
        testing::sh("export GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=C GIT_COMMITTER_EMAIL=c@x; "
                    "for i in $(seq " + std::to_string(form.more) +
                        "); do p=\"-p main\"; [ $((i % 4)) = 0 ] && p=\"$p -p b$((i % 5))\"; "
                        "c=$(GIT_COMMITTER_DATE=\"@$((1600000100 + i % 7)) +0000\" git commit-tree $p -m l$i "
                        "4b825dc642cb6eb9a060e54bf8d69288fbee4904) && git update-ref refs/heads/main $c; done",
                    repo.path());
      } else if (form.more > 0) {
        made = grow_random_history(repo, rng, made, form.more);
      }
      if (form.command != nullptr) repo.git(form.command);
      auto lg = open_libgit2(repo);
      const std::vector<std::string> expected = libgit2_order(lg.get());
      git_oid head;
      ASSERT_EQ(git_reference_name_to_id(&head, lg.get(), "HEAD"), 0);
      const auto graph = git::graph_from_packs(lg.get(), objects, head, 1);
      ASSERT_TRUE(graph.has_value());
      std::uint64_t reachable = 0;
      EXPECT_EQ(graph_order(lg.get(), *graph, SIZE_MAX, &reachable), expected);
      EXPECT_EQ(reachable, expected.size());
      // Each commit's root tree too, which path searches read from it.
      for (std::uint32_t pos = 0; pos < graph->size(); ++pos) {
        const git_oid id = graph->id(pos);
        const git_oid tree = graph->tree(pos);
        auto commit = git::make<git::Commit>(git_commit_lookup, lg.get(), &id);
        ASSERT_TRUE(commit.has_value());
        EXPECT_TRUE(git_oid_equal(&tree, git_commit_tree_id(commit->get())));
      }
    }
    // A first-parent line shorter than asked for: no graph.
    auto lg = open_libgit2(repo);
    git_oid head;
    ASSERT_EQ(git_reference_name_to_id(&head, lg.get(), "HEAD"), 0);
    EXPECT_FALSE(git::graph_from_packs(lg.get(), objects, head, 100000).has_value());
  }
}

}  // namespace
}  // namespace vostrel
