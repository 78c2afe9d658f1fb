#include "core/git/status_bits.hpp"

#include <dirent.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/git/libgit2.hpp"

namespace vostrel::git {
namespace {

// The diff flags git_status_list_new derives from INCLUDE_UNTRACKED and
// RECURSE_UNTRACKED_DIRS (it always adds INCLUDE_TYPECHANGE).
constexpr std::uint32_t kStatusDiffFlags =
    GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;

git_status_options status_options() {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Untracked directories are listed file by file; ignored files, rename
  // detection and sorting are all left off.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  return opts;
}

struct Delta {
  std::string old_path;
  std::string new_path;
  git_delta_t status;
};

// Copies a diff's deltas out, so that nothing refers to the diff (or to the
// thread's repository that owns it) afterwards. False on a delta the status
// list would treat specially (renames: they need both sides' contents).
bool copy_deltas(git_diff* diff, std::vector<Delta>& out) {
  const std::size_t n = git_diff_num_deltas(diff);
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (d == nullptr || d->old_file.path == nullptr || d->new_file.path == nullptr) return false;
    if (d->status == GIT_DELTA_RENAMED) return false;
    out.push_back({d->old_file.path, d->new_file.path, d->status});
  }
  return true;
}

// The status list's translation of one delta of each side.
unsigned int index_bits(git_delta_t s) {
  switch (s) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:
      return GIT_STATUS_INDEX_NEW;
    case GIT_DELTA_DELETED:
      return GIT_STATUS_INDEX_DELETED;
    case GIT_DELTA_MODIFIED:
      return GIT_STATUS_INDEX_MODIFIED;
    case GIT_DELTA_TYPECHANGE:
      return GIT_STATUS_INDEX_TYPECHANGE;
    case GIT_DELTA_CONFLICTED:
      return GIT_STATUS_CONFLICTED;
    default:
      return 0;
  }
}

unsigned int workdir_bits(git_delta_t s) {
  switch (s) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:
    case GIT_DELTA_UNTRACKED:
      return GIT_STATUS_WT_NEW;
    case GIT_DELTA_UNREADABLE:
      return GIT_STATUS_WT_UNREADABLE;
    case GIT_DELTA_DELETED:
      return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED:
      return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_IGNORED:
      return GIT_STATUS_IGNORED;
    case GIT_DELTA_TYPECHANGE:
      return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_CONFLICTED:
      return GIT_STATUS_CONFLICTED;
    default:
      return 0;
  }
}

// The status list's pairing of the two diffs: the HEAD-to-index deltas in
// their own order, the index-to-workdir deltas sorted by old path and then
// by delta status (a stable sort, as libgit2's), walked side by side.
std::vector<StatusBits> pair_deltas(const std::vector<Delta>& h2i, std::vector<Delta> i2w) {
  std::stable_sort(i2w.begin(), i2w.end(), [](const Delta& a, const Delta& b) {
    const int c = a.old_path.compare(b.old_path);
    return c != 0 ? c < 0 : static_cast<int>(a.status) < static_cast<int>(b.status);
  });
  std::vector<StatusBits> out;
  out.reserve(h2i.size() + i2w.size());
  std::size_t i = 0, j = 0;
  while (i < h2i.size() || j < i2w.size()) {
    const Delta* a = i < h2i.size() ? &h2i[i] : nullptr;
    const Delta* b = j < i2w.size() ? &i2w[j] : nullptr;
    const int cmp = b == nullptr ? -1 : a == nullptr ? 1 : a->new_path.compare(b->old_path);
    if (cmp < 0) {
      ++i;
      b = nullptr;
    } else if (cmp > 0) {
      ++j;
      a = nullptr;
    } else {
      ++i;
      ++j;
    }
    const unsigned int bits = (a != nullptr ? index_bits(a->status) : 0) | (b != nullptr ? workdir_bits(b->status) : 0);
    out.push_back({a != nullptr ? a->old_path : b->old_path, bits});
  }
  return out;
}

git_diff_options diff_options() {
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags = kStatusDiffFlags;
  return opts;
}

// ---------------------------------------------------------------- HEAD side

// The id of the tree the index would be written as, when the index's cache
// of trees (its "TREE" extension, kept valid by git and libgit2 only while
// no entry below has changed) holds it for the root. libgit2 answers it with
// git_index_write_tree_to, which returns the cached id without writing. The
// call is pointed at a scratch repository whose object store is empty and in
// memory, so that without a valid cache it fails on the first object it
// cannot find instead of writing trees anywhere.
std::optional<git_oid> cached_index_tree(git_index* index) {
  auto scratch = make<Repository>(git_repository_new);
  auto odb = make<Odb>(git_odb_new);
  git_odb_backend* backend = nullptr;
  if (!scratch || !odb || !succeeded(git_mempack_new(&backend))) return std::nullopt;
  // The object database owns the backend once it is added, not before.
  if (!succeeded(git_odb_add_backend(odb->get(), backend, 1))) {
    backend->free(backend);
    return std::nullopt;
  }
  git_repository_set_odb(scratch->get(), odb->get());
  git_oid id;
  if (!succeeded(git_index_write_tree_to(&id, index, scratch->get()))) return std::nullopt;
  return id;
}

// Whether the index, written as a tree, is known to be exactly `tree`: then
// every path has the same mode and id on both sides and the HEAD-to-index
// diff is empty. Only the index's cached root tree is taken for an answer;
// without it the diff decides, as it also does for conflicts, intent-to-add
// and skip-worktree entries and unusual modes, which a tree does not show.
bool index_is_tree(git_index* index, const git_oid& tree) {
  const std::size_t n = git_index_entrycount(index);
  for (std::size_t k = 0; k < n; ++k) {
    const git_index_entry* e = git_index_get_byindex(index, k);
    if (e == nullptr || GIT_INDEX_ENTRY_STAGE(e) != 0) return false;
    if ((e->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) != 0) return false;
    if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE && e->mode != GIT_FILEMODE_LINK) {
      return false;
    }
  }
  const auto cached = cached_index_tree(index);
  return cached && git_oid_equal(&*cached, &tree) != 0;
}

// ---------------------------------------------------------------- workdir side

// One part of the working tree, named by a path relative to its root (a
// file, or a directory and everything below it), with the number of index
// entries it holds as its expected share of the work.
struct TreeSlice {
  std::string path;
  std::size_t weight = 0;
  bool directory = false;  // a directory on disk and nothing else in the index
};

std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

bool is_index_path(git_index* index, const std::string& path) {
  for (int stage = 0; stage <= 3; ++stage) {
    if (git_index_get_bypath(index, path.c_str(), stage) != nullptr) return true;
  }
  return false;
}

// The parts directly below `prefix` ("" for the root, else ending in '/'):
// every name on disk and every name the index has there.
std::vector<TreeSlice> parts_below(const std::string& root, const std::string& prefix, git_index* index) {
  std::map<std::string, std::size_t> weights;
  for (std::string& name : directory_names(root + prefix)) weights.emplace(prefix + name, 0);
  const std::size_t n = git_index_entrycount(index);
  // The index is sorted by path, so the entries below the prefix are one run.
  std::size_t k = 0;
  if (!prefix.empty() && !succeeded(git_index_find_prefix(&k, index, prefix.c_str()))) k = n;
  for (; k < n; ++k) {
    const std::string_view path(git_index_get_byindex(index, k)->path);
    if (path.compare(0, prefix.size(), prefix) != 0) break;
    const std::size_t slash = path.find('/', prefix.size());
    ++weights[std::string(path.substr(0, slash))];
  }
  std::vector<TreeSlice> parts;
  parts.reserve(weights.size());
  for (auto& [path, weight] : weights) {
    struct stat st;
    const bool directory = lstat((root + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !is_index_path(index, path);
    parts.push_back({path, std::max<std::size_t>(weight, 1), directory});
  }
  return parts;
}

// Cuts the working tree into parts small enough to share out: the biggest
// part is replaced by what lies directly below it while it holds more than
// an eighth of the work and is a real directory, not also a tracked path.
std::vector<TreeSlice> split_work_tree(const std::string& root, git_index* index) {
  std::vector<TreeSlice> parts = parts_below(root, "", index);
  for (int round = 0; round < 16; ++round) {
    std::size_t total = 0;
    for (const TreeSlice& p : parts) total += p.weight;
    auto big = std::max_element(parts.begin(), parts.end(),
                                [](const TreeSlice& a, const TreeSlice& b) { return a.weight < b.weight; });
    if (big == parts.end() || big->weight * 8 <= total || !big->directory) break;
    std::vector<TreeSlice> below = parts_below(root, big->path + "/", index);
    if (below.empty()) break;
    parts.erase(big);
    parts.insert(parts.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  // Directories the index knows nothing of hold an unknown amount of work
  // (untracked files): they go first, so the even shares are made at the end.
  std::sort(parts.begin(), parts.end(), [](const TreeSlice& a, const TreeSlice& b) {
    const bool a_unknown = a.directory && a.weight == 1, b_unknown = b.directory && b.weight == 1;
    return a_unknown != b_unknown ? a_unknown : a.path < b.path;
  });
  return parts;
}

// A part's name in a literal path list for libgit2. A directory is named
// with a trailing slash: libgit2 1.5 misses the tracked files below a bare
// name "a" when the same list holds a name like "a-b" that sorts between "a"
// and "a/".
std::string list_name(const TreeSlice& p) { return p.directory ? p.path + "/" : p.path; }

// Whether no bare name still has index entries below it beside such a
// neighbour, in any list the parts may be grouped into.
bool safe_to_list(const std::vector<TreeSlice>& parts, git_index* index) {
  for (const TreeSlice& p : parts) {
    if (p.directory) continue;
    std::size_t at = 0;
    if (!succeeded(git_index_find_prefix(&at, index, (p.path + "/").c_str()))) continue;
    for (const TreeSlice& q : parts) {
      if (q.path.size() > p.path.size() && q.path.compare(0, p.path.size(), p.path) == 0 &&
          static_cast<unsigned char>(q.path[p.path.size()]) < '/') {
        return false;
      }
    }
  }
  return true;
}

// The parts still to diff, handed out to the threads in shrinking pieces (a
// quarter of what is left, at least a sixteenth of the whole), so that both
// finish at about the same time whatever each piece turns out to cost.
class WorkQueue {
 public:
  explicit WorkQueue(const std::vector<TreeSlice>& parts) : parts_(parts) {
    for (const TreeSlice& p : parts) left_ += p.weight;
    smallest_ = std::max<std::size_t>(left_ / 16, 1);
  }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    const std::size_t want = std::max(left_ / 4, smallest_);
    std::size_t got = 0;
    while (next_ < parts_.size() && got < want) {
      got += parts_[next_].weight;
      names.push_back(list_name(parts_[next_++]));
    }
    left_ -= got;
    return names;
  }

 private:
  const std::vector<TreeSlice>& parts_;
  std::mutex mutex_;
  std::size_t next_ = 0, left_ = 0, smallest_ = 1;
};

// The index-to-workdir diff limited to `paths` (taken literally, as whole
// files or directories); an empty list means the whole tree.
bool workdir_deltas(git_repository* repo, git_index* index, const std::vector<std::string>& paths,
                    std::vector<Delta>& out) {
  git_diff_options opts = diff_options();
  std::vector<char*> names;
  if (!paths.empty()) {
    names.reserve(paths.size());
    for (const std::string& p : paths) names.push_back(const_cast<char*>(p.c_str()));
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    opts.pathspec.strings = names.data();
    opts.pathspec.count = names.size();
  }
  auto diff = make<Diff>(git_diff_index_to_workdir, repo, index, &opts);
  return diff && copy_deltas(diff->get(), out);
}

// Diffs pieces of the queue until it is empty; false on the first failure.
bool drain(git_repository* repo, git_index* index, WorkQueue& queue, std::vector<Delta>& out) {
  for (std::vector<std::string> names = queue.take(); !names.empty(); names = queue.take()) {
    if (!workdir_deltas(repo, index, names, out)) return false;
  }
  return true;
}

// The second thread, on its own repository handle (its ignore rules,
// attributes and filters are read through it), reading the first thread's
// index. The diffs only read the index, through snapshots of its entry list
// that libgit2 takes for concurrent readers; the index is fully loaded and
// sorted before this thread starts and outlives it.
std::optional<std::vector<Delta>> second_thread(const std::string& gitdir, const std::string& workdir,
                                                git_index* index, WorkQueue& queue) {
  auto repo = make<Repository>(git_repository_open, gitdir.c_str());
  if (!repo) return std::nullopt;
  const char* wd = git_repository_workdir(repo->get());
  if (wd == nullptr || workdir != wd) return std::nullopt;
  std::vector<Delta> deltas;
  if (!drain(repo->get(), index, queue, deltas)) return std::nullopt;
  return deltas;
}

// Whether another processor is free at this moment: the fourth field of
// /proc/loadavg counts the tasks running now, this one included. On a busy
// machine a second thread only adds CPU time without ending sooner.
bool processor_idle() {
  const unsigned int processors = std::thread::hardware_concurrency();
  if (processors < 2) return false;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return true;
  double one = 0, five = 0, fifteen = 0;
  unsigned int running = 0, tasks = 0;
  const int got = std::fscanf(f, "%lf %lf %lf %u/%u", &one, &five, &fifteen, &running, &tasks);
  std::fclose(f);
  return got != 5 || running < processors;
}

}  // namespace

Result<std::vector<StatusBits>> plain_status_bits(git_repository* repo, const std::string* only) {
  git_status_options opts = status_options();
  char* spec = only != nullptr ? const_cast<char*>(only->c_str()) : nullptr;
  if (only != nullptr) {
    opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    opts.pathspec.strings = &spec;
    opts.pathspec.count = 1;
  }
  auto list = make<StatusList>(git_status_list_new, repo, &opts);
  if (!list) return fail(std::move(list.error()));

  std::vector<StatusBits> out;
  const std::size_t count = git_status_list_entrycount(list->get());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(list->get(), i);
    if (e == nullptr) break;
    const git_diff_delta* delta = e->head_to_index != nullptr ? e->head_to_index : e->index_to_workdir;
    if (delta == nullptr || delta->old_file.path == nullptr) continue;
    out.push_back({delta->old_file.path, e->status});
  }
  return out;
}

std::optional<std::vector<StatusBits>> split_status_bits(git_repository* repo, StatusThreads threads) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || (git_libgit2_features() & GIT_FEATURE_THREADS) == 0) return std::nullopt;

  // As the status list does: the repository's index, refreshed from disk
  // when it changed there, a failed refresh passed over.
  auto opened_index = make<Index>(git_repository_index, repo);
  if (!opened_index) return std::nullopt;
  const Index index = std::move(*opened_index);
  succeeded(git_index_read(index.get(), 0));
  // A case-insensitive index pairs and orders by other rules, and submodules
  // are examined through a cache of the repository handle: both are left to
  // the plain call.
  if ((git_index_caps(index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) return std::nullopt;
  const std::size_t n = git_index_entrycount(index.get());
  for (std::size_t k = 0; k < n; ++k) {
    const git_index_entry* e = git_index_get_byindex(index.get(), k);
    const unsigned int kind = e == nullptr ? 0 : (e->mode & 0170000);
    if (kind == GIT_FILEMODE_COMMIT || kind == GIT_FILEMODE_TREE || kind == 0) return std::nullopt;
  }

  // HEAD's tree, none when HEAD is unborn (the status list's rule).
  auto head = head_reference(repo);
  if (!head) return std::nullopt;
  Tree head_tree;
  if (*head) {
    auto tree = peel<Tree>((*head)->get());
    if (!tree) return std::nullopt;
    head_tree = std::move(*tree);
  }
  const bool head_matches = head_tree && index_is_tree(index.get(), *git_tree_id(head_tree.get()));

  // Share out the working tree. This thread diffs the HEAD side first and
  // then joins the second thread on the queue.
  const std::string root(workdir);
  const bool two = threads == StatusThreads::kTwo || (threads == StatusThreads::kWhenIdle && processor_idle());
  const std::vector<TreeSlice> parts = two ? split_work_tree(root, index.get()) : std::vector<TreeSlice>{};
  std::vector<Delta> h2i, i2w;
  auto head_side = [&]() {
    if (head_matches) return true;
    const git_diff_options opts = diff_options();
    auto diff = make<Diff>(git_diff_tree_to_index, repo, head_tree.get(), index.get(), &opts);
    return diff && copy_deltas(diff->get(), h2i);
  };
  // On one thread, or with one part only, this thread takes the whole tree
  // unlimited.
  if (parts.size() < 2) {
    if (!head_side()) return std::nullopt;
    if (!workdir_deltas(repo, index.get(), {}, i2w)) return std::nullopt;
    return pair_deltas(h2i, std::move(i2w));
  }
  if (!safe_to_list(parts, index.get())) return std::nullopt;

  WorkQueue queue(parts);
  // The index and the queue must outlive the thread: `second` is declared
  // after them, so on every way out it is joined first.
  std::future<std::optional<std::vector<Delta>>> second =
      std::async(std::launch::async, second_thread, std::string(git_repository_path(repo)), root, index.get(),
                 std::ref(queue));
  const bool first_ok = head_side() && drain(repo, index.get(), queue, i2w);
  std::optional<std::vector<Delta>> theirs = second.get();
  if (!first_ok || !theirs) return std::nullopt;
  i2w.insert(i2w.end(), std::make_move_iterator(theirs->begin()), std::make_move_iterator(theirs->end()));
  return pair_deltas(h2i, std::move(i2w));
}

}  // namespace vostrel::git
