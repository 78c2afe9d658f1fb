#include "core/git/tree_path.hpp"

namespace vostrel::git {
namespace {

// Enough for the trees and commits of a long run of history; past it the
// caches start again rather than grow with the history.
constexpr std::size_t kMostKept = 1 << 18;

}  // namespace

void TreePaths::bound() {
  if (commits_.size() > kMostKept) commits_.clear();
  if (steps_kept_ > kMostKept) {
    paths_.clear();
    steps_kept_ = 0;
  }
}

Result<const CommitFacts*> TreePaths::commit(const git_oid& id) {
  if (auto it = commits_.find(id); it != commits_.end()) return &it->second;
  bound();
  auto c = make<Commit>(git_commit_lookup, repo_, &id);
  if (!c) return fail(std::move(c.error()));
  CommitFacts facts{*git_commit_tree_id(c->get()), {}, git_commit_time(c->get())};
  const unsigned n = git_commit_parentcount(c->get());
  facts.parents.reserve(n);
  for (unsigned i = 0; i < n; ++i) facts.parents.push_back(*git_commit_parent_id(c->get(), i));
  return &commits_.emplace(id, std::move(facts)).first->second;
}

Result<std::optional<PathEntry>> TreePaths::at(const git_oid& tree, std::string_view path) {
  auto [it, fresh] = paths_.try_emplace(std::string(path));
  PathCache& cache = it->second;
  if (fresh) {
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      cache.names.emplace_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    cache.steps.resize(cache.names.size());
  }
  git_oid at_tree = tree;
  for (std::size_t depth = 0; depth < cache.names.size(); ++depth) {
    auto& steps = cache.steps[depth];
    auto found = steps.find(at_tree);
    if (found == steps.end()) {
      auto t = make<Tree>(git_tree_lookup, repo_, &at_tree);
      if (!t) return fail(std::move(t.error()));
      Step step{false, {}, GIT_FILEMODE_UNREADABLE};
      if (const git_tree_entry* e = git_tree_entry_byname(t->get(), cache.names[depth].c_str())) {
        step = Step{true, *git_tree_entry_id(e), git_tree_entry_filemode(e)};
      }
      found = steps.emplace(at_tree, step).first;
      ++steps_kept_;
    }
    const Step step = found->second;
    if (!step.found) return std::optional<PathEntry>();
    const bool last = depth + 1 == cache.names.size();
    if (last) {
      if (step.mode == GIT_FILEMODE_TREE) return std::optional<PathEntry>();
      return std::optional<PathEntry>(PathEntry{step.id, step.mode});
    }
    if (step.mode != GIT_FILEMODE_TREE) return std::optional<PathEntry>();
    at_tree = step.id;
  }
  return std::optional<PathEntry>();
}

}  // namespace vostrel::git
