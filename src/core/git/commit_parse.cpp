#include "core/git/commit_parse.hpp"

#include <cstring>

namespace vostrel::git {
namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;

int lower_hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool lower_hex(const unsigned char* p, git_oid& out) {
  for (std::size_t i = 0; i < kHashSize; ++i) {
    const int high = lower_hex_digit(p[2 * i]);
    const int low = lower_hex_digit(p[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out.id[i] = static_cast<unsigned char>((high << 4) | low);
  }
  return true;
}

bool starts_with(const unsigned char* p, const unsigned char* end, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

const unsigned char* last_of(const unsigned char* p, const unsigned char* end, unsigned char c) {
  const void* found = memrchr(p, c, static_cast<std::size_t>(end - p));
  return static_cast<const unsigned char*>(found);
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// What libgit2 strips from both ends of a signature's name and e-mail.
bool is_crud(unsigned char c) {
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' || c == '"' || c == '\\' ||
         c == '\'';
}

std::string_view trimmed(const unsigned char* begin, const unsigned char* end) {
  while (begin < end && is_crud(*begin)) ++begin;
  while (end > begin && is_crud(end[-1])) --end;
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// `header` NAME <EMAIL> SECONDS +ZZZZ, the line's only '<' and '>'; name and
// e-mail trimmed as libgit2 trims them.
bool parse_signature(const unsigned char*& p, const unsigned char* end, const char* header, std::string_view& name,
                     std::string_view& email, std::int64_t& time) {
  const auto* nl = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (nl == nullptr || !starts_with(p, nl, header)) return false;
  const unsigned char* const from = p + std::strlen(header);
  const auto* lt = static_cast<const unsigned char*>(std::memchr(from, '<', static_cast<std::size_t>(nl - from)));
  const auto* gt = static_cast<const unsigned char*>(std::memchr(from, '>', static_cast<std::size_t>(nl - from)));
  if (lt == nullptr || gt == nullptr || gt < lt || last_of(from, nl, '<') != lt || last_of(from, nl, '>') != gt) {
    return false;
  }
  name = trimmed(from, lt);
  email = trimmed(lt + 1, gt);
  const unsigned char* q = gt + 1;
  if (q == nl || *q++ != ' ') return false;
  std::int64_t t = 0;
  int digits = 0;
  for (; q < nl && *q >= '0' && *q <= '9'; ++q, ++digits) {
    if (digits == 18) return false;
    t = t * 10 + (*q - '0');
  }
  if (digits == 0 || nl - q != 6 || q[0] != ' ' || (q[1] != '+' && q[1] != '-')) return false;
  for (int i = 2; i < 6; ++i) {
    if (q[i] < '0' || q[i] > '9') return false;
  }
  time = t;
  p = nl + 1;
  return true;
}

// git_commit_summary(): the first paragraph on one line, each run of white
// space holding a newline folded to one space, trailing white space dropped.
// A line of nothing but white space ends the paragraph too.
std::string summary_of(const unsigned char* msg, const unsigned char* end) {
  while (msg < end && *msg == '\n') ++msg;
  std::string out;
  const unsigned char* space = nullptr;
  bool space_has_newline = false;
  for (; msg < end; ++msg) {
    const unsigned char c = *msg;
    if (c == '\n') {
      const unsigned char* next = msg + 1;
      while (next < end && *next != '\n' && is_space(*next)) ++next;
      if (next == end || *next == '\n') break;
    }
    if (is_space(c)) {
      if (space == nullptr) {
        space = msg;
        space_has_newline = false;
      }
      space_has_newline |= c == '\n';
      continue;
    }
    if (space != nullptr) {
      if (space_has_newline) {
        out.push_back(' ');
      } else {
        out.append(reinterpret_cast<const char*>(space), static_cast<std::size_t>(msg - space));
      }
      space = nullptr;
    }
    // The rest of the word at once.
    const unsigned char* word_end = msg + 1;
    while (word_end < end && !is_space(*word_end)) ++word_end;
    out.append(reinterpret_cast<const char*>(msg), static_cast<std::size_t>(word_end - msg));
    msg = word_end - 1;
  }
  return out;
}

}  // namespace

bool parse_walk_facts(const unsigned char* data, std::size_t size, std::int64_t& time, std::vector<git_oid>& parents,
                      git_oid* tree) {
  parents.clear();
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  git_oid id;
  if (!starts_with(p, end, "tree ") || end - p < 46 || !lower_hex(p + 5, id) || p[45] != '\n') return false;
  if (tree != nullptr) *tree = id;
  p += 46;
  while (starts_with(p, end, "parent ")) {
    if (end - p < 48 || !lower_hex(p + 7, id) || p[47] != '\n') return false;
    parents.push_back(id);
    p += 48;
  }
  if (parents.size() > 0xffff) return false;
  // The walk skips every author line, then reads the committer's time:
  // the digits two characters after the line's last '>'. (A commit without
  // an author is left to libgit2: reading it whole fails.)
  if (!starts_with(p, end, "author ")) return false;
  while (starts_with(p, end, "author ")) {
    const auto* nl = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) return false;
    p = nl + 1;
  }
  const auto* line_end = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (line_end == nullptr || !starts_with(p, line_end, "committer ") || line_end - p <= 10) return false;
  p += 10;
  const unsigned char* lt = last_of(p, line_end, '<');
  const unsigned char* gt = last_of(p, line_end, '>');
  if (lt == nullptr || gt == nullptr || gt <= lt || gt + 2 >= line_end) return false;
  const unsigned char* digits = gt + 2;
  std::int64_t t = 0;
  int n = 0;
  for (; digits + n < line_end && digits[n] >= '0' && digits[n] <= '9'; ++n) {
    if (n == 18) return false;
    t = t * 10 + (digits[n] - '0');
  }
  if (n == 0) return false;
  time = t;
  return true;
}

bool parse_commit_fields(const unsigned char* data, std::size_t size, CommitFields& out) {
  out.parents.clear();
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  // libgit2 keeps header values and the message as C strings: a NUL ends
  // them early, a case left to it.
  if (std::memchr(data, '\0', size) != nullptr) return false;
  git_oid id;
  if (!starts_with(p, end, "tree ") || end - p < 46 || !lower_hex(p + 5, id) || p[45] != '\n') return false;
  p += 46;
  while (starts_with(p, end, "parent ")) {
    if (end - p < 48 || !lower_hex(p + 7, id) || p[47] != '\n') return false;
    out.parents.push_back(id);
    p += 48;
  }
  std::string_view name, email;
  if (!parse_signature(p, end, "author ", out.author_name, out.author_email, out.author_time) ||
      !parse_signature(p, end, "committer ", name, email, out.committer_time)) {
    return false;
  }
  // Further headers (encoding, signatures) run to the first empty line.
  while (p < end && *p != '\n') {
    const auto* nl = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) return false;
    p = nl + 1;
  }
  if (p == end) return false;
  out.summary = summary_of(p + 1, end);
  return true;
}

}  // namespace vostrel::git
