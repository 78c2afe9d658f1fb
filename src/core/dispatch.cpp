#include "core/dispatch.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <vector>

#include "core/commands/commit.hpp"
#include "core/commands/detail.hpp"
#include "core/commands/history.hpp"
#include "core/commands/refs.hpp"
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
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(std::move(v.error()));
    if (!(*v)->is_string()) return wrong_type(key, "string", **v);
    return (*v)->get<std::string>();
  }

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

  // An unsigned 64-bit count; absent or null is "not given".
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    if (!args_.is_object()) return std::optional<std::uint64_t>();
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::optional<std::uint64_t>();
    if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    }
    if (it->is_number()) {
      // Negative integers, fractions and exponents (which the reader keeps as
      // floating point) are not counts.
      return fail(error(key, "invalid value: " + it->dump() + ", expected a non-negative integer"));
    }
    return wrong_type(key, "number", *it);
  }

 private:
  Result<const json*> find(std::string_view key) const {
    if (!args_.is_object()) {
      return fail(error(key, std::string("arguments must be an object, but are ") + args_.type_name()));
    }
    auto it = args_.find(key);
    if (it == args_.end()) {
      return fail(error(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    }
    return &*it;
  }

  tl::unexpected<std::string> wrong_type(std::string_view key, std::string_view expected, const json& found) const {
    return fail(error(key, "type must be " + std::string(expected) + ", but is " + found.type_name()));
  }

  std::string error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
  }

  std::string_view command_;
  const json& args_;
};

template <class Record>
Result<std::string> as_json(Result<Record>&& r) {
  if (!r) return fail(std::move(r.error()));
  return to_json_text(*r);
}

Result<std::string> run_open_repo(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  auto limit = a.optional_count("limit");
  if (!limit) return fail(limit.error());
  auto r = open_repo(*path, *limit);
  if (!r) return fail(std::move(r.error()));
  // About 260 bytes per commit record; growing the text once more would
  // copy it whole.
  return to_json_text(*r, 512 + r->commits.size() * 320);
}

Result<std::string> run_refs(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  return as_json(refs(*path));
}

Result<std::string> run_repo_status(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  return as_json(repo_status(*path));
}

template <Result<WorkingStatus> (*Change)(const std::string&, const std::vector<std::string>&)>
Result<std::string> run_path_change(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  auto paths = a.string_list("paths");
  if (!paths) return fail(paths.error());
  return as_json(Change(*path, *paths));
}

Result<std::string> run_commit(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  auto message = a.string("message");
  if (!message) return fail(message.error());
  auto id = commit(*path, *message);
  if (!id) return fail(std::move(id.error()));
  JsonWriter w;
  w.string(*id);
  return w.take();
}

Result<std::string> run_commit_detail(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  auto id = a.string("id");
  if (!id) return fail(id.error());
  return as_json(commit_detail(*path, *id));
}

Result<std::string> run_diff_file(const Args& a) {
  auto path = a.string("path");
  if (!path) return fail(path.error());
  auto commit_id = a.string("commit");
  if (!commit_id) return fail(commit_id.error());
  auto file_path = a.string("filePath");
  if (!file_path) return fail(file_path.error());
  return as_json(diff_file(*path, *commit_id, *file_path));
}

struct Command {
  std::string_view name;
  Result<std::string> (*run)(const Args&);
};

constexpr std::array<Command, 8> kCommands{{
    {"open_repo", run_open_repo},
    {"refs", run_refs},
    {"repo_status", run_repo_status},
    {"stage_paths", run_path_change<stage_paths>},
    {"unstage_paths", run_path_change<unstage_paths>},
    {"commit", run_commit},
    {"commit_detail", run_commit_detail},
    {"diff_file", run_diff_file},
}};

}  // namespace

std::optional<Result<std::string>> dispatch(std::string_view command, const json& args) {
  for (const Command& c : kCommands) {
    if (c.name != command) continue;
    // No exception may reach the bridge: it would end the process.
    try {
      git::ensure_initialised();
      return c.run(Args(c.name, args));
    } catch (const std::bad_alloc&) {
      return Result<std::string>(fail("out of memory"));
    } catch (const std::exception& e) {
      return Result<std::string>(fail(std::string("internal error: ") + e.what()));
    } catch (...) {
      return Result<std::string>(fail("internal error"));
    }
  }
  return std::nullopt;
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Result<std::string> handle_request(std::string_view command, const json& args) {
  if (auto answer = dispatch(command, args)) return std::move(*answer);
  return fail(command_not_found(command));
}

Result<std::string> handle_request_text(std::string_view command, std::string_view args_json) {
  json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return fail("invalid JSON arguments for command `" + std::string(command) + "`");
  return handle_request(command, args);
}

}  // namespace vostrel
