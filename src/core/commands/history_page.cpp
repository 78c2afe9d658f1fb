/*
 * Serves history pages, membership checks and whole-history reads from one walk kept per process
 * across calls. state_of discovers the repository and compares its git directory, HEAD id and a
 * digest of every reference with the kept state, starting afresh when any of them differs. It then
 * tries the commit-graph once for that state. Each request prefers the graph, whose pages are
 * checked against the commits they list. If that fails, it falls back to libgit2's full walk, or
 * for first-parent requests to a chain read one commit at a time only as far as asked. The free
 * functions take one process-wide mutex and forward to a single static HistoryPages.
 */
#include "core/commands/history_page.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/commands/history_read.hpp"
#include "core/git/history_order.hpp"
#include "core/git/libgit2.hpp"

namespace vostrel {
namespace {

// Every reference, HEAD itself included, folded into one digest: any that
// moves, appears or goes changes it. nullopt when one cannot be read.
std::optional<git_oid> references_digest(git_repository* repo) {
  std::string text;
  // Each reference adds its name, a NUL, its direct target's hex or its symbolic target, then a
  // newline, so names and targets cannot run together.
  const auto add = [&](const git_reference* ref) {
    text += git_reference_name(ref);
    text += '\0';
    if (const git_oid* target = git_reference_target(ref)) {
      text += git::oid_hex(target);
    } else if (const char* symbolic = git_reference_symbolic_target(ref)) {
      text += symbolic;
    }
    text += '\n';
  };
  // HEAD is added first on its own, so a change in what HEAD points at changes the text even apart
  // from the iterator's listing.
  auto head = git::make<git::Reference>(git_reference_lookup, repo, "HEAD");
  if (!head) return std::nullopt;
  add(head->get());
  auto iter = git::make<git::ReferenceIterator>(git_reference_iterator_new, repo);
  if (!iter) return std::nullopt;
  for (;;) {
    // next gives an error, an empty value at the end, or a reference. An error gives up the digest
    // rather than hashing a partial list.
    auto ref = git::next<git::Reference>(git_reference_next, iter->get());
    if (!ref) return std::nullopt;
    if (!*ref) break;
    add((*ref)->get());
  }
  git_oid digest;
  // The text is hashed as a blob would be, giving an oid-sized digest, and no object is written.
  if (!git::succeeded(git_odb_hash(&digest, text.data(), text.size(), GIT_OBJECT_BLOB))) return std::nullopt;
  return digest;
}

// Places skip to skip + limit - 1 of a list of `size`, cut to it.
struct Span {
  std::size_t from;
  std::size_t to;
  bool more;
};
Span span(std::size_t size, std::uint64_t skip, std::uint64_t limit) {
  // For example, with size 10, skip 8 and limit 5 the result is from 8, to 10, more false. A skip
  // of 20 clamps from to 10, giving an empty span.
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, size));
  // from never exceeds size, so size - from cannot wrap.
  const std::size_t to = from + static_cast<std::size_t>(std::min<std::uint64_t>(limit, size - from));
  return Span{from, to, to < size};
}

// Any commit that cannot be looked up fails the whole page, whereas open_repo's walk skips such
// commits.
Result<std::vector<CommitInfo>> looked_up_rows(git_repository* repo, const git_oid* ids, std::size_t n) {
  std::vector<CommitInfo> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto commit = git::make<git::Commit>(git_commit_lookup, repo, &ids[i]);
    if (!commit) return fail(std::move(commit.error()));
    rows.push_back(commit_info(&ids[i], commit->get()));
  }
  return rows;
}

// Which of `ids` `listed` holds, in the order of `ids`.
std::vector<bool> found_in(const std::vector<git_oid>& listed, const std::vector<git_oid>& ids) {
  // Sorting a copy once turns each query into a binary search, so m listed and n asked cost O((m +
  // n) log m). Duplicates on either side do no harm.
  const auto less = [](const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; };
  std::vector<git_oid> sorted(listed);
  std::sort(sorted.begin(), sorted.end(), less);
  std::vector<bool> out;
  out.reserve(ids.size());
  for (const git_oid& id : ids) out.push_back(std::binary_search(sorted.begin(), sorted.end(), id, less));
  return out;
}

}  // namespace

// Everything learned about one repository state, kept between calls until state_of finds that the
// state changed.
struct KeptHistory {
  std::string git_dir;
  git_oid head{};
  std::optional<git_oid> references;  // none: never taken for the same state

  // From the commit-graph (git's, or one built from the packs), sorted on
  // page after page; each page is checked against its commits as open_repo
  // checks its list.
  bool graph_tried = false;
  std::optional<HistoryGraph> source;
  std::unique_ptr<git::GraphHistory> history;  // after `source`, which it reads: goes first
  // How many commits the graph says are reachable from HEAD. It is set only when start_graph_walk
  // keeps history.
  std::uint64_t reachable = 0;

  // The packs, for readers of the whole history (HistoryReader::packs).
  bool packs_tried = false;
  std::optional<git::Packs> packs;

  // libgit2's walk, where no graph serves or a page's check failed.
  std::optional<std::vector<git_oid>> walked;
  std::vector<git_oid> walked_chain;  // read one commit at a time, as far as pages asked
  // Set once the chain reaches a root commit, after which no call reads further.
  bool walked_chain_ends = false;

  // An unknown references digest on either side never matches, so a call without one always starts
  // a fresh state.
  bool same_state(const std::string& dir, const git_oid& h, const std::optional<git_oid>& refs) const {
    return references && refs && git_dir == dir && git_oid_equal(&head, &h) != 0 &&
           git_oid_equal(&*references, &*refs) != 0;
  }

  // An estimate of the memory held, from vector capacities and the sizes the graph, walk and packs
  // report, not every allocation.
  std::size_t bytes() const noexcept {
    std::size_t n = sizeof(KeptHistory) + git_dir.capacity();
    if (source) n += source->objects_dir.capacity() + source->graph.bytes();
    if (history) n += history->bytes();
    if (walked) n += walked->capacity() * sizeof(git_oid);
    if (packs) {
      // Each pack counts only the size of its index.
      for (const auto& pack : *packs) n += pack->idx.size;
    }
    return n + walked_chain.capacity() * sizeof(git_oid);
  }

  void start_graph_walk(git_repository* repo) {
    // graph_tried is set first, so a failed attempt is not repeated for this state.
    graph_tried = true;
    source = history_graph(repo);
    // A graph whose head differs from the kept HEAD is not used, and the walk serves instead.
    if (source && git_oid_equal(&source->head, &head) != 0) {
      history = git::GraphHistory::start(repo, source->graph, source->head);
    }
    // The count checks every link the sort relies on; without it no page
    // is taken from the graph.
    const auto count = history ? history->reachable() : std::nullopt;
    if (!count) {
      history.reset();
      source.reset();
      return;
    }
    reachable = *count;
  }

  // Places skip to skip + limit - 1 from the graph; nullopt when it refuses.
  std::optional<git::OrderedHistory> graph_order(std::uint64_t skip, std::uint64_t limit, bool first_parent,
                                                 bool& more) {
    const auto from = static_cast<std::size_t>(skip);
    // skip + limit saturates at SIZE_MAX instead of wrapping, so a huge limit gives to = SIZE_MAX.
    const std::size_t to = skip < SIZE_MAX - limit ? static_cast<std::size_t>(skip + limit) : SIZE_MAX;
    auto order = first_parent ? history->first_parents(from, to, &more) : history->range(from, to, &more);
    // A sort that ended must have listed what the count counted.
    if (order && !first_parent && !more && history->listed() != reachable) return std::nullopt;
    return order;
  }

  // The page from the graph; nullopt when the commits do not bear it out.
  std::optional<HistoryPage> graph_page(git_repository* repo, std::uint64_t skip, std::uint64_t limit,
                                        bool first_parent) {
    bool more = false;
    const auto order = graph_order(skip, limit, first_parent, more);
    if (!order) return std::nullopt;
    // An empty page, such as a skip past the end, needs no commit reads and is not checked.
    if (order->ids.empty()) return HistoryPage{{}, more};
    auto rows = checked_rows(repo, source->objects_dir, *order);
    // A failed check returns nullopt, so page() answers this request from the libgit2 walk while
    // history stays kept for the next one.
    if (!rows) return std::nullopt;
    return HistoryPage{std::move(*rows), more};
  }

  // libgit2's walk of the whole history, made once.
  Result<const std::vector<git_oid>*> walked_whole(git_repository* repo) {
    if (!walked) {
      // The ceiling is SIZE_MAX, so the kept walk is not capped the way open_repo caps its own at
      // kWalkCeiling.
      auto w = walk_head(repo, SIZE_MAX);
      if (!w) return fail(std::move(w.error()));
      walked = std::move(w->ids);
      // Shrunk once, since the vector is kept and counted by bytes().
      walked->shrink_to_fit();
    }
    return &*walked;
  }

  Result<HistoryPage> walked_page(git_repository* repo, std::uint64_t skip, std::uint64_t limit) {
    if (auto w = walked_whole(repo); !w) return fail(std::move(w.error()));
    const Span s = span(walked->size(), skip, limit);
    auto rows = looked_up_rows(repo, walked->data() + s.from, s.to - s.from);
    if (!rows) return fail(std::move(rows.error()));
    return HistoryPage{std::move(*rows), s.more};
  }

  // The first-parent chain read through libgit2 until it holds `wanted`
  // commits or ends.
  Result<void> follow_walked_chain(git_repository* repo, std::uint64_t wanted) {
    // The chain starts at HEAD's id, read by name.
    if (walked_chain.empty()) {
      git_oid tip;
      if (git_reference_name_to_id(&tip, repo, "HEAD") < 0) return git::libgit2_failure();
      walked_chain.push_back(tip);
    }
    // Reads only as far as asked, and a later, larger request goes on from walked_chain.back().
    while (!walked_chain_ends && walked_chain.size() < wanted) {
      auto commit = git::make<git::Commit>(git_commit_lookup, repo, &walked_chain.back());
      if (!commit) return fail(std::move(commit.error()));
      // A root commit ends the chain, so later calls return at once.
      if (git_commit_parentcount(commit->get()) == 0) {
        walked_chain_ends = true;
      } else {
        walked_chain.push_back(*git_commit_parent_id(commit->get(), 0));
      }
    }
    return {};
  }

  Result<const std::vector<git_oid>*> walked_chain_whole(git_repository* repo) {
    if (auto r = follow_walked_chain(repo, SIZE_MAX); !r) return fail(std::move(r.error()));
    return &walked_chain;
  }

  Result<HistoryPage> walked_chain_page(git_repository* repo, std::uint64_t skip, std::uint64_t limit) {
    // One past the page, to know whether more follow.
    const std::uint64_t wanted = skip < SIZE_MAX - limit ? skip + limit + 1 : SIZE_MAX;
    if (auto r = follow_walked_chain(repo, wanted); !r) return fail(std::move(r.error()));
    const Span s = span(walked_chain.size(), skip, limit);
    auto rows = looked_up_rows(repo, walked_chain.data() + s.from, s.to - s.from);
    if (!rows) return fail(std::move(rows.error()));
    return HistoryPage{std::move(*rows), s.more};
  }
};

HistoryPages::HistoryPages() = default;
HistoryPages::~HistoryPages() = default;

std::size_t HistoryPages::kept_bytes() const noexcept { return kept_ ? kept_->bytes() : 0; }

// True while a graph walk is kept, even if some page fell back to the libgit2 walk.
bool HistoryPages::from_graph() const noexcept { return kept_ && kept_->history; }

HistoryPages::Kept* HistoryPages::state_of(git_repository* repo) {
  // As open_repo: an unborn or broken HEAD has no history to list.
  const auto head_ref = git::head_reference(repo);
  // nullptr makes on_kept answer with the caller's unborn value instead of an error.
  if (!head_ref || !*head_ref) return nullptr;

  const std::string git_dir = git_repository_path(repo);
  git_oid head{};
  // If HEAD's id cannot be read, references stays nullopt, so this state is never reused and no
  // graph is tried.
  const bool head_known = git::succeeded(git_reference_name_to_id(&head, repo, "HEAD"));
  const auto references = head_known ? references_digest(repo) : std::nullopt;
  // A new Kept drops all graph, pack and walk data of the old one, and walks_ counts these
  // restarts.
  if (!kept_ || !kept_->same_state(git_dir, head, references)) {
    kept_ = std::make_unique<Kept>();
    kept_->git_dir = git_dir;
    kept_->head = head;
    kept_->references = references;
    ++walks_;
  }
  // The graph is tried once per kept state, after that state is known to be current.
  if (!kept_->graph_tried && head_known) kept_->start_graph_walk(repo);
  return kept_.get();
}

const HistoryGraph* HistoryReader::graph() const noexcept {
  // walk_only_ makes a reader use the libgit2 walk even when a graph is kept.
  return kept_.history && !walk_only_ ? &*kept_.source : nullptr;
}

Result<std::optional<HistoryStretch>> HistoryReader::stretch(std::uint64_t from, std::uint64_t to) {
  // A to below from gives an empty stretch rather than a wrapped limit: from 30 and to 20 give
  // limit 0.
  const std::uint64_t limit = to - std::min(from, to);
  HistoryStretch s;
  s.from = from;
  if (graph() != nullptr) {
    auto order = kept_.graph_order(from, limit, false, s.more);
    // nullopt here is not an error. It tells the caller the graph's sort did not bear out its
    // count.
    if (!order) return std::nullopt;
    s.order = std::move(*order);
    if (!s.more) s.end = kept_.reachable;  // what the sort listed, checked above
    // length is the graph's reachable count whether or not the stretch reached the end.
    s.length = kept_.reachable;
    return s;
  }
  // Without a graph, the stretch is cut from the whole walk, which is made once and kept. end and
  // length are then its size.
  auto walked = kept_.walked_whole(repo_);
  if (!walked) return fail(std::move(walked.error()));
  const Span span_of = span((*walked)->size(), from, limit);
  s.order.ids.assign((*walked)->begin() + static_cast<std::ptrdiff_t>(span_of.from),
                     (*walked)->begin() + static_cast<std::ptrdiff_t>(span_of.to));
  s.more = span_of.more;
  s.end = (*walked)->size();
  s.length = s.end;
  return s;
}

const git::Packs* HistoryReader::packs() {
  // Packs are opened at most once per state. If the objects directory cannot be found, packs stays
  // empty and this returns nullptr from then on.
  if (!kept_.packs_tried) {
    kept_.packs_tried = true;
    git::Buf objects;
    if (git::succeeded(git_repository_item_path(objects.out(), repo_, GIT_REPOSITORY_ITEM_OBJECTS))) {
      kept_.packs = git::open_packs(objects.str());
    }
  }
  return kept_.packs ? &*kept_.packs : nullptr;
}

Result<std::optional<std::vector<CommitInfo>>> HistoryReader::rows(const git::OrderedHistory& order,
                                                                   const std::vector<std::string>* held) {
  // held is passed only to checked_rows, and the walk path does not use it.
  if (graph() != nullptr) return checked_rows(repo_, kept_.source->objects_dir, order, held);
  auto looked_up = looked_up_rows(repo_, order.ids.data(), order.ids.size());
  if (!looked_up) return fail(std::move(looked_up.error()));
  return std::optional<std::vector<CommitInfo>>(std::move(*looked_up));
}

template <class Record, class Answer>
Result<Record> HistoryPages::on_kept(const std::string& path, Record unborn, Answer&& answer) {
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  const git::UnverifiedReads unverified;
  Kept* kept = state_of(repo);
  if (kept == nullptr) return unborn;
  return answer(repo, *kept);
}

Result<HistoryPage> HistoryPages::page(const std::string& path, std::uint64_t skip, std::uint64_t limit,
                                       bool first_parent) {
  return on_kept(path, HistoryPage{}, [&](git_repository* repo, Kept& kept) -> Result<HistoryPage> {
    if (kept.history) {
      // The graph comes first. When its page fails the check, this request is answered from the
      // walk.
      if (auto page = kept.graph_page(repo, skip, limit, first_parent)) return std::move(*page);
    }
    return first_parent ? kept.walked_chain_page(repo, skip, limit) : kept.walked_page(repo, skip, limit);
  });
}

Result<InHistory> HistoryPages::contains(const std::string& path, const std::vector<git_oid>& ids,
                                         bool first_parent) {
  // An unborn HEAD answers false for every id asked.
  const InHistory none{std::vector<bool>(ids.size(), false)};
  return on_kept(path, none, [&](git_repository* repo, Kept& kept) -> Result<InHistory> {
    if (kept.history) {
      // When the graph gives no answer, the whole walk or the whole first-parent chain is read,
      // down to its root, and searched.
      if (auto found = kept.history->contains(ids, first_parent)) return InHistory{std::move(*found)};
    }
    auto listed = first_parent ? kept.walked_chain_whole(repo) : kept.walked_whole(repo);
    if (!listed) return fail(std::move(listed.error()));
    return InHistory{found_in(**listed, ids)};
  });
}

Result<bool> HistoryPages::read(const std::string& path, const std::function<Result<void>(HistoryReader&)>& read) {
  return on_kept(path, false, [&](git_repository* repo, Kept& kept) -> Result<bool> {
    // The reader works on the kept state itself, so any packs or walk it makes stay for later
    // calls.
    HistoryReader reader(repo, kept);
    // A failing read callback fails the call. An unborn HEAD gives false without calling it at
    // all.
    if (auto r = read(reader); !r) return fail(std::move(r.error()));
    return true;
  });
}

namespace {

std::mutex pages_lock;
HistoryPages& process_pages() {
  static HistoryPages pages;
  return pages;
}

}  // namespace

Result<HistoryPage> history_page(const std::string& path, std::uint64_t skip, std::uint64_t limit, bool first_parent) {
  // Commands run one at a time in the application; the lock only keeps the
  // kept walk whole should two callers ever meet.
  const std::lock_guard<std::mutex> hold(pages_lock);
  return process_pages().page(path, skip, limit, first_parent);
}

Result<InHistory> in_history(const std::string& path, const std::vector<git_oid>& ids, bool first_parent) {
  const std::lock_guard<std::mutex> hold(pages_lock);
  return process_pages().contains(path, ids, first_parent);
}

Result<bool> read_history(const std::string& path, const std::function<Result<void>(HistoryReader&)>& read) {
  const std::lock_guard<std::mutex> hold(pages_lock);
  return process_pages().read(path, read);
}

std::size_t history_page_kept_bytes() {
  const std::lock_guard<std::mutex> hold(pages_lock);
  return process_pages().kept_bytes();
}

void write_json(JsonWriter& w, const HistoryPage& p) {
  w.begin_object();
  w.key("commits");
  write_json(w, p.commits);
  // truncated is the page's second field, set from more: true when commits follow this page.
  w.field("truncated", p.truncated);
  w.end_object();
}

void write_json(JsonWriter& w, const InHistory& h) {
  w.begin_object();
  w.key("contains");
  w.begin_array();
  // One boolean per id asked, in the order the ids were given.
  for (const bool c : h.contains) w.boolean(c);
  w.end_array();
  w.end_object();
}

}  // namespace vostrel
