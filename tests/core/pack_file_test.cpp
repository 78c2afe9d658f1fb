// Packs and their indexes read without libgit2: every entry found, the
// commits stored whole read byte for byte as libgit2 reads them, the rest
// declined, and the scan meeting listed commits wherever a pack keeps them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/git/commit_parse.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/pack_file.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using testing::open_libgit2;
using testing::Repo;

// Commit ids the packs hold and how each is stored, from git itself.
std::map<std::string, bool> packed_commits(const Repo& repo) {
  std::map<std::string, bool> whole;
  std::istringstream in(repo.git("verify-pack -v " + repo.path() + "/.git/objects/pack/*.idx"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, type, size, packed, offset, depth;
    fields >> id >> type >> size >> packed >> offset >> depth;
    if (type == "commit") whole[id] = depth.empty();
  }
  return whole;
}

std::string raw_object(git_odb* odb, const git_oid& id) {
  const auto object = git::make<git::OdbObject>(git_odb_read, odb, &id);
  EXPECT_TRUE(object.has_value());
  if (!object) return {};
  return std::string(static_cast<const char*>(git_odb_object_data(object->get())), git_odb_object_size(object->get()));
}

// What a scan of `ids` meets, over every segment, on `threads` threads: each
// id's bytes, and how many times it was handed over.
struct Scanned {
  std::vector<std::string> bytes;
  std::vector<int> times;
};

Scanned scan_all(const git::Packs& packs, const std::vector<git_oid>& ids, int threads) {
  Scanned out{std::vector<std::string>(ids.size()), std::vector<int>(ids.size(), 0)};
  git::CommitScan scan(packs, ids.data(), ids.size());
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  const auto work = [&] {
    git::PackReader reader(std::uint64_t(4) << 10);  // small: windows move often
    for (std::size_t k; (k = next.fetch_add(1)) < scan.segments();) {
      scan.scan(k, reader, [&](std::size_t i, const unsigned char* data, std::size_t size) {
        const std::lock_guard<std::mutex> hold(lock);
        out.bytes[i].assign(reinterpret_cast<const char*>(data), size);
        ++out.times[i];
      });
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(out.times[i] != 0, scan.met(i)) << i;
  return out;
}

std::vector<git_oid> ids_of(const std::string& listing, std::vector<std::string>* hex = nullptr) {
  std::vector<git_oid> ids;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, line.c_str()), 0);
    ids.push_back(id);
    if (hex != nullptr) hex->push_back(line);
  }
  return ids;
}

TEST(PackFile, ReadsWholeCommitsAndDeclinesTheRest) {
  Repo repo;
  // Long, nearly equal messages: repacking stores some commits as deltas.
  const std::string body(3000, 'x');
  for (int i = 0; i < 60; ++i) {
    repo.write("f", std::to_string(i % 3));
    repo.git("add f");
    repo.write(".git/msg", "commit " + std::to_string(i) + "\n\n" + body + std::to_string(i) + "\n");
    repo.git("commit -q --allow-empty -F .git/msg");
  }
  repo.git("repack -adfq --window=250 --depth=50");
  repo.commit_all("loose on top");
  const auto stored = packed_commits(repo);
  ASSERT_FALSE(stored.empty());
  ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& e) { return !e.second; }))
      << "no commit stored as a delta: the case below is not exercised";
  ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& e) { return e.second; }));

  auto lg = open_libgit2(repo);
  auto made_odb = git::make<git::Odb>(git_repository_odb, lg.get());
  ASSERT_TRUE(made_odb.has_value());
  const git::Odb odb = std::move(*made_odb);
  std::vector<git_oid> ids;
  std::vector<std::string> hex;
  std::istringstream in(repo.git("rev-list --all"));
  for (std::string line; std::getline(in, line);) {
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, line.c_str()), 0);
    ids.push_back(id);
    hex.push_back(line);
  }
  git_oid missing;
  ASSERT_EQ(git_oid_fromstr(&missing, "0123456789012345678901234567890123456789"), 0);
  ids.push_back(missing);
  hex.push_back("missing");

  const std::string objects = repo / ".git/objects";
  const auto packs = git::open_packs(objects, true);
  ASSERT_TRUE(packs.has_value());
  const auto read = git::read_packed_commits(*packs, ids.data(), ids.size());
  ASSERT_EQ(read.size(), ids.size());
  int whole = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(hex[i]);
    const auto it = stored.find(hex[i]);
    if (it != stored.end() && it->second) {
      EXPECT_EQ(read[i], raw_object(odb.get(), ids[i]));
      ++whole;
    } else {
      EXPECT_EQ(read[i], "");  // a delta, loose, or not there at all
    }
  }
  EXPECT_GT(whole, 0);

  // Read in pack order instead: the same bytes, for every commit the pack
  // holds whole (repacking wrote them first, newest first), and nothing else.
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const Scanned scanned = scan_all(*packs, ids, threads);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(hex[i]);
      EXPECT_EQ(scanned.bytes[i], read[i]);
      EXPECT_EQ(scanned.times[i], read[i].empty() ? 0 : 1);
    }
  }

  // A pack that is not the one its index describes is not opened at all.
  for (const auto& entry : fs::directory_iterator(objects + "/pack")) {
    if (entry.path().extension() != ".pack") continue;
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char last = static_cast<char>(f.get());
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(last ^ 1));
  }
  EXPECT_FALSE(git::open_packs(objects, true).has_value());
}

TEST(PackFile, ScanMeetsListedCommitsWhereverThePackKeepsThem) {
  Repo repo;
  // fast-import writes objects as they come, oldest first, blobs between the
  // commits; a side branch of many newer commits sits between the listed ones.
  std::string stream;
  for (int i = 1; i <= 700; ++i) {
    const bool side = i > 300 && i <= 500;
    const std::string data = "content " + std::to_string(i);
    const std::string message = "change " + std::to_string(i);
    stream += "commit refs/heads/" + std::string(side ? "side" : "main") + "\nmark :" + std::to_string(i) +
              "\ncommitter C <c@x> " + std::to_string(1700000000 + i) + " +0000\ndata " +
              std::to_string(message.size()) + "\n" + message + "\n";
    if (i == 301) stream += "from :300\n";
    if (i == 501) stream += "from :300\n";
    stream += "M 100644 inline f" + std::to_string(i % 7) + "\ndata " + std::to_string(data.size()) + "\n" + data + "\n\n";
  }
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet < .git/stream");
  repo.git("symbolic-ref HEAD refs/heads/main");

  auto lg = open_libgit2(repo);
  auto made_odb = git::make<git::Odb>(git_repository_odb, lg.get());
  ASSERT_TRUE(made_odb.has_value());
  const git::Odb odb = std::move(*made_odb);
  const std::string objects = repo / ".git/objects";
  // As packed by fast-import, then as git gc packs: newest first, the side
  // branch's commits among the listed ones by date.
  for (const char* repack : {"", "repack -adfq"}) {
    SCOPED_TRACE(repack);
    if (*repack != 0) repo.git(repack);
    const std::vector<git_oid> ids = ids_of(repo.git("rev-list --topo-order --date-order main"));
    ASSERT_EQ(ids.size(), 500U);
    const auto packs = git::open_packs(objects, true);
    ASSERT_TRUE(packs.has_value());
    const Scanned scanned = scan_all(*packs, ids, 2);
    std::size_t met = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (scanned.times[i] == 0) continue;
      ++met;
      EXPECT_EQ(scanned.times[i], 1);
      EXPECT_EQ(scanned.bytes[i], raw_object(odb.get(), ids[i])) << i;
    }
    // Packed newest first, every listed commit is met despite the side branch.
    if (*repack != 0) {
      EXPECT_EQ(met, ids.size());
    }
  }
}

TEST(PackFile, FindsEveryEntryAndNothingElse) {
  Repo repo;
  // Enough objects that the guess and the gallop both have room to miss.
  std::string stream;
  for (int i = 0; i < 3000; ++i) {
    const std::string data = "blob " + std::to_string(i);
    stream += "blob\ndata " + std::to_string(data.size()) + "\n" + data + "\n";
  }
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet < .git/stream");
  std::string idx, pack;
  for (const auto& entry : fs::directory_iterator(repo / ".git/objects/pack")) {
    if (entry.path().extension() == ".idx") idx = entry.path().string();
    if (entry.path().extension() == ".pack") pack = entry.path().string();
  }
  // Mapped (read through) and read piece by piece (lookups) must agree.
  git::Pack mapped;
  git::Pack looked_up;
  ASSERT_TRUE(mapped.open(idx, pack));
  ASSERT_TRUE(looked_up.open(idx, pack, true));
  ASSERT_EQ(mapped.count, 3000U);
  ASSERT_EQ(looked_up.count, 3000U);
  std::set<std::string> present;
  for (std::uint32_t pos = 0; pos < mapped.count; ++pos) {
    git_oid id;
    std::memcpy(id.id, mapped.ids + std::size_t(pos) * GIT_OID_RAWSZ, GIT_OID_RAWSZ);
    for (const git::Pack* p : {&mapped, &looked_up}) {
      const auto found = p->find(id);
      ASSERT_TRUE(found.has_value()) << pos;
      EXPECT_EQ(*found, pos);
      EXPECT_NE(p->offset(pos), 0U);
      EXPECT_EQ(p->offset(pos), mapped.offset(pos));
    }
    present.insert(git::oid_hex(&id));
  }
  EXPECT_EQ(looked_up.offset(looked_up.count), 0U);
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    git_oid id;
    for (auto& b : id.id) b = static_cast<unsigned char>(rng());
    if (i < 256) std::memset(id.id + 1, i % 2 == 0 ? 0x00 : 0xff, GIT_OID_RAWSZ - 1);  // the ends of each range
    if (present.count(git::oid_hex(&id)) != 0) continue;
    EXPECT_FALSE(mapped.find(id).has_value()) << git::oid_hex(&id);
    EXPECT_FALSE(looked_up.find(id).has_value()) << git::oid_hex(&id);
  }
}

}  // namespace
}  // namespace vostrel
