/*
 * Builds random repository histories for the tests by writing a git fast-import stream in memory
 * and importing it once at the end, and parses git blame's porcelain output. Maker draws lines and
 * in-place edits from the caller's generator; change applies edits, renames, deletions,
 * re-additions and new files to a map from path to lines; commit appends one commit whose tree is
 * rebuilt from such a map. random_file_history keeps main and at most one side branch as maps,
 * links each commit to its parents by marks, merges the side back, and finally resets HEAD to
 * main.
 */
#include "file_support.hpp"

#include <map>
#include <optional>
#include <sstream>

namespace vostrel::testing {
namespace {

using Files = std::map<std::string, std::vector<std::string>>;

// Holds the caller's generator by reference, so it advances there too; serial numbers unique lines
// and new paths so they never repeat.
struct Maker {
  std::mt19937& rng;
  int serial = 0;

  // Uniform in [0, below), so below must be at least 1.
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string line() {
    static const char* const kCommon[] = {"{", "}", "", "int x;", "return 0;", "  foo();", "  bar();", "// note"};
    // About 45% of lines come from eight common ones, so files repeat lines; the rest are made
    // unique through serial.
    if (chance(45)) return kCommon[pick(8)];
    return "line " + std::to_string(++serial);
  }

  std::vector<std::string> lines(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(line());
    return out;
  }

  void edit(std::vector<std::string>& f) {
    // One to three edits, each at a position from 0 to the size, the end included, over a span of
    // one to four lines.
    const int edits = 1 + pick(3);
    for (int e = 0; e < edits; ++e) {
      const int at = f.empty() ? 0 : pick(static_cast<int>(f.size()) + 1);
      const int span = 1 + pick(4);
      const auto it = f.begin() + at;
      switch (pick(4)) {
        case 0: {  // insert
          const auto add = lines(span);
          f.insert(it, add.begin(), add.end());
          break;
        }
        case 1:  // delete
          // Delete and replace clamp their span at the end, so at the end position they delete or
          // replace nothing.
          f.erase(it, f.begin() + std::min<int>(static_cast<int>(f.size()), at + span));
          break;
        case 2:  // replace
          for (int i = at; i < std::min<int>(static_cast<int>(f.size()), at + span); ++i) f[i] = line();
          break;
        default: {  // a block repeated elsewhere
          // Copying needs two lines; from is at most the second to last, the block is clamped at
          // the end and inserted at any position, the end included.
          if (f.size() < 2) break;
          const int from = pick(static_cast<int>(f.size()) - 1);
          std::vector<std::string> block(f.begin() + from, f.begin() + std::min<int>(static_cast<int>(f.size()), from + span));
          f.insert(f.begin() + pick(static_cast<int>(f.size()) + 1), block.begin(), block.end());
        }
      }
    }
  }
};

// Lines end in CRLF for paths containing "crlf", LF otherwise; a path containing "tail" loses its
// last byte, so {"a", "b"} becomes "a\nb".
std::string content(const std::string& path, const std::vector<std::string>& lines) {
  const std::string end = path.find("crlf") != std::string::npos ? "\r\n" : "\n";
  std::string out;
  for (const auto& l : lines) out += l + end;
  if (path.find("tail") != std::string::npos && !out.empty()) out.pop_back();
  return out;
}

}  // namespace

void random_file_history(const Repo& repo, std::mt19937& rng, int count) {
  Maker m{rng};
  // Five starting files, one of 400 lines, named so that content() gives docs/crlf.txt CRLF ends
  // and tail.txt no final line feed.
  Files main{{"src/a.c", m.lines(30)}, {"src/b.c", m.lines(20)}, {"docs/crlf.txt", m.lines(12)},
             {"tail.txt", m.lines(8)}, {"src/big.c", m.lines(400)}};
  std::optional<Files> side;
  int main_mark = 0;
  int side_mark = 0;
  int side_commits = 0;
  // gone is shared by both branches, so a path deleted on one may be added again on the other.
  std::vector<std::string> gone;
  std::string stream;
  // Each commit is 60 seconds after the one before, so commit times rise with marks.
  long when = 1600000000;

  // Appends one commit with its mark, parent mark and merge mark, each left out when 0; deleteall
  // followed by every file inline with mode 100644 makes the commit's tree exactly `files`.
  const auto commit = [&](const char* branch, const Files& files, int mark, int from, int merge) {
    stream += std::string("commit refs/heads/") + branch + "\nmark :" + std::to_string(mark) + "\n";
    stream += "committer C <c@example.com> " + std::to_string(when += 60) + " +0000\n";
    const std::string msg = "c" + std::to_string(mark);
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (from > 0) stream += "from :" + std::to_string(from) + "\n";
    if (merge > 0) stream += "merge :" + std::to_string(merge) + "\n";
    stream += "deleteall\n";
    for (const auto& [path, lines] : files) {
      const std::string bytes = content(path, lines);
      stream += "M 100644 inline " + path + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
    }
    stream += "\n";
  };

  const auto change = [&](Files& files) {
    const auto any = [&]() -> std::string {
      auto it = files.begin();
      std::advance(it, m.pick(static_cast<int>(files.size())));
      return it->first;
    };
    const int edits = 1 + m.pick(2);
    for (int e = 0; e < edits && !files.empty(); ++e) m.edit(files[any()]);
    if (m.chance(8) && !files.empty()) {  // renamed, sometimes edited too
      const std::string from = any();
      const std::string base = from.substr(from.rfind('/') + 1);
      const std::string to = m.chance(50) ? "moved" + std::to_string(++m.serial) + "/" + base
                                          : "src/r" + std::to_string(++m.serial) + (from.find("tail") != std::string::npos ? "tail" : "") + ".c";
      files[to] = files[from];
      files.erase(from);
      if (m.chance(50)) m.edit(files[to]);
    }
    // More than two files must remain before one is deleted.
    if (m.chance(5) && files.size() > 2) {  // deleted
      const std::string path = any();
      files.erase(path);
      gone.push_back(path);
    }
    if (m.chance(5) && !gone.empty()) {  // a deleted path added again
      files[gone.back()] = m.lines(6);
      gone.pop_back();
    }
    if (m.chance(5)) files["src/n" + std::to_string(++m.serial) + ".c"] = m.lines(10);
  };

  for (int mark = 1; mark <= count; ++mark) {
    // A merge needs an open side branch with at least one commit of its own.
    if (side && side_commits > 0 && m.chance(25)) {
      // Both sides changed files; the merge takes each file from one side,
      // or the head of one and the tail of the other.
      Files merged = main;
      for (const auto& [path, lines] : *side) {
        auto it = merged.find(path);
        if (it == merged.end()) {
          // A file found only on the side joins the merge 70% of the time.
          if (m.chance(70)) merged[path] = lines;
          continue;
        }
        // For a path on both sides: keep main's lines, take the side's, or main's first half then
        // the side's second half; with 10 main lines and 7 side lines that is 5 + 4 = 9 lines.
        switch (m.pick(3)) {
          case 0: break;
          case 1: it->second = lines; break;
          default: {
            std::vector<std::string> mix(it->second.begin(), it->second.begin() + it->second.size() / 2);
            mix.insert(mix.end(), lines.begin() + lines.size() / 2, lines.end());
            it->second = std::move(mix);
          }
        }
      }
      if (m.chance(30)) m.edit(merged.begin()->second);
      main = std::move(merged);
      // The merge's first parent is main's tip and its second the side's tip.
      commit("main", main, mark, main_mark, side_mark);
      main_mark = mark;
      side.reset();
      continue;
    }
    // A side branch opens from main's current files and tip, once main has a commit.
    if (!side && main_mark > 0 && m.chance(15)) {
      side = main;
      side_mark = main_mark;
      side_commits = 0;
    }
    if (side && m.chance(50)) {
      change(*side);
      commit("side", *side, mark, side_mark, 0);
      side_mark = mark;
      ++side_commits;
    } else {
      change(main);
      commit("main", main, mark, main_mark, 0);
      main_mark = mark;
    }
  }
  // The stream is imported in one go; --force lets existing branches be overwritten, and reset
  // brings HEAD and the work tree to main's tip.
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet --force < .git/stream");
  repo.git("reset -q --hard main");
}

std::vector<GitBlameLine> git_blame(const Repo& repo, const std::string& commit, const std::string& file) {
  std::vector<GitBlameLine> out;
  std::map<std::string, std::string> names;
  // names keeps the last file name given for each commit.
  std::istringstream in(repo.git("blame --porcelain " + commit + " -- " + quote(file)));
  GitBlameLine current;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '\t') {
      // A tab starts the line's content and ends its record; the path is the name last given for
      // its commit, whether or not this record's header repeated it.
      current.path = names[current.commit];
      out.push_back(current);
      continue;
    }
    // A header is a 40-digit lowercase hex id, a space, then the line's number in that commit, the
    // first number read; metadata lines such as "author-time 5" fail the hex test.
    if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40) {
      current.commit = line.substr(0, 40);
      current.line = std::stoul(line.substr(41));
    } else if (line.rfind("filename ", 0) == 0) {
      names[current.commit] = line.substr(9);
    }
  }
  return out;
}

}  // namespace vostrel::testing
