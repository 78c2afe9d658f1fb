/*
 * Stages, unstages and discards chosen lines of one file, and discards whole paths. A line action
 * first rebuilds the two sides its diff compared: HEAD and index when staged, index and work tree
 * otherwise. It refuses unless their blob ids still match the version the caller was shown, and
 * checks every chosen line against the patch between the sides. with_chosen_lines then rewrites
 * one side's text with only the chosen lines changed. The result becomes a new index blob, or is
 * filtered back to work-tree form and written over the file. Each action answers with the file's
 * status and diff as they are afterwards.
 */
#include "core/commands/line_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/commands/files.hpp"
#include "core/commands/staging.hpp"
#include "core/git/libgit2.hpp"

namespace vostrel {
namespace {

using FilterList = git::Handle<git_filter_list, git_filter_list_free>;

using Side = FileSide;

// The work tree root with exactly one trailing slash, so a repository path can be appended
// directly.
std::string work_tree_root(git_repository* repo) {
  std::string root(git_repository_workdir(repo));
  if (!root.empty() && root.back() != '/') root.push_back('/');
  return root;
}

// The id git would give these bytes as a blob, computed without storing anything. This lets a
// work-tree side share a version string with index and HEAD blob ids.
Result<std::string> hex_of_content(std::string_view content) {
  git_oid id;
  if (git_odb_hash(&id, content.data(), content.size(), GIT_OBJECT_BLOB) < 0) return git::libgit2_failure();
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return std::string(hex);
}

// Reads 64 KiB at a time until end of file and retries reads interrupted by a signal. The
// descriptor is closed on every way out.
Result<std::string> read_whole(const std::string& full, const std::string& file_path) {
  const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + quoted_path(file_path) + ": " + std::strerror(errno));
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      return fail("cannot read " + quoted_path(file_path) + ": " + std::strerror(saved));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<Side> blob_side(git_repository* repo, const git_oid* id) {
  Side side;
  auto blob = git::make<git::Blob>(git_blob_lookup, repo, id);
  if (!blob) return fail(std::move(blob.error()));
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob->get()));
  side.content = std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob->get())));
  side.id = git::oid_hex(id);
  return side;
}

// The file in HEAD's tree (nothing while HEAD is unborn or has no such file).
Result<Side> head_side(git_repository* repo, const std::string& file_path) {
  auto head = git::head_reference(repo);
  if (!head) return fail(std::move(head.error()));
  // An unborn HEAD has no tree, so it gives a side with no content, the same as a path HEAD does
  // not have.
  if (!*head) return Side{};
  auto tree = git::peel<git::Tree>((*head)->get());
  if (!tree) return fail(std::move(tree.error()));
  git_tree_entry* raw = nullptr;
  const int rc = git_tree_entry_bypath(&raw, tree->get(), file_path.c_str());
  if (rc == GIT_ENOTFOUND) {
    // The not-found error is cleared, so it does not linger as libgit2's last error once the call
    // has succeeded.
    git_error_clear();
    return Side{};
  }
  if (rc < 0) return git::libgit2_failure();
  git::TreeEntry entry(raw);
  // A tree or a submodule at the path counts as no file.
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return Side{};
  return blob_side(repo, git_tree_entry_id(entry.get()));
}

Result<Side> index_side(git_repository* repo, const git_index_entry* entry) {
  // A path missing from stage 0 of the index, or a submodule entry, gives a side with no content.
  if (entry == nullptr || entry->mode == GIT_FILEMODE_COMMIT) return Side{};
  return blob_side(repo, &entry->id);
}

struct Sides {
  Side old_side;
  Side new_side;
  // The old and new sides' blob ids joined by a colon. A line action compares this with the
  // caller's copy and refuses on any difference, so lines chosen from an outdated diff are never
  // applied.
  std::string version() const { return old_side.id + ":" + new_side.id; }
};

// Staged: HEAD is old and the index is new. Unstaged: the index is old and the work tree is new.
// Only stage 0 of the index is read.
Result<Sides> sides_of(git_repository* repo, git_index* index, const std::string& file_path, bool staged) {
  const git_index_entry* entry = git_index_get_bypath(index, file_path.c_str(), 0);
  auto in_index = index_side(repo, entry);
  if (!in_index) return fail(std::move(in_index.error()));
  Result<Side> other = staged ? head_side(repo, file_path) : work_tree_side(repo, file_path);
  if (!other) return fail(std::move(other.error()));
  if (staged) return Sides{std::move(*other), std::move(*in_index)};
  return Sides{std::move(*in_index), std::move(*other)};
}

// The refusals every line action shares: a path that cannot name a file of
// the index, no lines, a file in conflict or a submodule.
Result<void> check_line_target(git_index* index, const std::string& file_path, const ChosenLines& lines) {
  if (auto ok = validate_stage_path(file_path); !ok) return fail(std::move(ok.error()));
  if (file_path.empty()) return fail(std::string("repo path should not be empty"));
  if (file_path.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));
  if (lines.removed.empty() && lines.added.empty()) return fail(std::string("no lines were chosen"));
  const git_index_entry* ancestor = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
  // Any conflict entry for the path (ancestor, ours or theirs) refuses it.
  if (git::succeeded(git_index_conflict_get(&ancestor, &ours, &theirs, index, file_path.c_str()))) {
    return fail(quoted_path(file_path) + " is in conflict; resolve it, then stage the whole file");
  }
  const git_index_entry* entry = git_index_get_bypath(index, file_path.c_str(), 0);
  if (entry != nullptr && entry->mode == GIT_FILEMODE_COMMIT) {
    return fail(quoted_path(file_path) + " is a submodule; it has no lines to choose");
  }
  return {};
}

std::string changed_text(const std::string& file_path) {
  return quoted_path(file_path) + " has changed since its diff was shown; look at it again";
}

// The patch between the two sides, as the file's diff was shown, with every
// chosen line checked to be one of its changed lines.
Result<git::Patch> chosen_patch(const Sides& sides, const std::string& file_path, const ChosenLines& lines,
                                std::string_view whole_action) {
  // The patch's lines point into both texts, which the sides keep alive.
  static const std::string kNothing;
  // An old side with no content diffs as empty text, so every line of a new file is an addition.
  // The new side is dereferenced unchecked because open_line_target refuses a new side without
  // content before any caller reaches here.
  const std::string& old_text = sides.old_side.content ? *sides.old_side.content : kNothing;
  const std::string& new_text = *sides.new_side.content;
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  auto patch = git::make<git::Patch>(git_patch_from_buffers, old_text.data(), old_text.size(), file_path.c_str(),
                                     new_text.data(), new_text.size(), file_path.c_str(), &opts);
  if (!patch) return fail(std::move(patch.error()));
  // Both an absent patch and a binary delta are refused, with the whole-file action named as the
  // way out.
  if (!*patch || (git_patch_get_delta(patch->get())->flags & GIT_DIFF_FLAG_BINARY) != 0) {
    return fail(quoted_path(file_path) + " is a binary file; " + std::string(whole_action));
  }
  std::vector<std::uint64_t> removed;
  std::vector<std::uint64_t> added;
  const std::size_t hunks = git_patch_num_hunks(patch->get());
  for (std::size_t h = 0; h < hunks; ++h) {
    const int count = git_patch_num_lines_in_hunk(patch->get(), h);
    for (int i = 0; i < count; ++i) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch->get(), h, static_cast<std::size_t>(i)) < 0) return git::libgit2_failure();
      if (line->origin == GIT_DIFF_LINE_DELETION) removed.push_back(static_cast<std::uint64_t>(line->old_lineno));
      if (line->origin == GIT_DIFF_LINE_ADDITION) added.push_back(static_cast<std::uint64_t>(line->new_lineno));
    }
  }
  const auto all_in = [](const std::vector<std::uint64_t>& chosen, const std::vector<std::uint64_t>& changed) {
    return std::all_of(chosen.begin(), chosen.end(),
                       [&](std::uint64_t n) { return std::binary_search(changed.begin(), changed.end(), n); });
  };
  if (!all_in(lines.removed, removed) || !all_in(lines.added, added)) {
    return fail("the chosen lines are not in the change of " + quoted_path(file_path) + "; look at it again");
  }
  return std::move(*patch);
}

// A file's new bytes put in place of the old at once: written beside it and
// renamed over it, so a failure halfway leaves the old file whole.
Result<void> replace_file(const std::string& full, const std::string& file_path, std::string_view bytes, mode_t mode) {
  // The temporary sits beside the file, so the rename stays in one directory. O_EXCL refuses a
  // leftover temporary instead of writing through it. mode & 07777 keeps only the permission bits
  // of st_mode.
  const std::string temp = full + ".vostrel-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (fd < 0) return fail("cannot write " + quoted_path(file_path) + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot write " + quoted_path(file_path) + ": " + std::strerror(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode is set again: the creation mode passed through the umask.
  if (::fchmod(fd, mode & 07777) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), full.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return fail("cannot write " + quoted_path(file_path) + ": " + std::strerror(saved));
  }
  return {};
}

// `sorted` in increasing order.
bool chosen(const std::vector<std::uint64_t>& sorted, int number) {
  // libgit2 gives -1 as the line number on a side where a line is absent, so only positive numbers
  // can count as chosen.
  return number > 0 && std::binary_search(sorted.begin(), sorted.end(), static_cast<std::uint64_t>(number));
}

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// The answer once the change is written. What cannot be read now is left
// out (the page reads it again), so that an action that happened is never
// answered as failed.
LineAnswer answer_for(git_repository* repo, git_index* index, const std::string& file_path, bool staged) {
  LineAnswer answer;
  auto status = read_path_status(repo, file_path);
  if (!status) return answer;
  const auto listed = [&](const std::vector<StatusEntry>& list) {
    return std::any_of(list.begin(), list.end(), [&](const StatusEntry& e) { return e.path == file_path; });
  };
  // Staged asks whether the file is still listed as staged; unstaged also counts an untracked file
  // as changed. Only a file that is still changed gets a diff, and a diff that cannot be read is
  // left out.
  const bool changed = staged ? listed(status->staged) : listed(status->unstaged) || listed(status->untracked);
  if (changed) {
    if (auto diff = worktree_diff_in(repo, index, file_path, staged)) answer.diff = std::move(*diff);
  }
  answer.status = std::move(*status);
  return answer;
}

// A line action's file as its diff was shown: the repository and its index
// open, the file one whose lines can be chosen (a tracked one when
// `tracked_only`), both sides read and still at `version`, the new side a
// regular file. The refusals name `whole`, the whole file's action.
struct LineTarget {
  git::Repository repo;
  git::Index index;
  Sides sides;
};

// The order of checks decides which refusal wins: repository, index, the shared line checks,
// untracked (for discards), the sides, the version, then the new side's presence and kind.
Result<LineTarget> open_line_target(const std::string& path, const std::string& file_path, bool staged,
                                    const std::string& version, const ChosenLines& lines, std::string_view whole,
                                    bool tracked_only) {
  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));
  if (auto ok = check_line_target(index->get(), file_path, lines); !ok) return fail(std::move(ok.error()));
  if (tracked_only && git_index_get_bypath(index->get(), file_path.c_str(), 0) == nullptr) {
    return fail(quoted_path(file_path) + " is untracked; only the whole file can be deleted");
  }
  auto sides = sides_of(repo, index->get(), file_path, staged);
  if (!sides) return fail(std::move(sides.error()));
  // The version is compared before the new side's content, so a file deleted after its diff was
  // shown is refused as changed.
  if (sides->version() != version) return fail(changed_text(file_path));
  if (!sides->new_side.content) {
    return fail(quoted_path(file_path) + (staged ? " is deleted in the index; " : " is deleted in the work tree; ") +
                std::string(whole));
  }
  if (!sides->new_side.regular) return fail(quoted_path(file_path) + " is not a regular file; " + std::string(whole));
  return LineTarget{std::move(*opened), std::move(*index), std::move(*sides)};
}

}  // namespace

// The work tree's file as git would store it (its clean filters applied; a
// symbolic link as its target), or no content when there is no file.
Result<FileSide> work_tree_side(git_repository* repo, const std::string& file_path) {
  Side side;
  const std::string full = work_tree_root(repo) + file_path;
  struct stat st{};
  // lstat, not stat, so a symbolic link is read as its target text instead of being followed. A
  // missing path or a missing parent directory gives a side with no content.
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return side;
    return fail("cannot read " + quoted_path(file_path) + ": " + std::strerror(errno));
  }
  side.mode = st.st_mode;
  // A file over kMaxDiffBlobSize is refused before anything is read.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDiffBlobSize) return fail(quoted_path(file_path) + " is too large to change line by line");
  if (S_ISLNK(st.st_mode)) {
    side.regular = false;
    // The buffer has one byte more than lstat's size; readlink writes no terminator, so the string
    // is cut to the count it returns.
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    if (n < 0) return fail("cannot read " + quoted_path(file_path) + ": " + std::strerror(errno));
    target.resize(static_cast<std::size_t>(n));
    side.content = std::move(target);
  } else if (!S_ISREG(st.st_mode)) {
    // Other kinds, such as a fifo, socket or device, are not read: they get empty content and are
    // marked not regular, which open_line_target refuses.
    side.regular = false;
    side.content = std::string();
  } else {
    git_filter_list* raw = nullptr;
    // The clean filters as git would apply them when storing the file. When no filter applies, the
    // list stays null and the bytes are read unchanged.
    if (git_filter_list_load(&raw, repo, nullptr, file_path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT) < 0) {
      return git::libgit2_failure();
    }
    FilterList filters(raw);
    git::Buf buf;
    if (filters) {
      if (git_filter_list_apply_to_file(buf.out(), filters.get(), repo, file_path.c_str()) < 0) return git::libgit2_failure();
      side.content = buf.str();
    } else {
      auto bytes = read_whole(full, file_path);
      if (!bytes) return fail(std::move(bytes.error()));
      side.content = std::move(*bytes);
    }
  }
  // Only a side with content gets an id; a missing file keeps its default.
  if (side.content) {
    auto id = hex_of_content(*side.content);
    if (!id) return fail(std::move(id.error()));
    side.id = std::move(*id);
  }
  return side;
}


// A status or diff that could not be read afterwards is written as null, not as a failure, because
// the change itself has already happened.
void write_json(JsonWriter& w, const LineAnswer& a) {
  w.begin_object();
  w.key("status");
  if (a.status) {
    write_json(w, *a.status);
  } else {
    w.null();
  }
  w.key("diff");
  if (a.diff) {
    write_json(w, *a.diff);
  } else {
    w.null();
  }
  w.end_object();
}

// Rebuilds `base` with only the chosen lines of `patch` changed. Forward, base is the patch's old
// text: chosen deletions are dropped and chosen additions inserted. Backward, base is the new
// text: chosen additions are dropped and chosen deletions put back. Every line not chosen stays as
// base has it.
std::string with_chosen_lines(std::string_view base, git_patch* patch, const ChosenLines& lines, bool forward) {
  const std::vector<std::uint64_t> removed = sorted(lines.removed);
  const std::vector<std::uint64_t> added = sorted(lines.added);
  std::string out;
  out.reserve(base.size());
  std::size_t pos = 0;
  int next = 1;  // the number of base's line at pos
  // Appends or skips one line of base together with its newline (the last line may have none),
  // then advances `next`.
  const auto take_line = [&](bool keep) {
    const std::size_t nl = base.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? base.size() : nl + 1;
    if (keep) out.append(base.substr(pos, end - pos));
    pos = end;
    ++next;
  };
  // Copies base lines up to, but not including, `line`, stopping at the end of base.
  const auto copy_until = [&](int line) {
    while (next < line && pos < base.size()) take_line(true);
  };
  const char base_change = forward ? GIT_DIFF_LINE_DELETION : GIT_DIFF_LINE_ADDITION;
  const std::size_t hunks = git_patch_num_hunks(patch);
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t count = 0;
    if (git_patch_get_hunk(&hunk, &count, patch, h) < 0) continue;
    // The hunk's start and length on base's side of the patch.
    const int start = forward ? hunk->old_start : hunk->new_start;
    const int length = forward ? hunk->old_lines : hunk->new_lines;
    // A hunk with nothing on the base side goes in after its start line.
    copy_until(length == 0 ? start + 1 : start);
    // Forward example: base "a\nb\nc\n" and a hunk of context a, deletion b (old 2), addition B
    // (new 2) and context c. With removed {2} and added {} the result is "a\nc\n"; with added {2}
    // as well it is "a\nB\nc\n".
    for (std::size_t i = 0; i < count; ++i) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch, h, i) < 0) continue;
      const bool is_chosen = line->origin == GIT_DIFF_LINE_DELETION ? chosen(removed, line->old_lineno)
                           : line->origin == GIT_DIFF_LINE_ADDITION ? chosen(added, line->new_lineno)
                                                                    : false;
      if (line->origin == GIT_DIFF_LINE_CONTEXT) {
        copy_until(forward ? line->old_lineno : line->new_lineno);
        take_line(true);
      } else if (line->origin == base_change) {
        copy_until(forward ? line->old_lineno : line->new_lineno);
        take_line(!is_chosen);
      } else if (line->origin == GIT_DIFF_LINE_ADDITION || line->origin == GIT_DIFF_LINE_DELETION) {
        if (is_chosen) out.append(line->content, line->content_len);
      }
    }
  }
  // Everything after the last hunk is copied as it stands.
  out.append(base.substr(pos));
  return out;
}

// The version as the sides stand now. A caller shows it with a diff and hands it back to a line
// action.
Result<std::string> shown_version(git_repository* repo, git_index* index, const std::string& file_path, bool staged) {
  auto sides = sides_of(repo, index, file_path, staged);
  if (!sides) return fail(std::move(sides.error()));
  return sides->version();
}

Result<LineAnswer> stage_lines(const std::string& path, const std::string& file_path, bool staged,
                               const std::string& version, const ChosenLines& lines) {
  // `staged` means the chosen lines leave the index, moving it back toward HEAD.
  const std::string_view whole = staged ? "unstage the whole file" : "stage the whole file";
  auto target = open_line_target(path, file_path, staged, version, lines, whole, false);
  if (!target) return fail(std::move(target.error()));
  git_repository* repo = target->repo.get();
  git_index* index = target->index.get();
  const Sides* sides = &target->sides;
  // Taking lines out of a file new in the index would leave a file HEAD
  // never had; the whole file is unstaged instead.
  if (staged && !sides->old_side.content) return fail(quoted_path(file_path) + " is new in the index; " + std::string(whole));

  auto patch = chosen_patch(*sides, file_path, lines, whole);
  if (!patch) return fail(std::move(patch.error()));
  // The index's side is the base either way: the old side when staging, the
  // new one when unstaging.
  const std::string base = staged ? *sides->new_side.content : sides->old_side.content.value_or(std::string());
  const std::string content = with_chosen_lines(base, patch->get(), lines, !staged);

  git_index_entry entry{};
  // An entry already in the index keeps its mode. A file new to the index takes the executable or
  // plain blob mode from the work tree's owner-execute bit.
  const git_index_entry* present = git_index_get_bypath(index, file_path.c_str(), 0);
  if (present != nullptr) {
    entry.mode = present->mode;
  } else {
    entry.mode = (sides->new_side.mode & S_IXUSR) != 0 ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  }
  if (git_blob_create_from_buffer(&entry.id, repo, content.data(), content.size()) < 0) return git::libgit2_failure();
  // git_index_add copies the entry, path included, so pointing into file_path is enough.
  entry.path = file_path.c_str();
  entry.file_size = static_cast<std::uint32_t>(content.size());
  // No times: the work tree's file no longer matches the entry, and times of
  // its own would let a status take the entry as the file's content.
  if (git_index_add(index, &entry) < 0) return git::libgit2_failure();
  // The index is written to disk before answer_for reads the status, so the answer sees the
  // change.
  if (git_index_write(index) < 0) return git::libgit2_failure();
  return answer_for(repo, index, file_path, staged);
}

Result<LineAnswer> discard_lines(const std::string& path, const std::string& file_path, const std::string& version,
                                 const ChosenLines& lines) {
  constexpr std::string_view whole = "discard the whole file's change";
  // Only the unstaged diff of a tracked file can be discarded line by line; an untracked file can
  // only be deleted whole.
  auto target = open_line_target(path, file_path, false, version, lines, whole, true);
  if (!target) return fail(std::move(target.error()));
  git_repository* repo = target->repo.get();
  const Sides* sides = &target->sides;

  auto patch = chosen_patch(*sides, file_path, lines, whole);
  if (!patch) return fail(std::move(patch.error()));
  // The work tree's text is the base, taken backward: chosen additions drop out and chosen
  // deletions come back, so just those lines return to the index's version.
  const std::string content = with_chosen_lines(*sides->new_side.content, patch->get(), lines, false);

  // Back to the work tree's form (line endings and the like), as a checkout
  // of that content would write it.
  git_filter_list* raw = nullptr;
  if (git_filter_list_load(&raw, repo, nullptr, file_path.c_str(), GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT) < 0) {
    return git::libgit2_failure();
  }
  FilterList filters(raw);
  git::Buf smudged;
  std::string_view bytes = content;
  if (filters) {
    if (git_filter_list_apply_to_buffer(smudged.out(), filters.get(), content.data(), content.size()) < 0) {
      return git::libgit2_failure();
    }
    // An empty result may leave the buffer's pointer null, and an empty view is used then.
    bytes = std::string_view(smudged.out()->ptr != nullptr ? smudged.out()->ptr : "", smudged.out()->size);
  }
  // The file keeps its work-tree permission bits and is replaced by rename, so a failed write
  // leaves it as it was.
  if (auto ok = replace_file(work_tree_root(repo) + file_path, file_path, bytes, sides->new_side.mode); !ok) {
    return fail(std::move(ok.error()));
  }
  return answer_for(repo, target->index.get(), file_path, false);
}

Result<WorkingStatus> discard_paths(const std::string& path, const std::vector<std::string>& paths, bool untracked) {
  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));
  // The repository and index are opened first, so their errors come before this refusal.
  if (paths.empty()) return fail(std::string("no paths were given"));
  const std::string root = work_tree_root(repo);

  // Every path is looked at before anything changes, so one refusal changes
  // nothing at all.
  std::vector<std::string> tracked;
  std::vector<std::string> to_delete;
  for (const std::string& p : paths) {
    if (auto ok = validate_stage_path(p); !ok) return fail(std::move(ok.error()));
    if (p.empty()) return fail(std::string("repo path should not be empty"));
    if (p.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    // Any conflict entry refuses the whole request before any file is touched.
    if (git::succeeded(git_index_conflict_get(&ancestor, &ours, &theirs, index->get(), p.c_str()))) {
      return fail(quoted_path(p) + " is in conflict; resolve it first");
    }
    const git_index_entry* entry = git_index_get_bypath(index->get(), p.c_str(), 0);
    if (entry != nullptr) {
      if (entry->mode == GIT_FILEMODE_COMMIT) return fail(quoted_path(p) + " is a submodule; its changes are its own");
      tracked.push_back(p);
      continue;
    }
    struct stat st{};
    // A path in neither the index nor the work tree has nothing to discard.
    if (::lstat((root + p).c_str(), &st) != 0) return fail(quoted_path(p) + " has no change to discard");
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(quoted_path(p) + " is not a file");
    if (!untracked) return fail(quoted_path(p) + " is untracked; deleting it needs its own confirmation");
    to_delete.push_back(p);
  }

  if (!tracked.empty()) {
    std::vector<char*> names;
    names.reserve(tracked.size());
    // git_strarray takes char**, hence the cast; the strings stay alive in `tracked` until the
    // checkout returns.
    for (const std::string& p : tracked) names.push_back(const_cast<char*>(p.c_str()));
    git_checkout_options opts;
    git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
    // FORCE overwrites the work tree's changes with the index's content. With pathspec matching
    // disabled, each path names exactly one file instead of acting as a pattern.
    opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    opts.paths.strings = names.data();
    opts.paths.count = names.size();
    if (git_checkout_index(repo, index->get(), &opts) < 0) return git::libgit2_failure();
  }
  for (const std::string& p : to_delete) {
    // A file that is already gone counts as deleted.
    if (::unlink((root + p).c_str()) != 0 && errno != ENOENT) {
      return fail("cannot delete " + quoted_path(p) + ": " + std::strerror(errno));
    }
  }
  // The answer is the repository's status after every discard.
  return read_working_status(repo);
}

}  // namespace vostrel
