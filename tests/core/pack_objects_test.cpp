// Objects read from the packs with their deltas applied, against libgit2's
// reading of the same objects: every object of histories packed the ways git
// packs them (offset and reference deltas, deep chains, several packs), in
// history order and shuffled, and what the packs do not hold left to libgit2.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/git/libgit2.hpp"
#include "core/git/pack_objects.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using testing::open_libgit2;
using testing::Repo;

// One object of the repository: its hex id as git printed it, the parsed id, and whether a pack
// holds it; the id is parsed after the struct is built.
struct Stored {
  std::string id;
  git_oid oid;
  bool packed;
};

// Every object of the repository, and whether a pack holds it.
std::vector<Stored> all_objects(const Repo& repo) {
  // The whole verify-pack listing is kept as one string, and an object counts as packed when its
  // hex id appears anywhere in it, so loose objects come out false.
  const std::string packed_ids = repo.git("verify-pack -v " + repo.path() + "/.git/objects/pack/*.idx");
  std::vector<Stored> out;
  // cat-file with --batch-all-objects names every object, loose and packed alike, one id per line.
  std::istringstream in(repo.git("cat-file --batch-all-objects --batch-check='%(objectname)'"));
  for (std::string id; std::getline(in, id);) {
    Stored s{id, {}, packed_ids.find(id) != std::string::npos};
    EXPECT_EQ(git_oid_fromstr(&s.oid, id.c_str()), 0);
    out.push_back(s);
  }
  return out;
}

// How many entries the packs store as deltas.
int deltas(const Repo& repo) {
  int n = 0;
  std::istringstream in(repo.git("verify-pack -v " + repo.path() + "/.git/objects/pack/*.idx"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, type, size, packed, offset, depth;
    // verify-pack -v prints a depth and a base id only after deltified entries, so a non-empty
    // sixth field marks a delta; summary lines fail the type check and are not counted.
    fields >> id >> type >> size >> packed >> offset >> depth;
    if ((type == "tree" || type == "blob" || type == "commit") && !depth.empty()) ++n;
  }
  return n;
}

// A history of small edits to a few files in nested directories, so that
// trees, blobs and commits are stored as chains of deltas.
void grow(const Repo& repo, int from, int to) {
  // Seeding with `from` makes each call repeatable, while different ranges get different edits.
  std::mt19937 rng(static_cast<unsigned>(from));
  std::vector<std::string> lines(200);
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = "line " + std::to_string(i) + " of the file";
  for (int c = from; c < to; ++c) {
    // Three random lines change per commit, so consecutive versions are nearly equal and repacking
    // tends to store them as deltas.
    for (int k = 0; k < 3; ++k) lines[rng() % lines.size()] = "changed in " + std::to_string(c);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    // Four files in a nested directory take turns, so the trees along src/deep/a change with most
    // commits; the prefix written below grows by one byte per commit, e.g. 510 bytes at c = 10.
    repo.write("src/deep/a/file" + std::to_string(c % 4) + ".txt", text);
    repo.write("src/other" + std::to_string(c % 3) + ".txt", text.substr(0, 500 + c));
    repo.write("top.txt", "version " + std::to_string(c) + "\n");
    repo.commit_all("change " + std::to_string(c) + "\n\n" + text.substr(0, 300), 1700000000 + c);
  }
}

TEST(PackObjects, ReadsEveryObjectAsLibgit2Does) {
  const struct Case {
    const char* name;
    const char* repack;  // after the first 60 commits
    const char* more;    // after 20 more
  } cases[] = {
      {"offset deltas, deep chains", "repack -adfq --window=250 --depth=50", nullptr},
      {"reference deltas", "-c repack.useDeltaBaseOffset=false repack -adfq --window=50 --depth=20", nullptr},
      {"two packs and loose objects", "repack -adfq", "repack -dq"},
  };
  // Each case gets a fresh repository: 60 commits, the first repack, optionally 20 more commits
  // and a second command, then commits 80 to 82 left loose.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    grow(repo, 0, 60);
    repo.git(c.repack);
    if (c.more != nullptr) {
      grow(repo, 60, 80);
      // Without -a, this repack packs only the loose objects into a new pack, which is why two
      // packs are expected below.
      repo.git(c.more);
    }
    grow(repo, 80, 83);  // loose
    // Below this count the delta-applying path would hardly run, and the comparison would prove
    // little.
    ASSERT_GT(deltas(repo), 50) << "few deltas: the case is not exercised";

    auto lg = open_libgit2(repo);
    auto made_odb = git::make<git::Odb>(git_repository_odb, lg.get());
    ASSERT_TRUE(made_odb.has_value());
    const git::Odb odb = std::move(*made_odb);
    const auto packs = git::open_packs(repo / ".git/objects");
    ASSERT_TRUE(packs.has_value());
    ASSERT_EQ(packs->size(), c.more != nullptr ? 2U : 1U);

    std::vector<Stored> objects = all_objects(repo);
    ASSERT_GT(objects.size(), 200U);
    std::mt19937 rng(3);
    // The second pass reads in shuffled order, so deltas are met before their bases; each pass
    // starts from new readers.
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(shuffled ? "shuffled" : "in id order");
      if (shuffled) std::shuffle(objects.begin(), objects.end(), rng);
      git::PackObjects from_packs(*packs);
      git::ObjectReader reader(lg.get());
      int read = 0;
      for (const Stored& s : objects) {
        SCOPED_TRACE(s.id);
        // libgit2's own read of the object is the answer both readers are held to.
        const auto plain = git::make<git::OdbObject>(git_odb_read, odb.get(), &s.oid);
        ASSERT_TRUE(plain.has_value());
        const std::string_view want(static_cast<const char*>(git_odb_object_data(plain->get())),
                                    git_odb_object_size(plain->get()));
        const auto packed = from_packs.read(s.oid);
        // The packs must answer exactly the objects verify-pack listed and decline the loose ones.
        EXPECT_EQ(packed.has_value(), s.packed);
        if (packed) {
          EXPECT_EQ(packed->type, git_odb_object_type(plain->get()));
          EXPECT_EQ(packed->data(), want);
          ++read;
        }
        // ObjectReader must answer every object, packed or loose, with the same type and bytes.
        const auto either = reader.read(s.oid);
        ASSERT_TRUE(either.has_value()) << either.error();
        EXPECT_EQ(either->type, git_odb_object_type(plain->get()));
        EXPECT_EQ(either->data, want);
      }
      EXPECT_GT(read, 200);
    }
  }
}

TEST(PackObjects, LeavesWhatThePacksDoNotHoldToLibgit2) {
  Repo repo;
  grow(repo, 0, 5);
  repo.git("repack -adq");
  auto lg = open_libgit2(repo);
  git_oid missing;
  ASSERT_EQ(git_oid_fromstr(&missing, "0123456789012345678901234567890123456789"), 0);
  const auto packs = git::open_packs(repo / ".git/objects");
  ASSERT_TRUE(packs.has_value());
  git::PackObjects from_packs(*packs);
  // An id in no pack is declined by the packs; ObjectReader then fails with a message that names
  // the id.
  EXPECT_FALSE(from_packs.read(missing).has_value());
  git::ObjectReader reader(lg.get());
  const auto answer = reader.read(missing);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("0123456789"), std::string::npos) << answer.error();

  // No packs at all: everything through libgit2.
  Repo loose;
  // No repack here, so no pack exists and every read goes to libgit2.
  grow(loose, 0, 2);
  auto lg_loose = open_libgit2(loose);
  git::ObjectReader loose_reader(lg_loose.get());
  git_oid head;
  ASSERT_EQ(git_oid_fromstr(&head, loose.head().c_str()), 0);
  const auto commit = loose_reader.read(head);
  ASSERT_TRUE(commit.has_value()) << commit.error();
  EXPECT_EQ(commit->type, GIT_OBJECT_COMMIT);
  // The commit's raw bytes must match what git prints for HEAD.
  EXPECT_EQ(std::string(commit->data), loose.git("cat-file commit HEAD"));
}

}  // namespace
}  // namespace vostrel
