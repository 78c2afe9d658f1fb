#pragma once
// history_page: HEAD's whole history a page at a time, in open_repo's order
// without its ceiling, or HEAD's first-parent chain. The order is computed
// once per state of the repository's references and kept between pages.
// in_history: which commits that history holds, from the same kept walk.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "core/commands/history.hpp"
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

  // Visits the history's commits in order from place `skip` (the places
  // page() uses) until `visit` answers false or fails; answers the history's
  // length when it ended first, nothing when `visit` stopped. An unborn
  // HEAD's history is empty.
  using Visit = std::function<Result<bool>(git_repository* repo, std::uint64_t place, const git_oid& id)>;
  Result<std::optional<std::uint64_t>> visit(const std::string& path, std::uint64_t skip, const Visit& visit);

  // The memory held between calls.
  std::size_t kept_bytes() const noexcept;
  // How many walks were started afresh.
  std::uint64_t walks() const noexcept { return walks_; }
  // Whether the kept walk is ordered from a commit-graph (else libgit2 walks).
  bool from_graph() const noexcept;

 private:
  struct Kept;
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

// HistoryPages::visit, on the same HistoryPages.
Result<std::optional<std::uint64_t>> visit_history(const std::string& path, std::uint64_t skip, const HistoryPages::Visit& visit);

void write_json(JsonWriter& w, const HistoryPage& p);
void write_json(JsonWriter& w, const InHistory& h);

}  // namespace vostrel
