/*
 * Answers path lookups across many commits' trees through caches, keeping trees, parents and times
 * per commit and, per path, each tree's entry for each of its names. A commit's facts come from
 * the commit-graph when it holds the commit, else from a quick parse of the raw commit bytes, else
 * from libgit2's commit object. A path lookup splits the path into names once, then walks down
 * from a root tree, reading each tree met at a depth only once. bound(), run each time commit()
 * reads a new commit, empties either cache once it passes kMostKept entries.
 */
#include "core/git/tree_path.hpp"

#include "core/git/commit_parse.hpp"

namespace vostrel::git {
namespace {

// Enough for the trees and commits of a long run of history; past it the
// caches start again rather than grow with the history.
constexpr std::size_t kMostKept = 1 << 18;

// A tree entry's mode as git_tree_entry_filemode() gives it.
git_filemode_t normalized_mode(std::uint32_t mode) {
  if ((mode & 0170000) == GIT_FILEMODE_TREE) return GIT_FILEMODE_TREE;
  // Any execute bit in any group makes a file executable, e.g. 0100744 gives 0100755; the link and
  // gitlink modes carry no execute bits, so testing this before them cannot misread them.
  if ((mode & 0111) != 0) return GIT_FILEMODE_BLOB_EXECUTABLE;
  if ((mode & 0170000) == GIT_FILEMODE_COMMIT) return GIT_FILEMODE_COMMIT;
  if ((mode & 0170000) == GIT_FILEMODE_LINK) return GIT_FILEMODE_LINK;
  // Every other mode, such as 0100664, reads as a plain blob.
  return GIT_FILEMODE_BLOB;
}

}  // namespace

// Built on first use, so commits served wholly from the graph never open a reader.
ObjectReader& TreePaths::objects() {
  if (!objects_) objects_ = std::make_unique<ObjectReader>(repo_);
  return *objects_;
}

// Caches are dropped whole, not trimmed. last_cache_ points into paths_, so it must be reset with
// it or it would dangle.
void TreePaths::bound() {
  if (commits_.size() > kMostKept) commits_.clear();
  if (steps_kept_ > kMostKept) {
    paths_.clear();
    last_cache_ = nullptr;
    steps_kept_ = 0;
  }
}

// parents() fills scratch_ with graph positions, reused across calls; each is mapped back to an
// id. facts is left untouched unless that succeeds.
bool TreePaths::from_graph(const git_oid& id, CommitFacts& facts) {
  if (!graph_) return false;
  const std::uint32_t pos = graph_->find(id);
  if (pos == CommitGraph::kAbsent) return false;
  scratch_.clear();
  if (!graph_->parents(pos, scratch_)) return false;
  facts.tree = graph_->tree(pos);
  facts.time = graph_->commit_time(pos);
  facts.parents.clear();
  for (const std::uint32_t p : scratch_) facts.parents.push_back(graph_->id(p));
  return true;
}

bool TreePaths::may_have_changed(const git_oid& commit, std::string_view path) {
  // Without a graph, a graph entry or a filter, the answer errs toward true, so the caller reads
  // the trees.
  if (!graph_) return true;
  const std::uint32_t pos = graph_->find(commit);
  if (pos == CommitGraph::kAbsent) return true;
  const auto filter = graph_->changed_paths(pos);
  if (!filter) return true;
  // The query is rebuilt only when the filter settings (compared by value) or the path differ from
  // the last call.
  if (bloom_settings_ == nullptr || !(*bloom_settings_ == *filter->settings) || bloom_path_ != path) {
    bloom_query_ = BloomQuery::make(path, *filter->settings);
    bloom_settings_ = filter->settings;
    bloom_path_ = path;
  }
  // When no query could be made, the commit is treated as possibly changed.
  return !bloom_query_ || bloom_query_->may_have_changed(filter->filter, filter->size);
}

// A returned pointer stays valid until a later call empties commits_ in bound().
Result<const CommitFacts*> TreePaths::commit(const git_oid& id) {
  if (auto it = commits_.find(id); it != commits_.end()) return &it->second;
  bound();
  if (CommitFacts facts{}; from_graph(id, facts)) return &commits_.emplace(id, std::move(facts)).first->second;
  CommitFacts facts{};
  bool parsed = false;
  if (auto raw = objects().read(id); raw && raw->type == GIT_OBJECT_COMMIT) {
    const auto* data = reinterpret_cast<const unsigned char*>(raw->data.data());
    // The fast path needs "tree ", 40 hex digits and a newline at byte 45 (5 + 40), and at least
    // one byte after it; parse_walk_facts then supplies the time and parents.
    const std::size_t size = raw->data.size();
    // The usual form only; anything else is libgit2's to read.
    parsed = size > 46 && std::memcmp(data, "tree ", 5) == 0 && data[45] == '\n' &&
             succeeded(git_oid_fromstrn(&facts.tree, reinterpret_cast<const char*>(data) + 5, GIT_OID_HEXSZ)) &&
             parse_walk_facts(data, size, facts.time, facts.parents);
  } else if (!raw) {
    return fail(std::move(raw.error()));
  }
  // Reached when the quick parse fails or the object is not a commit; libgit2 then reads it or
  // fails with its own error.
  if (!parsed) {
    auto c = make<Commit>(git_commit_lookup, repo_, &id);
    if (!c) return fail(std::move(c.error()));
    facts = CommitFacts{*git_commit_tree_id(c->get()), {}, git_commit_time(c->get())};
    const unsigned n = git_commit_parentcount(c->get());
    for (unsigned i = 0; i < n; ++i) facts.parents.push_back(*git_commit_parent_id(c->get(), i));
  }
  return &commits_.emplace(id, std::move(facts)).first->second;
}

Result<TreePaths::Step> TreePaths::read_step(const git_oid& tree, const std::string& name) {
  auto raw = objects().read(tree);
  if (!raw) return fail(std::move(raw.error()));
  if (raw->type == GIT_OBJECT_TREE) {
    std::optional<Step> found;
    const bool well_formed = each_raw_entry(
        raw->data.data(), raw->data.size(),
        [&](std::string_view entry_name, std::uint32_t mode, const git_oid& id) {
          if (entry_name != name) return true;
          // Returning false stops the scan at the first entry with this name.
          found = Step{true, id, normalized_mode(mode)};
          return false;
        });
    // A name absent from well-formed bytes is a not-found step; only malformed bytes or a non-tree
    // object reach libgit2 below.
    if (well_formed) return found.value_or(Step{false, {}, GIT_FILEMODE_UNREADABLE});
  }
  // Anything unusual is libgit2's to read (and to refuse with its text).
  auto t = make<Tree>(git_tree_lookup, repo_, &tree);
  if (!t) return fail(std::move(t.error()));
  if (const git_tree_entry* e = git_tree_entry_byname(t->get(), name.c_str())) {
    return Step{true, *git_tree_entry_id(e), git_tree_entry_filemode(e)};
  }
  return Step{false, {}, GIT_FILEMODE_UNREADABLE};
}

Result<std::optional<PathEntry>> TreePaths::at(const git_oid& tree, std::string_view path) {
  // Repeating the last path, as a walk down history does, skips the hash lookup of paths_.
  if (last_cache_ == nullptr || path != last_path_) {
    auto [it, fresh] = paths_.try_emplace(std::string(path));
    PathCache& cache = it->second;
    if (fresh) {
      // "a/b/c" gives names a, b, c; there is always at least one name, so "" gives one empty
      // name.
      for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        cache.names.emplace_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      cache.steps.resize(cache.names.size());
    }
    last_path_ = path;
    // paths_ keeps nodes in place on insert, so this pointer holds until bound() clears paths_.
    last_cache_ = &cache;
  }
  PathCache& cache = *last_cache_;
  git_oid at_tree = tree;
  for (std::size_t depth = 0; depth < cache.names.size(); ++depth) {
    auto& steps = cache.steps[depth];
    auto found = steps.find(at_tree);
    // Each depth's map is keyed by the tree id met there, so a tree shared by many commits is read
    // once.
    if (found == steps.end()) {
      auto step = read_step(at_tree, cache.names[depth]);
      if (!step) return fail(std::move(step.error()));
      found = steps.emplace(at_tree, *step).first;
      ++steps_kept_;
    }
    const Step step = found->second;
    if (!step.found) return std::optional<PathEntry>();
    if (depth + 1 == cache.names.size()) {
      // A directory at the end of the path is reported as no entry.
      if (step.mode == GIT_FILEMODE_TREE) return std::optional<PathEntry>();
      return std::optional<PathEntry>(PathEntry{step.id, step.mode});
    }
    // A file, link or submodule in the middle of the path ends the walk with no entry.
    if (step.mode != GIT_FILEMODE_TREE) return std::optional<PathEntry>();
    at_tree = step.id;
  }
  return std::optional<PathEntry>();
}

}  // namespace vostrel::git
