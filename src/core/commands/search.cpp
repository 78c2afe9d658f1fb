#include "core/commands/search.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/git/bloom.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/pack_file.hpp"
#include "core/git/pack_objects.hpp"
#include "core/git/tree_path.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kShortestId = 4;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// ---------------------------------------------------------------- matching

// What a mode decides about one commit of a stretch.
class Matcher {
 public:
  virtual ~Matcher() = default;
  // Called once for each stretch, before its commits are asked about.
  virtual Result<void> prepare(HistoryReader&, const git::OrderedHistory&) { return {}; }
  virtual Result<bool> matches(HistoryReader& reader, const git::OrderedHistory& order, std::size_t i) = 0;
  // The raw commit when the matcher read it (then it is not read again for
  // its record); empty otherwise.
  virtual std::string take_raw(std::size_t) { return {}; }
};

class IdMatcher final : public Matcher {
 public:
  explicit IdMatcher(const std::string& prefix) : digits_(prefix.size()) {
    git_oid_fromstrn(&prefix_, prefix.data(), prefix.size());  // checked by search_query
  }
  Result<bool> matches(HistoryReader&, const git::OrderedHistory& order, std::size_t i) override {
    return git_oid_ncmp(&order.ids[i], &prefix_, digits_) == 0;
  }

 private:
  git_oid prefix_{};
  std::size_t digits_;
};

// As git log's --regexp-ignore-case --fixed-strings does with PCRE2 in a
// UTF-8 locale: each line of the query (git splits a pattern at line breaks
// and takes any of them) is a caseless literal with Unicode's simple case
// folding. An empty line matches every commit, as it does in git.
class CaselessLiterals {
 public:
  explicit CaselessLiterals(std::string_view query) {
    for (std::size_t start = 0;;) {
      const std::size_t nl = query.find('\n', start);
      const std::string part = lossy_utf8(query.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (part.empty()) {
        every_ = true;
      } else {
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(part.data()), part.size(),
                          PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF, &code, &offset, nullptr);
        if (compiled != nullptr) {
          pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // without it, the interpreter answers alike
          patterns_.emplace_back(compiled);
        }
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    data_.reset(pcre2_match_data_create(1, nullptr));
  }

  bool every() const noexcept { return every_; }

  // Whether the text (any bytes: matched as lossy UTF-8) holds a part.
  bool found_in(std::string_view text) {
    if (every_) return true;
    std::string lossy;
    if (!is_valid_utf8(text)) {
      lossy = lossy_utf8(text);
      text = lossy;
    }
    for (const auto& p : patterns_) {
      if (pcre2_match(p.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                      data_.get(), nullptr) >= 0) {
        return true;
      }
    }
    return false;
  }

 private:
  struct CodeFree {
    void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
  };
  struct DataFree {
    void operator()(pcre2_match_data* d) const noexcept { pcre2_match_data_free(d); }
  };
  bool every_ = false;
  std::vector<std::unique_ptr<pcre2_code, CodeFree>> patterns_;
  std::unique_ptr<pcre2_match_data, DataFree> data_;
};

// The raw commits of a stretch: from the packs where they are stored whole,
// else through libgit2.
class RawCommits {
 public:
  Result<void> read(HistoryReader& reader, const git::OrderedHistory& order) {
    if (!odb_) {
      auto odb = git::make<git::Odb>(git_repository_odb, reader.repo());
      if (!odb) return fail(std::move(odb.error()));
      odb_ = std::move(*odb);
    }
    const git::Packs* packs = reader.packs();
    raw_ = packs != nullptr ? git::read_packed_commits(*packs, order.ids.data(), order.ids.size())
                            : std::vector<std::string>(order.ids.size());
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      if (!raw_[i].empty()) continue;
      auto object = git::make<git::OdbObject>(git_odb_read, odb_.get(), &order.ids[i]);
      if (!object) return fail(std::move(object.error()));
      raw_[i].assign(static_cast<const char*>(git_odb_object_data(object->get())), git_odb_object_size(object->get()));
    }
    return {};
  }

  std::string_view operator[](std::size_t i) const { return raw_[i]; }
  std::string take(std::size_t i) { return std::move(raw_[i]); }

 private:
  git::Odb odb_;
  std::vector<std::string> raw_;
};

// The header of a raw commit (without the blank line) and its message.
std::pair<std::string_view, std::string_view> split_commit(std::string_view raw) {
  const std::size_t blank = raw.find("\n\n");
  if (blank == std::string_view::npos) return {raw, {}};
  return {raw.substr(0, blank + 1), raw.substr(blank + 2)};
}

class TextMatcher final : public Matcher {
 public:
  TextMatcher(const std::string& query, bool author) : literals_(query), author_(author) {}

  Result<void> prepare(HistoryReader& reader, const git::OrderedHistory& order) override {
    if (literals_.every()) return {};
    return raw_.read(reader, order);
  }

  Result<bool> matches(HistoryReader&, const git::OrderedHistory&, std::size_t i) override {
    if (literals_.every()) return true;
    const auto [header, message] = split_commit(raw_[i]);
    if (!author_) return literals_.found_in(message);
    // git matches each author line from after "author " to its last '>'
    // (the time stripped): "Name <email>".
    for (std::size_t at = 0; at < header.size();) {
      const std::size_t nl = header.find('\n', at);
      const std::string_view line = header.substr(at, nl - at);
      at = nl == std::string_view::npos ? header.size() : nl + 1;
      if (!line.starts_with("author ")) continue;
      std::string_view who = line.substr(7);
      const std::size_t gt = who.rfind('>');
      if (gt != std::string_view::npos && gt > 0) who = who.substr(0, gt + 1);
      if (literals_.found_in(who)) return true;
    }
    return false;
  }

  std::string take_raw(std::size_t i) override { return literals_.every() ? std::string() : raw_.take(i); }

 private:
  CaselessLiterals literals_;
  bool author_;
  RawCommits raw_;
};

// A commit's root tree and its first parent's (none for a root commit).
struct CommitTrees {
  std::optional<git_oid> old_tree;
  git_oid new_tree{};
};

// A tree entry as a diff compares it.
struct Entry {
  git_oid id;
  std::uint32_t mode;
  friend bool operator==(const Entry& a, const Entry& b) {
    return a.mode == b.mode && git_oid_equal(&a.id, &b.id) != 0;
  }
};

bool is_tree(const Entry& e) { return (e.mode & 0170000) == 040000; }

// One entry of a tree read raw; the name points into the tree's bytes.
struct Item {
  std::string_view name;
  Entry entry;
};

// git's order of tree entries: by name, a tree's name read as if it ended
// in '/'. A file and a directory of one name are thus two entries apart.
int entry_order(const Item& a, const Item& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  if (const int c = std::memcmp(a.name.data(), b.name.data(), common); c != 0) return c;
  const auto next = [&](const Item& x) -> unsigned {
    if (x.name.size() > common) return static_cast<unsigned char>(x.name[common]);
    return is_tree(x.entry) ? '/' : 0;
  };
  const unsigned ca = next(a);
  const unsigned cb = next(b);
  return ca < cb ? -1 : ca > cb ? 1 : 0;
}

constexpr std::string_view kMalformedTree = "malformed tree object";

// Trees read raw, from the packs where they can be, and walked in their raw
// form: the searches read a tree or two per commit, and libgit2's parsed
// trees (an allocation per entry, a locked cache) cost more than the reading.
class TreeReader {
 public:
  // A commit's trees, from the graph when it holds the commit.
  Result<CommitTrees> trees_of(HistoryReader& reader, const git_oid& id) {
    if (const HistoryGraph* g = reader.graph()) {
      const std::uint32_t pos = g->graph.find(id);
      if (pos != git::CommitGraph::kAbsent) {
        const git::CommitGraph::Link link = g->graph.link(pos);
        if (link.first == git::CommitGraph::kNoLink) return CommitTrees{std::nullopt, g->graph.tree(pos)};
        if (link.first < g->graph.size()) return CommitTrees{g->graph.tree(link.first), g->graph.tree(pos)};
      }
    }
    auto commit = git::make<git::Commit>(git_commit_lookup, reader.repo(), &id);
    if (!commit) return fail(std::move(commit.error()));
    CommitTrees out{std::nullopt, *git_commit_tree_id(commit->get())};
    if (git_commit_parentcount(commit->get()) == 0) return out;
    auto parent = git::make<git::Commit>(git_commit_lookup, reader.repo(), git_commit_parent_id(commit->get(), 0));
    if (!parent) return fail(std::move(parent.error()));
    out.old_tree = *git_commit_tree_id(parent->get());
    return out;
  }

  // An object's raw bytes (a blob's, or anything's).
  Result<git::ObjectBytes> object(HistoryReader& reader, const git_oid& id) {
    if (!objects_) objects_ = std::make_unique<git::ObjectReader>(reader.repo(), reader.packs());
    return objects_->read(id);
  }

  // A tree's raw bytes.
  Result<git::ObjectBytes> read(HistoryReader& reader, const git_oid& id) {
    auto o = object(reader, id);
    if (o && o->type != GIT_OBJECT_TREE) return fail(std::string(kMalformedTree));
    return o;
  }

  // Calls visit(item) for each entry of a raw tree until it answers false;
  // false when the tree is malformed.
  template <class Visit>
  static bool each_item(const git::ObjectBytes& tree, Visit&& visit) {
    return git::each_raw_entry(tree.data.data(), tree.data.size(),
                               [&](std::string_view name, std::uint32_t mode, const git_oid& id) {
                                 return visit(Item{name, Entry{id, mode}});
                               });
  }

  // The entry of that name in a tree.
  Result<std::optional<Entry>> find(HistoryReader& reader, const git_oid& tree, std::string_view name) {
    auto object = read(reader, tree);
    if (!object) return fail(std::move(object.error()));
    std::optional<Entry> found;
    const bool ok = each_item(*object, [&](const Item& item) {
      if (item.name != name) return true;
      found = item.entry;
      return false;
    });
    if (!ok) return fail(std::string(kMalformedTree));
    return found;
  }

  // Every entry of a tree, in its order.
  Result<std::vector<Item>> items(const git::ObjectBytes& tree) {
    std::vector<Item> out;
    out.reserve(tree.data.size() / 28 + 1);  // entries of a usual name length
    if (!each_item(tree, [&](const Item& item) {
          out.push_back(item);
          return true;
        })) {
      return fail(std::string(kMalformedTree));
    }
    return out;
  }

 private:
  std::unique_ptr<git::ObjectReader> objects_;
};

// "path": whether the first-parent diff touches the path or anything below
// it. The path's entry is looked up on both sides: it is changed exactly
// when the two differ (a directory's tree id differs exactly when a file
// below it does). What a tree holds under each name of the path is
// remembered for the call, so a tree met again (the parent's, or a
// directory no commit nearby changed) is not read again.
class PathMatcher final : public Matcher {
 public:
  PathMatcher(const std::string& path, SearchStats& stats) : stats_(stats) {
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (slash > start) components_.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    for (const std::string& c : components_) {
      if (!joined_.empty()) joined_ += '/';
      joined_ += c;
    }
    found_.resize(components_.size());
  }

  Result<bool> matches(HistoryReader& reader, const git::OrderedHistory& order, std::size_t i) override {
    const git_oid& id = order.ids[i];
    if (ruled_out(reader, id)) {
      ++stats_.filtered_out;
      return false;
    }
    ++stats_.trees_compared;
    auto trees = trees_.trees_of(reader, id);
    if (!trees) return fail(std::move(trees.error()));
    std::optional<Entry> before;
    if (trees->old_tree) before = Entry{*trees->old_tree, 040000};
    std::optional<Entry> now = Entry{trees->new_tree, 040000};
    // Down the path on both sides, until the two agree or the path ends.
    for (std::size_t level = 0; level < components_.size() && before != now; ++level) {
      for (std::optional<Entry>* side : {&before, &now}) {
        auto below = entry_below(reader, *side, level);
        if (!below) return fail(std::move(below.error()));
        *side = *below;
      }
    }
    return before != now;
  }

 private:
  // Whether the commit's changed-path filter rules the path out.
  bool ruled_out(HistoryReader& reader, const git_oid& id) {
    const HistoryGraph* g = reader.graph();
    if (g == nullptr || joined_.empty()) return false;
    const std::uint32_t pos = g->graph.find(id);
    if (pos == git::CommitGraph::kAbsent) return false;
    const auto filter = g->graph.changed_paths(pos);
    if (!filter) return false;
    auto it = std::find_if(queries_.begin(), queries_.end(), [&](const auto& q) { return q.first == *filter->settings; });
    if (it == queries_.end()) {
      queries_.emplace_back(*filter->settings, git::BloomQuery::make(joined_, *filter->settings));
      it = std::prev(queries_.end());
    }
    return it->second && !it->second->may_have_changed(filter->filter, filter->size);
  }

  // The entry named by the path's component `level` in `at` (nothing when
  // `at` is nothing or not a tree).
  Result<std::optional<Entry>> entry_below(HistoryReader& reader, const std::optional<Entry>& at, std::size_t level) {
    if (!at || !is_tree(*at)) return std::nullopt;
    auto& known = found_[level];
    if (const auto it = known.find(at->id); it != known.end()) return it->second;
    auto entry = trees_.find(reader, at->id, components_[level]);
    if (!entry) return fail(std::move(entry.error()));
    // Bounded: a long search does not keep every tree it met.
    if (known.size() >= 4096) known.clear();
    known.emplace(at->id, *entry);
    return *entry;
  }

  SearchStats& stats_;
  std::vector<std::string> components_;
  std::string joined_;
  std::vector<std::pair<git::BloomSettings, std::optional<git::BloomQuery>>> queries_;
  TreeReader trees_;
  std::vector<std::unordered_map<git_oid, std::optional<Entry>, git::OidHash, git::OidEqual>> found_;
};

// "content": whether, in some file of the first-parent diff, the query
// occurs a different number of times on the two sides, as git's pickaxe
// (-S) decides: occurrences counted without overlap, byte for byte, binary
// files alike. The trees are compared as git's tree diff compares them
// (entries paired in git's order, so a file and a directory of one name are
// two changes; the same subtree on both sides is not read).
class ContentMatcher final : public Matcher {
 public:
  ContentMatcher(const std::string& query, SearchStats& stats) : query_(query), stats_(stats) {}

  Result<bool> matches(HistoryReader& reader, const git::OrderedHistory& order, std::size_t i) override {
    ++stats_.trees_compared;
    auto trees = trees_.trees_of(reader, order.ids[i]);
    if (!trees) return fail(std::move(trees.error()));
    const std::optional<Entry> old_root =
        trees->old_tree ? std::optional<Entry>(Entry{*trees->old_tree, 040000}) : std::nullopt;
    return differs(reader, old_root, Entry{trees->new_tree, 040000});
  }

 private:
  // Whether two entries of one place (trees, files or nothing) differ in a
  // count.
  Result<bool> differs(HistoryReader& reader, const std::optional<Entry>& a, const std::optional<Entry>& b) {
    if (a && b && *a == *b) return false;
    const bool a_tree = a && is_tree(*a);
    const bool b_tree = b && is_tree(*b);
    if (!a_tree && !b_tree) return counts_differ(reader, a, b);
    static const std::vector<Item> kNone;
    std::shared_ptr<const Listed> la, lb;
    for (const auto& [side, listed] : {std::tie(a, la), std::tie(b, lb)}) {
      if (!side) continue;
      auto l = list(reader, side->id);
      if (!l) return fail(std::move(l.error()));
      listed = std::move(*l);
    }
    const std::vector<Item>& ia = la ? la->items : kNone;
    const std::vector<Item>& ib = lb ? lb->items : kNone;
    std::size_t x = 0, y = 0;
    while (x < ia.size() || y < ib.size()) {
      const int c = x == ia.size() ? 1 : y == ib.size() ? -1 : entry_order(ia[x], ib[y]);
      auto r = c < 0    ? differs(reader, ia[x].entry, std::nullopt)
               : c > 0  ? differs(reader, std::nullopt, ib[y].entry)
                        : differs(reader, ia[x].entry, ib[y].entry);
      if (!r || *r) return r;
      if (c <= 0) ++x;
      if (c >= 0) ++y;
    }
    return false;
  }

  // A tree's entries. The trees listed lately are kept for the call: a
  // commit's parent side is mostly the trees the next commit shows.
  struct Listed {
    git::ObjectBytes object;
    std::vector<Item> items;
  };
  Result<std::shared_ptr<const Listed>> list(HistoryReader& reader, const git_oid& id) {
    if (const auto it = listed_.find(id); it != listed_.end()) return it->second;
    auto object = trees_.read(reader, id);
    if (!object) return fail(std::move(object.error()));
    auto items = trees_.items(*object);
    if (!items) return fail(std::move(items.error()));
    auto l = std::make_shared<const Listed>(Listed{std::move(*object), std::move(*items)});
    if (listed_.size() >= 256) listed_.clear();
    listed_.emplace(id, l);
    return l;
  }

  Result<bool> counts_differ(HistoryReader& reader, const std::optional<Entry>& a, const std::optional<Entry>& b) {
    auto ca = count(reader, a);
    if (!ca) return fail(std::move(ca.error()));
    auto cb = count(reader, b);
    if (!cb) return fail(std::move(cb.error()));
    return *ca != *cb;
  }

  // Occurrences of the query in a file's content, without overlap (as git
  // counts them); a submodule's content is git's text for it.
  Result<std::uint64_t> count(HistoryReader& reader, const std::optional<Entry>& e) {
    if (!e) return 0;
    if ((e->mode & 0170000) == 0160000) return occurrences("Subproject commit " + git::oid_hex(&e->id) + "\n");
    if (const auto it = counted_.find(e->id); it != counted_.end()) return it->second;
    auto blob = trees_.object(reader, e->id);
    if (!blob) return fail(std::move(blob.error()));
    const std::uint64_t n = occurrences(blob->data);
    if (counted_.size() >= 65536) counted_.clear();
    counted_.emplace(e->id, n);
    return n;
  }

  std::uint64_t occurrences(std::string_view text) const {
    std::uint64_t n = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (static_cast<std::size_t>(end - at) >= query_.size()) {
      const void* hit = memmem(at, static_cast<std::size_t>(end - at), query_.data(), query_.size());
      if (hit == nullptr) break;
      ++n;
      at = static_cast<const char*>(hit) + query_.size();
    }
    return n;
  }

  std::string query_;
  SearchStats& stats_;
  TreeReader trees_;
  std::unordered_map<git_oid, std::shared_ptr<const Listed>, git::OidHash, git::OidEqual> listed_;
  // Blobs' counts, by id: each version of a file is one side of two diffs.
  std::unordered_map<git_oid, std::uint64_t, git::OidHash, git::OidEqual> counted_;
};

std::unique_ptr<Matcher> matcher_for(const SearchQuery& q, SearchStats& stats) {
  switch (q.mode) {
    case SearchMode::text: return std::make_unique<TextMatcher>(q.text, false);
    case SearchMode::author: return std::make_unique<TextMatcher>(q.text, true);
    case SearchMode::id: return std::make_unique<IdMatcher>(q.text);
    case SearchMode::path: return std::make_unique<PathMatcher>(q.text, stats);
    case SearchMode::content: return std::make_unique<ContentMatcher>(q.text, stats);
  }
  return nullptr;
}

// ---------------------------------------------------------------- the walk

void append_entry(git::OrderedHistory& out, const git::OrderedHistory& order, std::size_t i) {
  out.ids.push_back(order.ids[i]);
  if (order.times.empty()) return;  // libgit2's walk: ids alone
  if (out.parent_begin.empty()) out.parent_begin.push_back(0);
  out.times.push_back(order.times[i]);
  out.parent_ids.insert(out.parent_ids.end(), order.parent_ids.begin() + order.parent_begin[i],
                        order.parent_ids.begin() + order.parent_begin[i + 1]);
  out.parent_begin.push_back(static_cast<std::uint32_t>(out.parent_ids.size()));
}

// One try of a call; nullopt when the graph did not serve it throughout.
Result<std::optional<SearchAnswer>> search_once(HistoryReader& reader, const SearchQuery& query, std::uint64_t skip,
                                                std::uint64_t limit, const SearchPace& pace, Clock::time_point deadline,
                                                SearchStats& stats) {
  const auto matcher = matcher_for(query, stats);
  SearchAnswer answer;
  git::OrderedHistory found;
  std::vector<std::string> found_raw;
  std::uint64_t at = skip;
  for (bool stop = false; !stop;) {
    const std::uint64_t step = std::max<std::size_t>(pace.stretch, 1);
    auto s = reader.stretch(at, at < UINT64_MAX - step ? at + step : UINT64_MAX);
    if (!s) return fail(std::move(s.error()));
    if (!*s) return std::nullopt;
    const HistoryStretch& stretch = **s;
    answer.total = stretch.length;
    const std::size_t n = stretch.order.ids.size();
    if (n > 0) {
      if (auto r = matcher->prepare(reader, stretch.order); !r) return fail(std::move(r.error()));
    }
    std::size_t i = 0;
    while (i < n && !stop) {
      auto hit = matcher->matches(reader, stretch.order, i);
      if (!hit) return fail(std::move(hit.error()));
      ++stats.commits;
      if (*hit) {
        answer.matches.push_back(SearchMatch{stretch.from + i, {}});
        append_entry(found, stretch.order, i);
        found_raw.push_back(matcher->take_raw(i));
      }
      ++i;
      stop = answer.matches.size() == limit || Clock::now() >= deadline;
    }
    at = stretch.from + i;
    if (i == n && !stretch.more) {
      answer.done = true;
      at = stretch.end;
      stop = true;
    }
  }
  answer.searched = at;
  if (!answer.matches.empty()) {
    // The matches not read yet are read through the kept packs; the plain
    // way to their records scans the packs for them, which costs more than
    // the search itself where thousands of commits match a path.
    std::vector<git_oid> unread;
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < found_raw.size(); ++k) {
      if (!found_raw[k].empty()) continue;
      unread.push_back(found.ids[k]);
      places.push_back(k);
    }
    const git::Packs* packs = unread.empty() ? nullptr : reader.packs();
    if (packs != nullptr) {
      auto read = git::read_packed_commits(*packs, unread.data(), unread.size());
      for (std::size_t j = 0; j < places.size(); ++j) found_raw[places[j]] = std::move(read[j]);
    }
    auto rows = reader.rows(found, &found_raw);
    if (!rows) return fail(std::move(rows.error()));
    if (!*rows) return std::nullopt;
    for (std::size_t k = 0; k < answer.matches.size(); ++k) answer.matches[k].commit = std::move((**rows)[k]);
  }
  return answer;
}

using ReadHistory = std::function<Result<bool>(const std::function<Result<void>(HistoryReader&)>&)>;

Result<SearchAnswer> run_search(const ReadHistory& read, const SearchQuery& query, std::uint64_t skip,
                                std::uint64_t limit, const SearchPace& pace, SearchStats* stats) {
  SearchStats counted;
  SearchAnswer answer{{}, 0, true};  // an unborn HEAD has no history
  auto ran = read([&](HistoryReader& reader) -> Result<void> {
    // Timed from here: a new state's first call also starts its walk, which
    // history_page's first page pays alike.
    const Clock::time_point deadline = Clock::now() + pace.budget;
    auto found = answered<SearchAnswer>(reader, [&](HistoryReader& r) {
      return search_once(r, query, skip, limit, pace, deadline, counted);
    });
    if (!found) return fail(std::move(found.error()));
    answer = std::move(*found);
    return {};
  });
  if (!ran) return fail(std::move(ran.error()));
  if (stats != nullptr) {
    stats->commits += counted.commits;
    stats->trees_compared += counted.trees_compared;
    stats->filtered_out += counted.filtered_out;
  }
  return answer;
}

}  // namespace

Result<SearchMode> search_mode(std::string_view name) {
  if (name == "text") return SearchMode::text;
  if (name == "author") return SearchMode::author;
  if (name == "id") return SearchMode::id;
  if (name == "path") return SearchMode::path;
  if (name == "content") return SearchMode::content;
  return fail("invalid value: " + json_string(name) + R"(, expected one of "text", "author", "id", "path", "content")");
}

Result<SearchQuery> search_query(SearchMode mode, std::string text) {
  if (mode == SearchMode::id) {
    if (text.size() < kShortestId || text.size() > GIT_OID_HEXSZ || !std::all_of(text.begin(), text.end(), is_hex_digit)) {
      return fail("invalid value: " + json_string(text) + ", expected 4 to 40 hexadecimal digits");
    }
  } else if (trim_white_space(text).empty()) {
    return fail("invalid value: " + json_string(text) + ", expected text that is not only white space");
  }
  return SearchQuery{mode, std::move(text)};
}

Result<SearchAnswer> search_commits(const std::string& path, const SearchQuery& query, std::uint64_t skip,
                                    std::uint64_t limit) {
  const auto read = [&](const std::function<Result<void>(HistoryReader&)>& r) { return read_history(path, r); };
  return run_search(read, query, skip, limit, SearchPace{}, nullptr);
}

Result<SearchAnswer> search_commits(HistoryPages& pages, const std::string& path, const SearchQuery& query,
                                    std::uint64_t skip, std::uint64_t limit, const SearchPace& pace,
                                    SearchStats* stats) {
  const auto read = [&](const std::function<Result<void>(HistoryReader&)>& r) { return pages.read(path, r); };
  return run_search(read, query, skip, limit, pace, stats);
}

void write_json(JsonWriter& w, const SearchAnswer& a) {
  w.begin_object();
  w.key("matches");
  w.begin_array();
  for (const SearchMatch& m : a.matches) {
    w.begin_object();
    w.field("index", m.index);
    w.key("commit");
    write_json(w, m.commit);
    w.end_object();
  }
  w.end_array();
  w.field("searched", a.searched);
  w.field("done", a.done);
  w.field("total", a.total);
  w.end_object();
}

}  // namespace vostrel
