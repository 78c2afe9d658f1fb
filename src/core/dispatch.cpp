/*
 * Maps a command name to a row of a fixed table and turns a JSON argument object into one JSON
 * answer string. handle_request_text parses the text, handle_request adds the not-found answer,
 * and dispatch finds the row and calls its run_ function inside a catch-all. Each run_ function
 * lists its keys for the run template, which decodes them in order through Args, calls the command
 * with the values, and writes the record with the answer_text overload for its type. Every
 * failure, from a bad key to a thrown exception, comes back as the error string of a Result. The
 * table's Access column also answers command_reads_only.
 */
#include "core/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <tuple>
#include <vector>

#include "core/commands/commit.hpp"
#include "core/commands/detail.hpp"
#include "core/commands/file_history.hpp"
#include "core/commands/files.hpp"
#include "core/commands/blame.hpp"
#include "core/commands/history.hpp"
#include "core/commands/history_page.hpp"
#include "core/commands/refs.hpp"
#include "core/commands/line_staging.hpp"
#include "core/commands/search.hpp"
#include "core/commands/staging.hpp"
#include "core/commands/status.hpp"
#include "core/git/libgit2.hpp"
#include "core/json_writer.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

// Reads one command's arguments in table order; the first failure wins.
class Args {
 public:
  // Args keeps only a view of the command name and a reference to the arguments, so both must
  // outlive it; dispatch passes the table's own name and the caller's JSON.
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}

  // Fails when the key is missing or holds any non-string, null included; an empty string is
  // accepted.
  Result<std::string> string(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    if (!(*v)->is_string()) return wrong_type(key, "string", **v);
    return (*v)->get<std::string>();
  }

  // One non-string item fails the whole list; an empty array gives an empty vector.
  Result<std::vector<std::string>> string_list(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    if (!(*v)->is_array()) return wrong_type(key, "array", **v);
    std::vector<std::string> out;
    out.reserve((*v)->size());
    for (const json& item : **v) {
      if (!item.is_string()) return wrong_type(key, "string", item);
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // At most `most` full object ids, each 40 hexadecimal digits: an
  // abbreviation would need the object database to resolve, and could name
  // several objects.
  Result<std::vector<git_oid>> id_list(std::string_view key, std::size_t most) const {
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    if (!(*v)->is_array()) return wrong_type(key, "array", **v);
    // The length is checked before any item is read, so with most 3 a list of 4 ids fails with
    // "invalid length: 4, expected at most 3 ids" even if every id is well formed.
    if ((*v)->size() > most) {
      return fail(error(key, "invalid length: " + std::to_string((*v)->size()) + ", expected at most " +
                                 std::to_string(most) + " ids"));
    }
    std::vector<git_oid> out;
    out.reserve((*v)->size());
    for (const json& item : **v) {
      if (!item.is_string()) return wrong_type(key, "string", item);
      const auto& text = item.get_ref<const std::string&>();
      // Checked here, not by libgit2's parser, which leaves its error set on a refusal.
      if (text.size() != GIT_OID_HEXSZ || !std::all_of(text.begin(), text.end(), is_hex_digit)) {
        return fail(error(key, "invalid value: " + item.dump() + ", expected an object id of 40 hexadecimal digits"));
      }
      // The checks above leave exactly GIT_OID_HEXSZ hexadecimal characters, so the parser is
      // given only text of that shape.
      git_oid& id = out.emplace_back();
      git_oid_fromstrn(&id, text.data(), text.size());
    }
    return out;
  }

  // A count from `least` to `most`.
  Result<std::uint64_t> count(std::string_view key, std::uint64_t least, std::uint64_t most) const {
    // A required count that is present but null fails as a wrong type ("type must be number, but
    // is null"), unlike optional_count, which takes null as not given.
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    return count_in(key, **v, least, most);
  }

  // An unsigned 64-bit count; absent or null is "not given".
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    const json* v = given(key);
    // Arguments that are not an object also land here, since given returns nullptr for them.
    if (v == nullptr) return std::optional<std::uint64_t>();
    return count_in(key, *v, 0, UINT64_MAX).transform([](std::uint64_t n) { return std::optional<std::uint64_t>(n); });
  }

  Result<bool> boolean(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    if (!(*v)->is_boolean()) return wrong_type(key, "boolean", **v);
    return (*v)->get<bool>();
  }

  // A search's mode and its query, which the mode decides how to check.
  Result<SearchQuery> search(std::string_view mode_key, std::string_view query_key) const {
    // The mode is read and checked first, so a bad mode is reported before the query key is even
    // looked up; search_mode's and search_query's reasons are prefixed with their own key.
    auto name = string(mode_key);
    if (!name) return fail(std::move(name.error()));
    auto mode = search_mode(*name);
    if (!mode) return fail(error(mode_key, mode.error()));
    auto text = string(query_key);
    if (!text) return fail(std::move(text.error()));
    auto query = search_query(*mode, std::move(*text));
    if (!query) return fail(error(query_key, query.error()));
    return query;
  }

  // Line numbers (each at least 1), at most `most` of them.
  Result<std::vector<std::uint64_t>> line_list(std::string_view key, std::size_t most) const {
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    if (!(*v)->is_array()) return wrong_type(key, "array", **v);
    if ((*v)->size() > most) {
      return fail(error(key, "invalid length: " + std::to_string((*v)->size()) + ", expected at most " +
                                 std::to_string(most) + " lines"));
    }
    std::vector<std::uint64_t> out;
    out.reserve((*v)->size());
    for (const json& item : **v) {
      // Each line must be from 1 to UINT32_MAX; a 0 fails with "expected an integer from 1 to
      // 4294967295", and the first bad item ends the whole list.
      auto n = count_in(key, item, 1, UINT32_MAX);
      if (!n) return fail(std::move(n.error()));
      out.push_back(*n);
    }
    return out;
  }

  // Absent or null is "not given".
  Result<std::optional<bool>> optional_boolean(std::string_view key) const {
    const json* v = given(key);
    if (v == nullptr) return std::optional<bool>();
    if (!v->is_boolean()) return wrong_type(key, "boolean", *v);
    return std::optional<bool>(v->get<bool>());
  }

 private:
  static bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  Result<const json*> find(std::string_view key) const {
    // When the arguments are not an object, every required key fails here, and the message still
    // names the key that was asked for.
    if (!args_.is_object()) {
      return fail(error(key, std::string("arguments must be an object, but are ") + args_.type_name()));
    }
    auto it = args_.find(key);
    if (it == args_.end()) {
      return fail(error(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    }
    return &*it;
  }

  // An optional key's value; nullptr when it is absent or null.
  const json* given(std::string_view key) const {
    // A present null is treated exactly like a missing key.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() || it->is_null() ? nullptr : &*it;
  }

  Result<std::uint64_t> count_in(std::string_view key, const json& v, std::uint64_t least, std::uint64_t most) const {
    if (!v.is_number()) return wrong_type(key, "number", v);
    // Negative integers, fractions and exponents (which the reader keeps as
    // floating point) are not counts.
    std::optional<std::uint64_t> n;
    // Traced: 7 is read as unsigned and kept; -1 is a signed integer below zero and leaves n
    // empty; 2.0 is floating point and also leaves n empty, so it fails even though its value is
    // whole.
    if (v.is_number_unsigned()) {
      n = v.get<std::uint64_t>();
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    if (n && *n >= least && *n <= most) return *n;
    // The message depends on the bounds: with 0 and UINT64_MAX it reads "expected a non-negative
    // integer"; with limit's 1 and kMaxPageLimit it reads "expected an integer from 1 to" that
    // maximum.
    const std::string expected = least == 0 && most == UINT64_MAX
                                     ? "a non-negative integer"
                                     : "an integer from " + std::to_string(least) + " to " + std::to_string(most);
    return fail(error(key, "invalid value: " + v.dump() + ", expected " + expected));
  }

  // Returning the unexpected value itself lets every Result<T> method return it directly, whatever
  // its T.
  tl::unexpected<std::string> wrong_type(std::string_view key, std::string_view expected, const json& found) const {
    return fail(error(key, "type must be " + std::string(expected) + ", but is " + found.type_name()));
  }

  // For key "limit" of history_page this gives "invalid args `limit` for command `history_page`: "
  // followed by the reason.
  std::string error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
  }

  std::string_view command_;
  const json& args_;
};

// An argument's key and the type it is decoded as.
template <class T>
struct Key {
  // The plain form carries only the key's name; the specialisations below add bounds or a second
  // key.
  std::string_view name;
};
// A required count, with the values it may take.
template <>
struct Key<std::uint64_t> {
  std::string_view name;
  // With the defaults, Key<std::uint64_t>{"skip"} accepts any non-negative integer.
  std::uint64_t least = 0;
  std::uint64_t most = UINT64_MAX;
};

// A list of full object ids, with the most it may hold.
template <>
struct Key<std::vector<git_oid>> {
  std::string_view name;
  std::size_t most;
};

// Two keys read as one: the removed lines chosen, then the added ones.
template <>
struct Key<ChosenLines> {
  std::string_view removed;
  std::string_view added;
};

// Two keys read as one: the mode, then the query it checks.
template <>
struct Key<SearchQuery> {
  std::string_view mode;
  std::string_view query;
};

// Only the specialisations below are defined, so a key type without one fails at link time rather
// than at run time.
template <class T>
Result<T> decode(const Args& a, Key<T> key);
template <>
Result<std::string> decode(const Args& a, Key<std::string> key) {
  return a.string(key.name);
}
template <>
Result<std::vector<std::string>> decode(const Args& a, Key<std::vector<std::string>> key) {
  return a.string_list(key.name);
}
template <>
Result<std::vector<git_oid>> decode(const Args& a, Key<std::vector<git_oid>> key) {
  return a.id_list(key.name, key.most);
}
template <>
Result<std::uint64_t> decode(const Args& a, Key<std::uint64_t> key) {
  return a.count(key.name, key.least, key.most);
}
template <>
Result<std::optional<std::uint64_t>> decode(const Args& a, Key<std::optional<std::uint64_t>> key) {
  return a.optional_count(key.name);
}
template <>
Result<bool> decode(const Args& a, Key<bool> key) {
  return a.boolean(key.name);
}
template <>
Result<std::optional<bool>> decode(const Args& a, Key<std::optional<bool>> key) {
  return a.optional_boolean(key.name);
}
template <>
Result<ChosenLines> decode(const Args& a, Key<ChosenLines> key) {
  // The removed list is decoded first, so its error wins when both lists are bad; each is capped
  // at kMaxChosenLines.
  auto removed = a.line_list(key.removed, kMaxChosenLines);
  if (!removed) return fail(std::move(removed.error()));
  auto added = a.line_list(key.added, kMaxChosenLines);
  if (!added) return fail(std::move(added.error()));
  return ChosenLines{std::move(*removed), std::move(*added)};
}
template <>
Result<SearchQuery> decode(const Args& a, Key<SearchQuery> key) {
  return a.search(key.mode, key.query);
}

// The command's answer as JSON text. open_repo's list is some 260 bytes per
// commit record: reserved at once, the text is never grown and copied.
template <class Record>
std::string answer_text(const Record& record) {
  // Records without an overload below are written with no size hint.
  return to_json_text(record);
}
// For 100 commits this reserves 512 + 100 × 320 = 32512 bytes.
std::string answer_text(const RepoInfo& info) { return to_json_text(info, 512 + info.commits.size() * 320); }
std::string answer_text(const HistoryPage& page) { return to_json_text(page, 64 + page.commits.size() * 320); }
std::string answer_text(const SearchAnswer& found) { return to_json_text(found, 64 + found.matches.size() * 340); }

// commit answers with the new commit's id alone, as a JSON string.
struct CommitId {
  std::string id;
};
// The answer is a bare JSON string, not an object.
std::string answer_text(const CommitId& commit) {
  JsonWriter w;
  w.string(commit.id);
  return w.take();
}

// Decodes the keys in table order (the first bad one answers), runs the
// command with their values and writes its record.
template <class Command, class... T>
Result<std::string> run(const Args& a, Command&& command, Key<T>... keys) {
  // One optional slot per key, filled in the order the keys are listed; a slot stays empty only if
  // decoding stopped before it.
  std::tuple<std::optional<T>...> values;
  std::optional<std::string> bad;
  const auto take = [&](auto& slot, auto key) {
    // After the first failure the remaining keys are not decoded at all, so only that one error is
    // reported.
    if (bad) return;
    if (auto v = decode(a, key)) {
      slot = std::move(*v);
    } else {
      bad = std::move(v.error());
    }
  };
  // The comma fold runs take left to right, which is what keeps the table order of the keys.
  std::apply([&](auto&... slot) { (take(slot, keys), ...); }, values);
  if (bad) return fail(std::move(*bad));
  // Reached only when every slot holds a value; each value is moved into the command's argument of
  // the same position, so a command's parameters must follow the order of its keys.
  auto record = std::apply([&](auto&... slot) { return command(std::move(*slot)...); }, values);
  if (!record) return fail(std::move(record.error()));
  // The record's type picks the answer_text overload, and with it the reserved size.
  return answer_text(*record);
}

// Nearly every command takes the repository path as its first key, which is why kPath leads each
// key list.
constexpr Key<std::string> kPath{"path"};
constexpr Key<std::vector<std::string>> kPaths{"paths"};

Result<std::string> run_open_repo(const Args& a) {
  return run(a, open_repo, kPath, Key<std::optional<std::uint64_t>>{"limit"});
}
Result<std::string> run_history_page(const Args& a) {
  // The lambda turns the optional first_parent into a plain flag, with false when it is absent or
  // null.
  const auto page = [](const std::string& path, std::uint64_t skip, std::uint64_t limit, std::optional<bool> first_parent) {
    return history_page(path, skip, limit, first_parent.value_or(false));
  };
  return run(a, page, kPath, Key<std::uint64_t>{"skip"}, Key<std::uint64_t>{"limit", 1, kMaxPageLimit},
             Key<std::optional<bool>>{"first_parent"});
}
Result<std::string> run_in_history(const Args& a) {
  const auto contains = [](const std::string& path, const std::vector<git_oid>& ids, std::optional<bool> first_parent) {
    return in_history(path, ids, first_parent.value_or(false));
  };
  return run(a, contains, kPath, Key<std::vector<git_oid>>{"ids", kMaxInHistoryIds},
             Key<std::optional<bool>>{"first_parent"});
}
Result<std::string> run_search_commits(const Args& a) {
  const auto search = [](const std::string& path, const SearchQuery& query, std::uint64_t skip, std::uint64_t limit) {
    return search_commits(path, query, skip, limit);
  };
  return run(a, search, kPath, Key<SearchQuery>{"mode", "query"}, Key<std::uint64_t>{"skip"},
             Key<std::uint64_t>{"limit", 1, kMaxSearchLimit});
}
Result<std::string> run_refs(const Args& a) { return run(a, refs, kPath); }
Result<std::string> run_repo_status(const Args& a) { return run(a, repo_status, kPath); }
Result<std::string> run_stage_paths(const Args& a) { return run(a, stage_paths, kPath, kPaths); }
Result<std::string> run_unstage_paths(const Args& a) { return run(a, unstage_paths, kPath, kPaths); }
Result<std::string> run_stage_lines(const Args& a) {
  return run(a, stage_lines, kPath, Key<std::string>{"filePath"}, Key<bool>{"staged"}, Key<std::string>{"version"},
             Key<ChosenLines>{"removed", "added"});
}
Result<std::string> run_discard_lines(const Args& a) {
  return run(a, discard_lines, kPath, Key<std::string>{"filePath"}, Key<std::string>{"version"},
             Key<ChosenLines>{"removed", "added"});
}
Result<std::string> run_discard_paths(const Args& a) {
  return run(a, discard_paths, kPath, kPaths, Key<bool>{"untracked"});
}
Result<std::string> run_commit(const Args& a) {
  const auto commit_id = [](const std::string& path, const std::string& message, std::optional<bool> amend) {
    // The new commit's id is wrapped in CommitId so answer_text writes it as a JSON string rather
    // than a record.
    return commit(path, message, amend.value_or(false)).transform([](std::string id) { return CommitId{std::move(id)}; });
  };
  return run(a, commit_id, kPath, Key<std::string>{"message"}, Key<std::optional<bool>>{"amend"});
}
Result<std::string> run_commit_detail(const Args& a) {
  const auto detail = [](const std::string& path, const std::string& id) { return commit_detail(path, id); };
  return run(a, detail, kPath, Key<std::string>{"id"});
}
Result<std::string> run_diff_file(const Args& a) {
  return run(a, diff_file, kPath, Key<std::string>{"commit"}, Key<std::string>{"filePath"});
}

Result<std::string> run_tree_entries(const Args& a) {
  return run(a, tree_entries, kPath, Key<std::string>{"commit"}, Key<std::string>{"dir"});
}
Result<std::string> run_file_at(const Args& a) {
  return run(a, file_at, kPath, Key<std::string>{"commit"}, Key<std::string>{"filePath"});
}
Result<std::string> run_file_history(const Args& a) {
  const auto history = [](const std::string& path, const std::string& file_path, bool follow, std::uint64_t skip,
                          std::uint64_t limit) { return file_history(path, file_path, follow, skip, limit); };
  return run(a, history, kPath, Key<std::string>{"filePath"}, Key<bool>{"follow"}, Key<std::uint64_t>{"skip"},
             Key<std::uint64_t>{"limit", 1, kMaxFileHistoryLimit});
}
Result<std::string> run_worktree_diff(const Args& a) {
  return run(a, worktree_diff, kPath, Key<std::string>{"filePath"}, Key<bool>{"staged"});
}
Result<std::string> run_blame(const Args& a) {
  return run(a, blame, kPath, Key<std::string>{"commit"}, Key<std::string>{"filePath"});
}
Result<std::string> run_blame_chunk(const Args& a) {
  return run(a, blame_chunk, kPath, Key<std::string>{"commit"}, Key<std::string>{"filePath"},
             Key<std::uint64_t>{"skip"});
}

enum class Access { reads, writes };

// One table row: the name callers use, its run_ function, and whether it only reads the
// repository.
struct Command {
  std::string_view name;
  Result<std::string> (*run)(const Args&);
  Access access;
};

// Both dispatch and command_reads_only scan this table from the top and stop at the first matching
// name.
constexpr auto kCommands = std::to_array<Command>({
    {"open_repo", run_open_repo, Access::reads},
    {"history_page", run_history_page, Access::reads},
    {"in_history", run_in_history, Access::reads},
    {"search_commits", run_search_commits, Access::reads},
    {"refs", run_refs, Access::reads},
    {"repo_status", run_repo_status, Access::reads},
    {"stage_paths", run_stage_paths, Access::writes},
    {"unstage_paths", run_unstage_paths, Access::writes},
    {"stage_lines", run_stage_lines, Access::writes},
    {"discard_lines", run_discard_lines, Access::writes},
    {"discard_paths", run_discard_paths, Access::writes},
    {"commit", run_commit, Access::writes},
    {"commit_detail", run_commit_detail, Access::reads},
    {"diff_file", run_diff_file, Access::reads},
    {"worktree_diff", run_worktree_diff, Access::reads},
    {"tree_entries", run_tree_entries, Access::reads},
    {"file_at", run_file_at, Access::reads},
    {"file_history", run_file_history, Access::reads},
    {"blame", run_blame, Access::reads},
    {"blame_chunk", run_blame_chunk, Access::reads},
});

}  // namespace

// A linear scan over the table; the command name must match a row's name exactly.
std::optional<Result<std::string>> dispatch(std::string_view command, const json& args) {
  for (const Command& c : kCommands) {
    if (c.name != command) continue;
    // No exception may reach the bridge: it would end the process.
    try {
      // Initialisation sits inside the try, so a throw from it is answered as an error too.
      git::ensure_initialised();
      // Args is built with the table's name, which equals the requested one, so error messages
      // quote the command as the table spells it.
      return c.run(Args(c.name, args));
    } catch (const std::bad_alloc&) {
      // std::bad_alloc is caught before std::exception, from which it derives, so running out of
      // memory gets its own message.
      return Result<std::string>(fail("out of memory"));
    } catch (const std::exception& e) {
      return Result<std::string>(fail(std::string("internal error: ") + e.what()));
    } catch (...) {
      return Result<std::string>(fail("internal error"));
    }
  }
  // Only a name that matches no row gets nothing; a matched command always returns a Result,
  // failed or not.
  return std::nullopt;
}

bool command_reads_only(std::string_view command) {
  for (const Command& c : kCommands) {
    if (c.name == command) return c.access == Access::reads;
  }
  // An unknown name falls through to false, so it is handled as one that may write.
  return false;
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Result<std::string> handle_request(std::string_view command, const json& args) {
  // An empty optional here means no row matched, and that case alone becomes command_not_found.
  if (auto answer = dispatch(command, args)) return std::move(*answer);
  return fail(command_not_found(command));
}

Result<std::string> handle_request_text(std::string_view command, std::string_view args_json) {
  // With exceptions disabled, malformed text yields a discarded value instead of a throw, which
  // matters because this call sits outside dispatch's catch-all.
  json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return fail("invalid JSON arguments for command `" + std::string(command) + "`");
  return handle_request(command, args);
}

}  // namespace vostrel
