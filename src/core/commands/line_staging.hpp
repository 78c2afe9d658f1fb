#pragma once
// Staging, unstaging and discarding chosen lines of a working-tree file's
// change, and discarding whole files' unstaged changes.

#include <git2.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/detail.hpp"
#include "core/commands/status.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vostrel {

// The most lines one call may choose on each side.
inline constexpr std::size_t kMaxChosenLines = std::size_t{1} << 20;

// The lines of a change a user chose: removed lines by their number on the
// old side, added lines by their number on the new side.
struct ChosenLines {
  std::vector<std::uint64_t> removed;
  std::vector<std::uint64_t> added;
};

// One side of a file's change: its content as git stores it, when it exists.
struct FileSide {
  std::optional<std::string> content;
  std::string id;  // hex, or empty when the side does not exist
  bool regular = true;
  mode_t mode = 0;  // the work tree's file mode (work-tree side only)
};

// The work tree's file as git would store it (its clean filters applied; a
// symbolic link as its target), or no content when there is no file.
Result<FileSide> work_tree_side(git_repository* repo, const std::string& file_path);

// What a working-tree file's diff was made from: the ids of both sides'
// contents ("old:new", a side that does not exist empty). The staged side is
// HEAD's file against the index's; the unstaged one the index's against the
// work tree's (as git would store it). A line action is refused unless the
// file still has the version its diff was shown at.
Result<std::string> shown_version(git_repository* repo, git_index* index, const std::string& file_path, bool staged);

// What a line action answers: the status of the one file acted on (the other
// files' cannot have changed), and that file's diff on the side acted on as
// it is now (none when that side has no change left), made from the index
// just written rather than read again: on a large tree reading the index
// costs more than the rest of the action. Either is null when it could not
// be read after the change was made.
struct LineAnswer {
  std::optional<WorkingStatus> status;
  std::optional<FileDiff> diff;
};

void write_json(JsonWriter& w, const LineAnswer& a);

// Puts the chosen lines of the unstaged change into the index (staged false),
// or takes the chosen lines of the staged change out of it (staged true); the
// rest of the file's change stays where it was. The index is written once.
Result<LineAnswer> stage_lines(const std::string& path, const std::string& file_path, bool staged,
                               const std::string& version, const ChosenLines& lines);

// Throws away the chosen lines of the unstaged change: the work tree's file
// gets them back as the index has them.
Result<LineAnswer> discard_lines(const std::string& path, const std::string& file_path,
                                 const std::string& version, const ChosenLines& lines);

// Throws away the unstaged change of whole files (the work tree's file made
// the index's again); staged content is never touched. An untracked file is
// deleted only when `untracked` says the user agreed to that separately.
Result<WorkingStatus> discard_paths(const std::string& path, const std::vector<std::string>& paths, bool untracked);

// The new content of a file after the chosen lines of `patch` are taken from
// its one side to the other. `base` is the patch's old side when `forward`
// (chosen removals dropped, chosen additions put in: what staging does), its
// new side otherwise (chosen additions dropped, chosen removals put back:
// what unstaging and discarding do). Unchosen lines stay as `base` has them.
std::string with_chosen_lines(std::string_view base, git_patch* patch, const ChosenLines& lines, bool forward);

}  // namespace vostrel
