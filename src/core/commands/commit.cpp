#include "core/commands/commit.hpp"

#include <utility>
#include <string_view>

#include "core/git/libgit2.hpp"

namespace vostrel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead`, 0 for a continuation
// byte. The message arrives as valid UTF-8 from the JSON reader.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point at `pos` (a lead byte) and its length; a malformed sequence
// reads as a non-space character so that trimming stops there.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const std::size_t len = sequence_length(lead);
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {lead, 1};
  char32_t c = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

// The message without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto [c, len] = decode_at(s, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    const auto [c, len] = decode_at(s, lead);
    if (lead + len != end || !is_white_space(c)) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

Result<std::string> commit(const std::string& path, const std::string& message) {
  const std::string text(trim_white_space(message));
  if (text.empty()) return fail("commit message is empty");

  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();

  git_signature* raw_sig = nullptr;
  if (git_signature_default(&raw_sig, repo) < 0) {
    git_error_clear();
    return fail("no git identity configured \u2014 set user.name and user.email in your git config");
  }
  git::Signature signature(raw_sig);

  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) < 0) return git::libgit2_failure();
  git::Index index(raw_index);

  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index.get()) < 0) return git::libgit2_failure();
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &tree_id) < 0) return git::libgit2_failure();
  git::Tree tree(raw_tree);

  // An unreadable HEAD counts as unborn: the commit then has no parent, and
  // libgit2 itself refuses to move a reference it cannot read.
  git::Commit parent;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) == 0) {
    git::Reference head(raw_head);
    git_object* raw_parent = nullptr;
    if (git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT) < 0) return git::libgit2_failure();
    parent.reset(reinterpret_cast<git_commit*>(raw_parent));
  } else {
    git_error_clear();
  }

  if (parent) {
    if (git_oid_equal(git_commit_tree_id(parent.get()), &tree_id) != 0) return fail("nothing staged to commit");
  } else if (git_index_entrycount(index.get()) == 0) {
    return fail("nothing staged to commit");
  }

  if (text.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));

  const git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr, text.c_str(),
                        tree.get(), parent ? 1 : 0, parents) < 0) {
    return git::libgit2_failure();
  }
  return git::oid_hex(&commit_id);
}

}  // namespace vostrel
