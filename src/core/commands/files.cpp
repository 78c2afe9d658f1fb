/*
 * Answers two per-commit file commands: tree_entries lists one directory of a commit's tree, and
 * file_at returns one file's text. Both discover the repository and resolve the commit to its root
 * tree. Paths are checked before libgit2 looks them up. Blob sizes come from object headers, so
 * listing a directory inflates no blob. file_at asks binary_as_diff first, checking the diff
 * attribute, then the size, then a NUL byte. Only a text blob is then decoded, as lossy UTF-8 of
 * at most kMaxFileText bytes, through bounded_text.
 */
#include "core/commands/files.hpp"

#include <algorithm>
#include <cstring>

#include "core/commands/detail.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

// binary_as_diff looks only at this prefix of head, so a NUL byte past it never makes a blob
// binary.
constexpr std::size_t kBinaryCheckBytes = 8000;  // as libgit2 and git look for a NUL

// The commit's root tree, or the error of a bad id or a missing commit.
Result<git::Tree> commit_tree(git_repository* repo, const std::string& commit_id) {
  auto commit = lookup_commit(repo, commit_id);
  if (!commit) return fail(std::move(commit.error()));
  return git::make<git::Tree>(git_commit_tree, commit->get());
}

// libgit2 splits on "/" and would take "a//b" or "a/" for "a/b" or "a".
bool plain_relative_path(std::string_view p) {
  // A NUL would cut the c_str() that libgit2 sees, so "a\0b" would be looked up as "a". Empty,
  // absolute and trailing-slash paths such as "", "/src" and "src/" fail here too.
  if (p.empty() || p.front() == '/' || p.back() == '/' || p.find('\0') != std::string_view::npos) return false;
  // A doubled separator anywhere fails: "a//b" is rejected while "a/b" passes.
  return p.find("//") == std::string_view::npos;
}

// Any mode that is not a tree, a symbolic link or a gitlink is reported as a file, plain and
// executable blobs alike.
std::string_view kind_of(git_filemode_t mode) {
  switch (mode) {
    case GIT_FILEMODE_TREE: return "directory";
    case GIT_FILEMODE_LINK: return "symlink";
    case GIT_FILEMODE_COMMIT: return "submodule";
    default: return "file";
  }
}

// The bytes as lossy text of at most kMaxFileText bytes, cut between characters.
std::string bounded_text(std::string_view bytes, bool& truncated) {
  // take is the whole input or the cap: 3 MiB of bytes gives take = 1,048,576, and a 10-byte input
  // keeps all 10.
  std::size_t take = std::min(bytes.size(), kMaxFileText);
  if (take < bytes.size()) {
    // Never inside a character: back to the start of one the cut would split.
    for (int back = 0; back < 3 && take > 0 && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80; ++back) {
      --take;
    }
    truncated = true;
  }
  std::string text = lossy_utf8(bytes.substr(0, take));
  // For example, 1 MiB of invalid bytes decodes to about 3 MiB. The cut then backs off
  // continuation bytes of the decoded text, so no replacement character is split.
  if (text.size() > kMaxFileText) {
    // Undecodable bytes grow threefold as U+FFFD.
    std::size_t end = kMaxFileText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    // This is set even when the raw input fitted, because the decoded text lost its tail.
    truncated = true;
  }
  return text;
}

}  // namespace

// No escaping is done: a quote inside the path appears as it is.
std::string quoted_path(std::string_view file_path) { return "\"" + lossy_utf8(file_path) + "\""; }

// Every failure to find the entry, whether from the path rule or from libgit2, gives the same
// no_file text, so a malformed path reads like an absent one.
Result<FileEntry> file_entry(git_tree* tree, const std::string& file_path) {
  const std::string no_file = "no file " + quoted_path(file_path) + " at this commit";
  if (!plain_relative_path(file_path)) return fail(no_file);
  git_tree_entry* raw = nullptr;
  if (!git::succeeded(git_tree_entry_bypath(&raw, tree, file_path.c_str()))) return fail(no_file);
  const git::TreeEntry entry(raw);
  const git_filemode_t mode = git_tree_entry_filemode(entry.get());
  if (mode == GIT_FILEMODE_TREE) return fail(quoted_path(file_path) + " is a directory, not a file");
  if (mode == GIT_FILEMODE_COMMIT) return fail(quoted_path(file_path) + " is a submodule, not a file");
  // The id is copied out while entry still lives, because git_tree_entry_id points into the entry.
  return FileEntry{*git_tree_entry_id(entry.get()), mode};
}

// Resolves the commit, its root tree and the entry in turn, passing each failure through, then
// reads only the blob's header from the object database.
Result<SizedFile> sized_file(git_repository* repo, const std::string& commit_id, const std::string& file_path) {
  auto commit = lookup_commit(repo, commit_id);
  if (!commit) return fail(std::move(commit.error()));
  auto root = git::make<git::Tree>(git_commit_tree, commit->get());
  if (!root) return fail(std::move(root.error()));
  auto entry = file_entry(root->get(), file_path);
  if (!entry) return fail(std::move(entry.error()));
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return git::libgit2_failure();
  const git::Odb odb(raw_odb);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &entry->id) < 0) return git::libgit2_failure();
  // The commit id returned is the resolved full id, not the text the caller gave.
  return SizedFile{*git_commit_id(commit->get()), *entry, size};
}

bool binary_as_diff(git_repository* repo, const std::string& file_path, std::uint64_t size, std::string_view head) {
  // The diff driver first, as libgit2 looks it up for a patch: `-diff` (and
  // `binary`) is binary, `diff` is text, a named driver decides by its
  // `binary` setting when it has one.
  const char* value = nullptr;
  // If the attribute lookup fails or the attribute is unspecified, the size and NUL checks below
  // decide.
  if (git::succeeded(git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, file_path.c_str(), "diff"))) {
    switch (git_attr_value(value)) {
      case GIT_ATTR_VALUE_FALSE: return true;
      // A forced text diff of a blob past the limit would be read whole; it
      // is not read at all here.
      case GIT_ATTR_VALUE_TRUE: return size > kMaxDiffBlobSize;
      case GIT_ATTR_VALUE_STRING: {
        git_config* raw = nullptr;
        // If no config snapshot can be taken, the named driver is ignored and the size and content
        // checks decide.
        if (!git::succeeded(git_repository_config_snapshot(&raw, repo))) break;
        const git::Config config(raw);
        int binary = 0;
        // For example, diff=word reads diff.word.binary. A driver without that key falls through
        // to the checks below.
        const std::string key = std::string("diff.") + value + ".binary";
        if (git::succeeded(git_config_get_bool(&binary, config.get(), key.c_str()))) {
          // Even a driver whose binary setting is false gives binary above kMaxDiffBlobSize.
          return binary != 0 || size > kMaxDiffBlobSize;
        }
        break;
      }
      default: break;
    }
  }
  // Above the limit no content is consulted, so a caller may pass an empty head, as file_at does.
  if (size > kMaxDiffBlobSize) return true;
  head = head.substr(0, std::min(head.size(), kBinaryCheckBytes));
  // For example, a head with a NUL at index 4 is binary, while a NUL at byte 9000 is never seen.
  return std::memchr(head.data(), 0, head.size()) != nullptr;
}

Result<TreeEntries> tree_entries(const std::string& path, const std::string& commit, const std::string& dir) {
  const git::UnverifiedReads unverified;
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto root = commit_tree(repo, commit);
  if (!root) return fail(std::move(root.error()));

  // below keeps a subdirectory's tree alive while tree points into it. For the root, tree points
  // at root's own tree.
  git::Tree below;
  git_tree* tree = root->get();
  if (!dir.empty()) {
    const std::string no_dir = "no directory " + quoted_path(dir) + " at this commit";
    if (!plain_relative_path(dir)) return fail(no_dir);
    git_tree_entry* raw = nullptr;
    // A malformed or absent directory gets the same path rule and the same error text.
    if (!git::succeeded(git_tree_entry_bypath(&raw, root->get(), dir.c_str()))) return fail(no_dir);
    const git::TreeEntry entry(raw);
    // A file, a symbolic link or a submodule at dir is rejected, since none of them is a tree.
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) {
      return fail(quoted_path(dir) + " is not a directory at this commit");
    }
    auto sub = git::make<git::Tree>(git_tree_lookup, repo, git_tree_entry_id(entry.get()));
    if (!sub) return fail(std::move(sub.error()));
    below = std::move(*sub);
    tree = below.get();
  }

  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return git::libgit2_failure();
  const git::Odb odb(raw_odb);

  TreeEntries out;
  const std::size_t count = git_tree_entrycount(tree);
  // Entries past the first 10,000, in the tree's own order, are left out and reported: 12,000
  // entries list 10,000 with truncated set.
  out.truncated = count > kMaxTreeEntries;
  out.entries.reserve(std::min(count, kMaxTreeEntries));
  // Each path is the lossy text of dir, then "/", then the lossy name, so a non-UTF-8 path may not
  // come back the same as it was given.
  const std::string prefix = dir.empty() ? std::string() : lossy_utf8(dir) + "/";
  for (std::size_t i = 0; i < count && i < kMaxTreeEntries; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, i);
    const git_filemode_t mode = git_tree_entry_filemode(e);
    TreeEntry entry;
    entry.name = lossy_utf8(git_tree_entry_name(e));
    entry.path = prefix + entry.name;
    entry.kind = kind_of(mode);
    entry.executable = mode == GIT_FILEMODE_BLOB_EXECUTABLE;
    // Only blobs get a size. Directories and submodules keep it empty, and it is written as null.
    if (git_tree_entry_type(e) == GIT_OBJECT_BLOB) {
      // The header alone: no blob is inflated for its size.
      std::size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      if (git_odb_read_header(&size, &type, odb.get(), git_tree_entry_id(e)) < 0) {
        // One unreadable header fails the whole listing, and the error names that entry's path.
        return fail(git::libgit2_error_text() + " (" + entry.path + ")");
      }
      entry.size = size;
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

Result<FileText> file_at(const std::string& path, const std::string& commit, const std::string& file_path) {
  const git::UnverifiedReads unverified;
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto file = sized_file(repo, commit, file_path);
  if (!file) return fail(std::move(file.error()));
  const std::uint64_t size = file->size;

  FileText out;
  out.size = size;
  // Past libgit2's diff limit the answer is known from the size alone, so a
  // huge blob is never read.
  if (size > kMaxDiffBlobSize) {
    // With size above the limit, every branch of binary_as_diff returns true, so out.binary is set
    // and text stays empty.
    out.binary = binary_as_diff(repo, file_path, size, {});
    return out;
  }
  auto blob = git::make<git::Blob>(git_blob_lookup, repo, &file->entry.id);
  if (!blob) return fail(std::move(blob.error()));
  const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob->get())),
                               static_cast<std::size_t>(git_blob_rawsize(blob->get())));
  out.binary = binary_as_diff(repo, file_path, size, bytes);
  // A binary file carries no text. A text file is decoded and cut, with truncated set if anything
  // was dropped.
  if (!out.binary) out.text = bounded_text(bytes, out.truncated);
  return out;
}

void write_json(JsonWriter& w, const TreeEntry& e) {
  w.begin_object();
  w.field("name", e.name);
  w.field("path", e.path);
  w.field("kind", e.kind);
  w.key("size");
  if (e.size) {
    w.number(*e.size);
  } else {
    w.null();
  }
  w.field("executable", e.executable);
  w.end_object();
}

void write_json(JsonWriter& w, const TreeEntries& t) {
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const TreeEntry& e : t.entries) write_json(w, e);
  w.end_array();
  w.field("truncated", t.truncated);
  w.end_object();
}

void write_json(JsonWriter& w, const FileText& f) {
  w.begin_object();
  w.field("size", f.size);
  w.field("binary", f.binary);
  w.field("text", f.text);
  w.field("truncated", f.truncated);
  w.end_object();
}

}  // namespace vostrel
