/*
 * Tests the command dispatch layer end to end. The cases cover argument decoding errors, unknown
 * command names, the accepted forms of numeric and boolean arguments, errors raised inside
 * commands, which commands count as reads, and the command-line wrapper. handle_request returns
 * either a JSON result as text or an error string, so each test checks has_value before it reads
 * value or error. Tables of ArgCase rows run without a repository. Tests that need real history
 * build one with the Repo fixture and parse the JSON text the command returns.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using testing::Repo;

// One row of an argument-error table: the command name, the arguments to send, and the exact error
// text that handle_request must return.
struct ArgCase {
  const char* command;
  // Can be any JSON value, not only an object; rows with an array here check the "arguments must
  // be an object" message.
  json args;
  // Compared in full with EXPECT_EQ, so a change to any word, quote or escape of a message breaks
  // the row.
  std::string error;
};

// Argument decoding answers before any command body runs, so none of these
// needs a repository.
TEST(Dispatch, ArgumentErrors) {
  // Forty hex digits with both lower and upper case letters. Rows such as the one with {kId, 7}
  // report the 7 and not kId, which shows mixed-case ids pass the id check.
  constexpr const char* kId = "0123456789abcdef0123456789ABCDEF01234567";
  // Each row triggers only the first failing key, because decoding stops there. Keys are checked
  // in each command's declared order. For example, the search_commits row with mode "regex", query
  // "", skip -1 and limit 0 reports only mode. A non-object argument value is reported against the
  // command's first key, path.
  const ArgCase cases[] = {
      {"open_repo", json::object(),
       "invalid args `path` for command `open_repo`: command open_repo missing required key path"},
      {"open_repo", {{"path", nullptr}},
       "invalid args `path` for command `open_repo`: type must be string, but is null"},
      {"open_repo", {{"path", 5}}, "invalid args `path` for command `open_repo`: type must be string, but is number"},
      {"open_repo", {{"path", "/x"}, {"limit", -1}},
       "invalid args `limit` for command `open_repo`: invalid value: -1, expected a non-negative integer"},
      {"open_repo", {{"path", "/x"}, {"limit", 1.5}},
       "invalid args `limit` for command `open_repo`: invalid value: 1.5, expected a non-negative integer"},
      {"open_repo", {{"path", "/x"}, {"limit", "10"}},
       "invalid args `limit` for command `open_repo`: type must be number, but is string"},
      {"open_repo", {{"path", "/x"}, {"limit", true}},
       "invalid args `limit` for command `open_repo`: type must be number, but is boolean"},
      {"history_page", {{"skip", 0}, {"limit", 1}},
       "invalid args `path` for command `history_page`: command history_page missing required key path"},
      {"history_page", {{"path", "/x"}, {"limit", 1}},
       "invalid args `skip` for command `history_page`: command history_page missing required key skip"},
      {"history_page", {{"path", "/x"}, {"skip", nullptr}, {"limit", 1}},
       "invalid args `skip` for command `history_page`: type must be number, but is null"},
      {"history_page", {{"path", "/x"}, {"skip", -1}, {"limit", 1}},
       "invalid args `skip` for command `history_page`: invalid value: -1, expected a non-negative integer"},
      {"history_page", {{"path", "/x"}, {"skip", 2.5}, {"limit", 1}},
       "invalid args `skip` for command `history_page`: invalid value: 2.5, expected a non-negative integer"},
      {"history_page", {{"path", "/x"}, {"skip", "0"}, {"limit", 1}},
       "invalid args `skip` for command `history_page`: type must be number, but is string"},
      {"history_page", {{"path", "/x"}, {"skip", 0}},
       "invalid args `limit` for command `history_page`: command history_page missing required key limit"},
      {"history_page", {{"path", "/x"}, {"skip", 0}, {"limit", 0}},
       "invalid args `limit` for command `history_page`: invalid value: 0, expected an integer from 1 to 20000"},
      {"history_page", {{"path", "/x"}, {"skip", 0}, {"limit", 20001}},
       "invalid args `limit` for command `history_page`: invalid value: 20001, expected an integer from 1 to 20000"},
      {"history_page", {{"path", "/x"}, {"skip", 0}, {"limit", -5}},
       "invalid args `limit` for command `history_page`: invalid value: -5, expected an integer from 1 to 20000"},
      {"history_page", {{"path", "/x"}, {"skip", 0}, {"limit", 10.5}},
       "invalid args `limit` for command `history_page`: invalid value: 10.5, expected an integer from 1 to 20000"},
      {"history_page", {{"path", "/x"}, {"skip", 0}, {"limit", 10}, {"first_parent", 1}},
       "invalid args `first_parent` for command `history_page`: type must be boolean, but is number"},
      {"history_page", {{"path", "/x"}, {"skip", 0}, {"limit", 10}, {"first_parent", "true"}},
       "invalid args `first_parent` for command `history_page`: type must be boolean, but is string"},
      {"history_page", json::array(),
       "invalid args `path` for command `history_page`: arguments must be an object, but are array"},
      {"in_history", {{"path", "/x"}},
       "invalid args `ids` for command `in_history`: command in_history missing required key ids"},
      {"in_history", {{"path", "/x"}, {"ids", kId}},
       "invalid args `ids` for command `in_history`: type must be array, but is string"},
      {"in_history", {{"path", "/x"}, {"ids", nullptr}},
       "invalid args `ids` for command `in_history`: type must be array, but is null"},
      {"in_history", {{"path", "/x"}, {"ids", json(10001, kId)}},
       "invalid args `ids` for command `in_history`: invalid length: 10001, expected at most 10000 ids"},
      {"in_history", {{"path", "/x"}, {"ids", {kId, 7}}},
       "invalid args `ids` for command `in_history`: type must be string, but is number"},
      {"in_history", {{"path", "/x"}, {"ids", {kId, "0123456789abcdef0123456789abcdef0123456g"}}},
       "invalid args `ids` for command `in_history`: invalid value: \"0123456789abcdef0123456789abcdef0123456g\", "
       "expected an object id of 40 hexadecimal digits"},
      {"in_history", {{"path", "/x"}, {"ids", {"0123456789"}}},
       "invalid args `ids` for command `in_history`: invalid value: \"0123456789\", expected an object id of 40 "
       "hexadecimal digits"},
      {"in_history", {{"path", "/x"}, {"ids", {std::string(kId) + "0"}}},
       "invalid args `ids` for command `in_history`: invalid value: \"" + std::string(kId) +
           "0\", expected an object id of 40 hexadecimal digits"},
      {"in_history", {{"path", "/x"}, {"ids", {" " + std::string(kId).substr(1)}}},
       "invalid args `ids` for command `in_history`: invalid value: \" " + std::string(kId).substr(1) +
           "\", expected an object id of 40 hexadecimal digits"},
      {"in_history", {{"path", "/x"}, {"ids", {kId}}, {"first_parent", "false"}},
       "invalid args `first_parent` for command `in_history`: type must be boolean, but is string"},
      {"in_history", {{"path", "/x"}, {"ids", {kId}}, {"first_parent", 0}},
       "invalid args `first_parent` for command `in_history`: type must be boolean, but is number"},
      {"in_history", {{"ids", "x"}},
       "invalid args `path` for command `in_history`: command in_history missing required key path"},
      {"refs", {{"paths", "/x"}}, "invalid args `path` for command `refs`: command refs missing required key path"},
      {"repo_status", {{"path", json::array()}},
       "invalid args `path` for command `repo_status`: type must be string, but is array"},
      {"stage_paths", {{"path", "/x"}},
       "invalid args `paths` for command `stage_paths`: command stage_paths missing required key paths"},
      {"stage_paths", {{"path", "/x"}, {"paths", "a"}},
       "invalid args `paths` for command `stage_paths`: type must be array, but is string"},
      {"unstage_paths", {{"path", "/x"}, {"paths", {"a", 1}}},
       "invalid args `paths` for command `unstage_paths`: type must be string, but is number"},
      {"commit", json::object(), "invalid args `path` for command `commit`: command commit missing required key path"},
      {"commit", {{"path", "/x"}, {"message", nullptr}},
       "invalid args `message` for command `commit`: type must be string, but is null"},
      {"commit_detail", {{"path", "/x"}},
       "invalid args `id` for command `commit_detail`: command commit_detail missing required key id"},
      {"diff_file", {{"path", "/x"}, {"commit", "abc"}, {"file_path", "a"}},
       "invalid args `filePath` for command `diff_file`: command diff_file missing required key filePath"},
      {"diff_file", {{"path", "/x"}, {"filePath", "a"}},
       "invalid args `commit` for command `diff_file`: command diff_file missing required key commit"},
      {"refs", json::array(), "invalid args `path` for command `refs`: arguments must be an object, but are array"},
      // search_commits: path, mode, query, skip, limit, in that order.
      {"search_commits", {{"mode", "text"}, {"query", "x"}, {"skip", 0}, {"limit", 1}},
       "invalid args `path` for command `search_commits`: command search_commits missing required key path"},
      {"search_commits", {{"path", "/x"}, {"query", "x"}, {"skip", 0}, {"limit", 1}},
       "invalid args `mode` for command `search_commits`: command search_commits missing required key mode"},
      {"search_commits", {{"path", "/x"}, {"mode", "regex"}, {"query", ""}, {"skip", -1}, {"limit", 0}},
       "invalid args `mode` for command `search_commits`: invalid value: \"regex\", expected one of \"text\", "
       "\"author\", \"id\", \"path\", \"content\""},
      {"search_commits", {{"path", "/x"}, {"mode", "Text"}, {"query", "x"}, {"skip", 0}, {"limit", 1}},
       "invalid args `mode` for command `search_commits`: invalid value: \"Text\", expected one of \"text\", "
       "\"author\", \"id\", \"path\", \"content\""},
      {"search_commits", {{"path", "/x"}, {"mode", 1}, {"query", "x"}, {"skip", 0}, {"limit", 1}},
       "invalid args `mode` for command `search_commits`: type must be string, but is number"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: command search_commits missing required key query"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", nullptr}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: type must be string, but is null"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", ""}, {"skip", -1}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \"\", expected text that is not only "
       "white space"},
      {"search_commits", {{"path", "/x"}, {"mode", "content"}, {"query", " \t\n\u00a0\u3000"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \" \\t\\n\u00a0\u3000\", expected text "
       "that is not only white space"},
      {"search_commits", {{"path", "/x"}, {"mode", "path"}, {"query", "\n"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \"\\n\", expected text that is not only "
       "white space"},
      {"search_commits", {{"path", "/x"}, {"mode", "id"}, {"query", "abc"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \"abc\", expected 4 to 40 hexadecimal "
       "digits"},
      {"search_commits", {{"path", "/x"}, {"mode", "id"}, {"query", std::string(kId) + "0"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \"" + std::string(kId) +
           "0\", expected 4 to 40 hexadecimal digits"},
      {"search_commits", {{"path", "/x"}, {"mode", "id"}, {"query", "abcg"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \"abcg\", expected 4 to 40 hexadecimal "
       "digits"},
      {"search_commits", {{"path", "/x"}, {"mode", "id"}, {"query", " abcd"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \" abcd\", expected 4 to 40 hexadecimal "
       "digits"},
      {"search_commits", {{"path", "/x"}, {"mode", "id"}, {"query", "0x12ab"}, {"skip", 0}, {"limit", 1}},
       "invalid args `query` for command `search_commits`: invalid value: \"0x12ab\", expected 4 to 40 hexadecimal "
       "digits"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", "x"}, {"limit", 1}},
       "invalid args `skip` for command `search_commits`: command search_commits missing required key skip"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", "x"}, {"skip", -1}, {"limit", 0}},
       "invalid args `skip` for command `search_commits`: invalid value: -1, expected a non-negative integer"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", "x"}, {"skip", 0.5}, {"limit", 1}},
       "invalid args `skip` for command `search_commits`: invalid value: 0.5, expected a non-negative integer"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", "x"}, {"skip", 0}},
       "invalid args `limit` for command `search_commits`: command search_commits missing required key limit"},
      {"search_commits", {{"path", "/x"}, {"mode", "text"}, {"query", "x"}, {"skip", 0}, {"limit", 0}},
       "invalid args `limit` for command `search_commits`: invalid value: 0, expected an integer from 1 to 2000"},
      {"search_commits", {{"path", "/x"}, {"mode", "id"}, {"query", "abcd"}, {"skip", 0}, {"limit", 2001}},
       "invalid args `limit` for command `search_commits`: invalid value: 2001, expected an integer from 1 to 2000"},
      {"search_commits", {{"path", "/x"}, {"mode", "author"}, {"query", "x"}, {"skip", 0}, {"limit", "5"}},
       "invalid args `limit` for command `search_commits`: type must be number, but is string"},
  };
  // ASSERT_FALSE ends the test at the first row that wrongly succeeds, because calling error() on
  // a successful result would be invalid; the dumped args show which row it was.
  for (const auto& c : cases) {
    // No command body should run, so the fake path "/x" never has to exist.
    auto r = handle_request(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
}

// The file commands' keys, in table order; none of these needs a repository.
TEST(Dispatch, FileCommandArgumentErrors) {
  // All lower case; every row that uses it fails on some other key, so the case of the id does not
  // matter here.
  constexpr const char* kId = "0123456789abcdef0123456789abcdef01234567";
  // The file commands take the camelCase key filePath. A snake_case file_path is ignored like any
  // other extra key, so such rows report filePath as missing. blame_chunk rows sit among these and
  // check its skip bounds.
  const ArgCase cases[] = {
      {"tree_entries", {{"commit", kId}, {"dir", ""}},
       "invalid args `path` for command `tree_entries`: command tree_entries missing required key path"},
      {"tree_entries", {{"path", "/x"}, {"dir", ""}},
       "invalid args `commit` for command `tree_entries`: command tree_entries missing required key commit"},
      {"tree_entries", {{"path", "/x"}, {"commit", kId}},
       "invalid args `dir` for command `tree_entries`: command tree_entries missing required key dir"},
      {"tree_entries", {{"path", "/x"}, {"commit", kId}, {"dir", nullptr}},
       "invalid args `dir` for command `tree_entries`: type must be string, but is null"},
      {"tree_entries", {{"path", "/x"}, {"commit", 7}, {"dir", ""}},
       "invalid args `commit` for command `tree_entries`: type must be string, but is number"},
      {"file_at", {{"path", "/x"}, {"commit", kId}, {"file_path", "a"}},
       "invalid args `filePath` for command `file_at`: command file_at missing required key filePath"},
      {"file_at", {{"path", "/x"}, {"commit", kId}, {"filePath", json::array()}},
       "invalid args `filePath` for command `file_at`: type must be string, but is array"},
      {"file_history", {{"path", "/x"}, {"follow", false}, {"skip", 0}, {"limit", 1}},
       "invalid args `filePath` for command `file_history`: command file_history missing required key filePath"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"skip", 0}, {"limit", 1}},
       "invalid args `follow` for command `file_history`: command file_history missing required key follow"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", nullptr}, {"skip", 0}, {"limit", 1}},
       "invalid args `follow` for command `file_history`: type must be boolean, but is null"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", "true"}, {"skip", 0}, {"limit", 1}},
       "invalid args `follow` for command `file_history`: type must be boolean, but is string"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", 1}, {"skip", 0}, {"limit", 1}},
       "invalid args `follow` for command `file_history`: type must be boolean, but is number"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", true}, {"limit", 1}},
       "invalid args `skip` for command `file_history`: command file_history missing required key skip"},
      {"blame_chunk", {{"path", "/x"}, {"commit", "c"}, {"filePath", "a"}},
       "invalid args `skip` for command `blame_chunk`: command blame_chunk missing required key skip"},
      {"blame_chunk", {{"path", "/x"}, {"commit", "c"}, {"filePath", "a"}, {"skip", -1}},
       "invalid args `skip` for command `blame_chunk`: invalid value: -1, expected a non-negative integer"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", true}, {"skip", -1}, {"limit", 1}},
       "invalid args `skip` for command `file_history`: invalid value: -1, expected a non-negative integer"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", true}, {"skip", 0}},
       "invalid args `limit` for command `file_history`: command file_history missing required key limit"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", true}, {"skip", 0}, {"limit", 0}},
       "invalid args `limit` for command `file_history`: invalid value: 0, expected an integer from 1 to 2000"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", true}, {"skip", 0}, {"limit", 2001}},
       "invalid args `limit` for command `file_history`: invalid value: 2001, expected an integer from 1 to 2000"},
      {"file_history", {{"path", "/x"}, {"filePath", "a"}, {"follow", true}, {"skip", 0}, {"limit", 1.5}},
       "invalid args `limit` for command `file_history`: invalid value: 1.5, expected an integer from 1 to 2000"},
      {"blame", {{"path", "/x"}, {"filePath", "a"}},
       "invalid args `commit` for command `blame`: command blame missing required key commit"},
      {"blame", {{"path", "/x"}, {"commit", kId}},
       "invalid args `filePath` for command `blame`: command blame missing required key filePath"},
      {"blame", {{"path", true}, {"commit", kId}, {"filePath", "a"}},
       "invalid args `path` for command `blame`: type must be string, but is boolean"},
      {"blame", json::array(), "invalid args `path` for command `blame`: arguments must be an object, but are array"},
      {"worktree_diff", {{"path", "/x"}, {"staged", true}},
       "invalid args `filePath` for command `worktree_diff`: command worktree_diff missing required key filePath"},
      {"worktree_diff", {{"path", "/x"}, {"filePath", "a"}},
       "invalid args `staged` for command `worktree_diff`: command worktree_diff missing required key staged"},
      {"worktree_diff", {{"path", "/x"}, {"filePath", "a"}, {"staged", "yes"}},
       "invalid args `staged` for command `worktree_diff`: type must be boolean, but is string"},
  };
  // Same table loop as ArgumentErrors, stopping at the first row that wrongly succeeds.
  for (const auto& c : cases) {
    auto r = handle_request(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
  }
  // These commands must also be classed as reads, so they are left running when the window closes
  // (see OnlyTheCommandsThatChangeNothingAreReads).
  for (const char* name : {"tree_entries", "file_at", "file_history", "blame", "worktree_diff"}) {
    EXPECT_TRUE(command_reads_only(name)) << name;
  }
}

// Names are matched exactly. Case changes, a trailing space, the empty name and a near name such
// as diff_files all miss.
TEST(Dispatch, UnknownCommandsAreNotHandled) {
  for (const char* name : {"open", "Open_repo", "OPEN_REPO", "", "open_repo ", "diff_files"}) {
    // dispatch reports a miss as an empty result rather than an error string. handle_request turns
    // that miss into the "not found" message.
    EXPECT_FALSE(dispatch(name, json::object()).has_value()) << name;
    auto r = handle_request(name, json::object());
    ASSERT_FALSE(r.has_value());
    // For the empty name the expected text has two spaces, "Command  not found".
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
}

// open_repo's limit is optional. When it is absent or null, every commit is returned, and 0 is
// allowed and returns none. This differs from history_page, where 0 is rejected.
TEST(Dispatch, LimitForms) {
  // Two commits of the same tree, so the full listing has exactly 2 entries.
  Repo repo;
  repo.write("a", "1");
  repo.commit_all("one");
  repo.commit_all("two");
  // Returns -1 on failure, so a failed call shows both the error text and a count mismatch.
  auto commits_for = [&](json args) -> long {
    args["path"] = repo.path();
    auto r = handle_request("open_repo", args);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return -1;
    return static_cast<long>(json::parse(*r)["commits"].size());
  };
  EXPECT_EQ(commits_for(json::object()), 2);
  EXPECT_EQ(commits_for({{"limit", nullptr}}), 2);
  EXPECT_EQ(commits_for({{"limit", 0}}), 0);
  EXPECT_EQ(commits_for({{"limit", 1}}), 1);
  // The largest 64-bit unsigned value is accepted and simply exceeds the 2 available commits.
  EXPECT_EQ(commits_for({{"limit", 18446744073709551615ULL}}), 2);
  // Extra keys are ignored.
  EXPECT_EQ(commits_for({{"limit", 1}, {"extra", {1, 2}}, {"Path", 3}}), 1);

  // Written forms that are not plain non-negative integers.
  for (const char* text : {R"({"path":"/x","limit":1e3})", R"({"path":"/x","limit":1.0})",
                           R"({"path":"/x","limit":-0.5})", R"({"path":"/x","limit":18446744073709551616})"}) {
    // Raw text goes straight to decoding, so the written form matters. 1e3 and 1.0 are rejected
    // even though their values are whole numbers, -0.5 is rejected, and 18446744073709551616 is
    // 2^64, one past the largest unsigned 64-bit value.
    auto r = handle_request_text("open_repo", text);
    ASSERT_FALSE(r.has_value()) << text;
    // rfind with position 0 only matches at the start, so this checks the message prefix; the text
    // after "invalid value: " is not compared.
    EXPECT_EQ(r.error().rfind("invalid args `limit` for command `open_repo`: invalid value: ", 0), 0u) << r.error();
  }
}

// Builds a merge history: root, then a commit on branch side, then a commit on main, then a
// --no-ff merge of side. HEAD is therefore a merge commit whose first parent is main_tip.
TEST(Dispatch, HistoryPageArgumentForms) {
  Repo repo;
  repo.write("a", "1");
  const std::string root = repo.commit_all("one", 1000);
  repo.git("checkout -q -b side");
  const std::string side = repo.commit_all("side", 2000);
  // Relies on the fixture's initial branch being named main.
  repo.git("checkout -q main");
  const std::string main_tip = repo.commit_all("two", 3000);
  repo.git("merge -q --no-ff side -m merge");
  // Collects commit ids in page order; a failed call gives an empty list after reporting its
  // error.
  const auto listed = [&](json args) -> std::vector<std::string> {
    args["path"] = repo.path();
    auto r = handle_request("history_page", args);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    std::vector<std::string> out;
    const json page = r ? json::parse(*r) : json::object();
    // value("commits", ...) falls back to an empty array, so a page without that key also gives an
    // empty list instead of throwing.
    for (const json& c : page.value("commits", json::array())) out.push_back(c["id"]);
    return out;
  };
  // The full listing has every commit once. chain drops side, which is reached only through the
  // merge's second parent.
  const std::vector<std::string> all{repo.head(), main_tip, side, root};
  const std::vector<std::string> chain{repo.head(), main_tip, root};
  EXPECT_EQ(listed({{"skip", 0}, {"limit", 20000}}), all);
  // A null first_parent behaves like an absent one or false.
  EXPECT_EQ(listed({{"skip", 0}, {"limit", 20000}, {"first_parent", nullptr}}), all);
  EXPECT_EQ(listed({{"skip", 0}, {"limit", 20000}, {"first_parent", false}}), all);
  EXPECT_EQ(listed({{"skip", 0}, {"limit", 20000}, {"first_parent", true}}), chain);
  // A skip larger than the history is not an error; it yields an empty page.
  EXPECT_EQ(listed({{"skip", 18446744073709551615ULL}, {"limit", 1}}), std::vector<std::string>{});
  // Skipping 2 of all (head, main_tip) with limit 1 leaves side; the extra key is ignored.
  EXPECT_EQ(listed({{"skip", 2}, {"limit", 1}, {"extra", 1}}), std::vector<std::string>{side});
}

// Once arguments decode, a command's own failure is returned unchanged as the error string.
TEST(Dispatch, CommandErrorsPassThroughUnchanged) {
  // An existing directory with no repository in it, so opening fails inside libgit2 and not in
  // argument decoding.
  testing::TempDir empty;
  auto r = handle_request("refs", {{"path", empty.path()}});
  ASSERT_FALSE(r.has_value());
  // libgit2's message alone: no class, code or prefix.
  EXPECT_EQ(r.error(), "could not find repository from '" + empty.path() + "'");

  // The explicit length 6 keeps the NUL and the trailing x in the string, so the path is not cut
  // short at "/tmp". It fails with this message instead of being opened.
  auto nul = handle_request("open_repo", {{"path", std::string("/tmp\0x", 6)}});
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "data contained a nul byte that could not be represented as a string");
}

// A command marked as a read is left running when the window closes, so a
// command that writes must never be marked as one; unknown names count as
// writes.
TEST(Dispatch, OnlyTheCommandsThatChangeNothingAreReads) {
  for (const char* c :
       {"open_repo", "history_page", "in_history", "search_commits", "refs", "repo_status", "commit_detail",
        "diff_file"}) {
    EXPECT_TRUE(command_reads_only(c)) << c;
  }
  // Includes names no dispatch would accept, so an unknown or wrongly cased name is treated as a
  // write.
  for (const char* c : {"stage_paths", "unstage_paths", "commit", "no_such_command", "", "Open_repo"}) {
    EXPECT_FALSE(command_reads_only(c)) << c;
  }
}

// The command-line entry point takes a command name and an optional JSON argument string. It
// prints a JSON result and exits 0 on success. On any failure it prints the error as a JSON string
// and exits 1.
TEST(Invoke, CommandLineContract) {
  Repo repo;
  repo.write("a", "1");
  const std::string id = repo.commit_all("one");

  // quote protects the JSON from the shell, so the path reaches the command as one argument.
  auto ok = testing::invoke_cli("open_repo " + testing::quote(json{{"path", repo.path()}}.dump()));
  EXPECT_EQ(ok.status, 0);
  // With one commit, entry 0 of commits is that commit.
  EXPECT_EQ(json::parse(ok.out)["commits"][0]["id"], id);

  auto missing = testing::invoke_cli("open_repo");  // arguments default to {}
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(json::parse(missing.out),
            "invalid args `path` for command `open_repo`: command open_repo missing required key path");

  // Unknown commands fail through the same path as bad arguments: exit 1 with the "not found" text
  // as a JSON string.
  auto unknown = testing::invoke_cli("frobnicate '{}'");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(json::parse(unknown.out), "Command frobnicate not found");

  // "/" is not expected to be a repository. Only the output's type is checked, because libgit2's
  // message text is not fixed here.
  auto not_repo = testing::invoke_cli("refs " + testing::quote(json{{"path", "/"}}.dump()));
  EXPECT_EQ(not_repo.status, 1);
  EXPECT_TRUE(json::parse(not_repo.out).is_string());
}

}  // namespace
}  // namespace vostrel
