#include "core/commands/refs.hpp"

#include <string_view>

#include "core/git/libgit2.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

// A remote's symbolic HEAD (origin/HEAD) is never listed, nor any branch
// whose name ends the same way.
bool ends_with_head(const std::string& name) {
  static constexpr std::string_view kSuffix = "/HEAD";
  return name.size() >= kSuffix.size() &&
         std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

// The commit a tag leads to: the reference peeled directly rather than its
// name revision-parsed (libgit2 1.5's parser reads a trailing "@" of a tag
// name as HEAD, and leaks the reference when the tag's object is missing).
std::optional<std::string> tag_target(const git_reference* ref) {
  auto peeled = git::make<git::Object>(git_reference_peel, ref, GIT_OBJECT_COMMIT);
  if (!peeled) return std::nullopt;
  return git::oid_hex(git_object_id(peeled->get()));
}

// A symbolic tag is listed only when it resolves to a reference.
bool resolves(const git_reference* ref) {
  return git_reference_type(ref) != GIT_REFERENCE_SYMBOLIC ||
         git::make<git::Reference>(git_reference_resolve, ref).has_value();
}

// The tags in the order of libgit2's tag list, each with its target. The
// tag list reads every reference to keep the tags, and each tag would then be
// read twice more to be looked up and peeled; here each is read once. A
// symbolic tag that resolves to nothing is left out, as git leaves it out;
// libgit2's tag list answers an empty list for the whole repository then (and
// for a tag name git would refuse).
std::vector<RefEntry> list_tags(git_repository* repo) {
  std::vector<RefEntry> tags;
  auto iter = git::make<git::ReferenceIterator>(git_reference_iterator_glob_new, repo, "refs/tags/*");
  if (!iter) return tags;
  static constexpr std::string_view kPrefix = "refs/tags/";
  for (;;) {
    auto ref = git::next<git::Reference>(git_reference_next, iter->get());
    if (!ref) return {};
    if (!*ref) break;
    const char* const full_name = git_reference_name((*ref)->get());
    const std::string_view full = full_name;
    // A name git would refuse (written into packed-refs by hand) is left out,
    // as git leaves it out.
    int valid = 0;
    if (full.substr(0, kPrefix.size()) != kPrefix || !git::succeeded(git_reference_name_is_valid(&valid, full_name)) ||
        valid == 0) {
      continue;
    }
    if (!resolves((*ref)->get())) continue;
    auto name = strict_utf8(full.substr(kPrefix.size()));
    if (!name) continue;
    tags.push_back(RefEntry{std::move(*name), tag_target((*ref)->get()), false});
  }
  return tags;
}

// Branches of the kinds asked for, each appended to the list of its kind.
// The branch iterator goes through every reference and keeps those of the
// kinds asked for, so one pass for both kinds reads each reference once
// instead of twice and yields each kind in the same order.
void collect_branches(git_repository* repo, git_branch_t kinds, std::vector<RefEntry>* local,
                      std::vector<RefEntry>* remote) {
  git::for_each_branch(repo, kinds, [&](git::BranchEntry&& b) {
    std::vector<RefEntry>* out = b.kind == GIT_BRANCH_REMOTE ? remote : local;
    if (out == nullptr || ends_with_head(b.name)) return;
    out->push_back(RefEntry{std::move(b.name), std::move(b.target), b.is_head});
  });
}

}  // namespace

std::vector<RefEntry> list_branches(git_repository* repo, git_branch_t kind) {
  std::vector<RefEntry> out;
  collect_branches(repo, kind, kind == GIT_BRANCH_REMOTE ? nullptr : &out,
                   kind == GIT_BRANCH_REMOTE ? &out : nullptr);
  return out;
}

Result<RefTree> refs(const std::string& path) {
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  const git::UnverifiedReads unverified;

  RefTree tree;
  collect_branches(repo, GIT_BRANCH_ALL, &tree.local, &tree.remotes);
  tree.tags = list_tags(repo);
  return tree;
}

void write_json(JsonWriter& w, const RefEntry& e) {
  w.begin_object();
  w.field("name", e.name);
  w.field("target", e.target);
  w.field("is_head", e.is_head);
  w.end_object();
}

namespace {
void write_list(JsonWriter& w, std::string_view key, const std::vector<RefEntry>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& e : list) write_json(w, e);
  w.end_array();
}
}  // namespace

void write_json(JsonWriter& w, const RefTree& t) {
  w.begin_object();
  write_list(w, "local", t.local);
  write_list(w, "remotes", t.remotes);
  write_list(w, "tags", t.tags);
  w.end_object();
}

}  // namespace vostrel
