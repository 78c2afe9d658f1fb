#pragma once
// search_commits: the commits of HEAD's history (history_page's order and
// places) whose message, author, id, changed paths or changed content match
// a query, found a bounded piece of the history per call so that a long
// search is a series of short calls.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/history.hpp"
#include "core/commands/history_page.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

enum class SearchMode { text, author, id, path, content };

// A mode and its query text, checked (search_query).
struct SearchQuery {
  SearchMode mode = SearchMode::text;
  std::string text;
};

// The mode of that name; the argument error's reason otherwise.
Result<SearchMode> search_mode(std::string_view name);
// The query when the mode takes it; the argument error's reason otherwise
// (only white space; for "id", anything but 4 to 40 hexadecimal digits).
Result<SearchQuery> search_query(SearchMode mode, std::string text);

struct SearchMatch {
  std::uint64_t index = 0;
  CommitInfo commit;
};

struct SearchAnswer {
  std::vector<SearchMatch> matches;
  std::uint64_t searched = 0;  // where the next call starts
  bool done = false;           // the end of the history was reached
  std::uint64_t total = 0;     // the history's length, for progress
};

inline constexpr std::uint64_t kMaxSearchLimit = 2000;

// How much one call may do: it stops once `budget` has passed (after at
// least one commit), looking at the history `stretch` commits at a time.
struct SearchPace {
  std::chrono::steady_clock::duration budget = std::chrono::milliseconds(100);
  std::size_t stretch = 512;
};

// What calls did, added up.
struct SearchStats {
  std::uint64_t commits = 0;         // commits looked at
  std::uint64_t trees_compared = 0;  // of them, commits whose trees were read
  std::uint64_t filtered_out = 0;    // commits a changed-path filter ruled out
};

// The command, on the process's one HistoryPages.
Result<SearchAnswer> search_commits(const std::string& path, const SearchQuery& query, std::uint64_t skip,
                                    std::uint64_t limit);

// The same on the given HistoryPages, at the given pace.
Result<SearchAnswer> search_commits(HistoryPages& pages, const std::string& path, const SearchQuery& query,
                                    std::uint64_t skip, std::uint64_t limit, const SearchPace& pace,
                                    SearchStats* stats = nullptr);

void write_json(JsonWriter& w, const SearchAnswer& a);

}  // namespace vostrel
