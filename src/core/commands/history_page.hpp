#pragma once
// history_page: HEAD's whole history a page at a time, in open_repo's order
// without its ceiling, or HEAD's first-parent chain. The order is computed
// once per state of the repository's references and kept between pages.
// in_history: which commits that history holds, from the same kept walk.
// HistoryReader: that walk for commands that go through the history in order
// (search_commits).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "core/commands/history.hpp"
#include "core/commands/history_read.hpp"
#include "core/git/pack_file.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

struct HistoryPage {
  std::vector<CommitInfo> commits;
  bool truncated = false;
};

inline constexpr std::uint64_t kMaxPageLimit = kMaxHistoryLimit;

// in_history's answer: one flag per id asked about, in order.
struct InHistory {
  std::vector<bool> contains;
};

inline constexpr std::size_t kMaxInHistoryIds = 10000;

struct KeptHistory;

// Places `from` on of the history as the kept walk lists them.
struct HistoryStretch {
  std::uint64_t from = 0;
  // From a graph, with what each commit must bear out when it is read
  // (OrderedHistory's facts); from libgit2's walk, the ids alone.
  git::OrderedHistory order;
  bool more = false;      // whether commits follow
  std::uint64_t end = 0;  // without more: the history's length
  std::uint64_t length = 0;  // the history's length, known from the start
};

// The kept walk as one call of a command that reads the history in order
// sees it. It answers from the graph, as history_page does, until the graph
// refuses or its commits do not bear it out (nullopt); the caller then asks
// again from the start after walk_only(), and libgit2's walk answers.
class HistoryReader {
 public:
  HistoryReader(git_repository* repo, KeptHistory& kept) : repo_(repo), kept_(kept) {}

  git_repository* repo() const noexcept { return repo_; }
  // The graph the order comes from; nullptr where libgit2's walk answers.
  const HistoryGraph* graph() const noexcept;

  // Places `from` to `to` - 1 (fewer where the history ends).
  Result<std::optional<HistoryStretch>> stretch(std::uint64_t from, std::uint64_t to);
  // The records of commits of stretches (an order made of their entries),
  // checked as history_page checks a page; `held` as for checked_rows.
  Result<std::optional<std::vector<CommitInfo>>> rows(const git::OrderedHistory& order,
                                                      const std::vector<std::string>* held = nullptr);

  void walk_only() noexcept { walk_only_ = true; }

  // The repository's packs, opened on first use and kept with the walk:
  // reading a history through them maps their indexes, and a mapping made
  // again at every call would fault its pages in again. nullptr when they
  // cannot be opened. (A repack leaves the kept ones readable: the files
  // stay open.)
  const git::Packs* packs();

 private:
  git_repository* repo_;
  KeptHistory& kept_;
  bool walk_only_ = false;
};

// once(reader)'s answer, asked again on libgit2's walk whenever it answers
// nullopt (the graph refused, or its commits did not bear it out), as
// history_page answers such a page.
template <class T, class Once>
Result<T> answered(HistoryReader& reader, Once&& once) {
  for (;;) {
    Result<std::optional<T>> r = once(reader);
    if (!r) return fail(std::move(r.error()));
    if (*r) return std::move(**r);
    reader.walk_only();
  }
}

// The walk of one repository, kept from one page to the next while HEAD and
// every other reference stay where they were; any that moves, appears or goes
// starts a new walk. What is kept never changes an answer: a page is the
// answer a fresh HistoryPages gives.
class HistoryPages {
 public:
  HistoryPages();
  ~HistoryPages();
  HistoryPages(const HistoryPages&) = delete;
  HistoryPages& operator=(const HistoryPages&) = delete;

  // The commits at places skip to skip + limit - 1 of the history (or of the
  // first-parent chain), and whether more follow.
  Result<HistoryPage> page(const std::string& path, std::uint64_t skip, std::uint64_t limit, bool first_parent);

  // Whether each commit is HEAD's commit or one of its ancestors (or, with
  // first_parent, on HEAD's first-parent chain). Ids naming no such commit,
  // and every id under an unborn HEAD, answer false.
  Result<InHistory> contains(const std::string& path, const std::vector<git_oid>& ids, bool first_parent);

  // Runs `read` on the kept walk of the repository's present state; false
  // (and `read` not run) when HEAD is unborn or cannot be read.
  Result<bool> read(const std::string& path, const std::function<Result<void>(HistoryReader&)>& read);

  // The memory held between calls.
  std::size_t kept_bytes() const noexcept;
  // How many walks were started afresh.
  std::uint64_t walks() const noexcept { return walks_; }
  // Whether the kept walk is ordered from a commit-graph (else libgit2 walks).
  bool from_graph() const noexcept;

 private:
  using Kept = KeptHistory;
  // The kept walk of the repository's present state, started afresh when
  // anything moved; nullptr when HEAD is unborn or cannot be read.
  Kept* state_of(git_repository* repo);
  // Opens the repository and answers from its kept walk, or with `unborn`
  // when there is none.
  template <class Record, class Answer>
  Result<Record> on_kept(const std::string& path, Record unborn, Answer&& answer);
  std::unique_ptr<Kept> kept_;
  std::uint64_t walks_ = 0;
};

// The command, on the process's one HistoryPages.
Result<HistoryPage> history_page(const std::string& path, std::uint64_t skip, std::uint64_t limit, bool first_parent);
// What the command keeps between calls now, in bytes.
std::size_t history_page_kept_bytes();

// in_history, on the same HistoryPages.
Result<InHistory> in_history(const std::string& path, const std::vector<git_oid>& ids, bool first_parent);

// Runs `read` on the process's one HistoryPages (see HistoryPages::read).
Result<bool> read_history(const std::string& path, const std::function<Result<void>(HistoryReader&)>& read);

void write_json(JsonWriter& w, const HistoryPage& p);
void write_json(JsonWriter& w, const InHistory& h);

}  // namespace vostrel
