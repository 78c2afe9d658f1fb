/*
 * Checks and repairs UTF-8, and trims Unicode white space from string views. Validation and lossy
 * repair share one path: a fast skip over leading ASCII, then scan_sequence for each sequence,
 * whose narrowed first-continuation ranges reject overlongs, surrogates and values above U+10FFFF.
 * Trimming uses decode_at instead, which checks only bit patterns; any sequence it rejects reads
 * as U+FFFD, which is not white space, so trimming stops there. trim_white_space skips leading
 * spaces forward, then hands the rest to trim_trailing_white_space, which walks backward.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace vostrel {
namespace {

// Length of the well-formed prefix of the sequence starting at s[i] (0 when
// the lead byte can start nothing), and whether that prefix is complete.
struct Scan {
  std::size_t length;
  bool complete;
};

Scan scan_sequence(const unsigned char* s, std::size_t n, std::size_t i) noexcept {
  const unsigned char lead = s[i];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (lead < 0x80) return {1, true};
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // E0 must be followed by A0..BF, because E0 80..9F would be an overlong encoding below U+0800;
    // ED is capped at 9F, which ends at U+D7FF and keeps surrogates out.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // F0 80..8F would be overlong (below U+10000), and F4 90 or above would exceed U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t j = i + 1 + k;
    // A sequence cut short reports the valid bytes so far, so lossy_utf8 replaces that maximal
    // subpart with one U+FFFD. For example, E2 82 at the end of input gives length 2, incomplete.
    if (j >= n) return {len, false};
    const unsigned char c = s[j];
    const unsigned char min = (k == 0) ? lo : 0x80;
    const unsigned char max = (k == 0) ? hi : 0xBF;
    if (c < min || c > max) return {len, false};
    ++len;
  }
  return {len, true};
}

std::size_t ascii_prefix(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  // Eight bytes at a time: most repository text is ASCII.
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    // Any byte with its high bit set ends the word loop; the byte loop below then finds exactly
    // which one.
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Length of the UTF-8 sequence starting with `lead`, 0 for a continuation byte.
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point at `pos` (a lead byte) and its length; a malformed sequence
// reads as a non-space character so that trimming stops there.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) noexcept {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const std::size_t len = sequence_length(lead);
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {lead, 1};
  // 0x7F >> len keeps the payload bits of the lead byte: for len 3 it is 0x0F, the four x bits of
  // 1110xxxx.
  char32_t c = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = ascii_prefix(s, n);
  while (i < n) {
    const Scan sc = scan_sequence(s, n, i);
    if (!sc.complete) return false;
    i += sc.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = ascii_prefix(s, n);
  if (i == n) return std::string(bytes);
  std::string out;
  out.reserve(n + 8);
  out.append(bytes.data(), i);
  while (i < n) {
    const Scan sc = scan_sequence(s, n, i);
    if (sc.complete) {
      out.append(bytes.data() + i, sc.length);
      i += sc.length;
    } else {
      out.append("\xEF\xBF\xBD");
      // A byte that can start nothing (length 0) still advances one byte, so each stray
      // continuation byte gets its own U+FFFD.
      i += sc.length == 0 ? 1 : sc.length;
    }
  }
  return out;
}

std::optional<std::string> strict_utf8(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> strict_utf8(const char* bytes) {
  if (bytes == nullptr) return std::nullopt;
  return strict_utf8(std::string_view(bytes));
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_trailing_white_space(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t lead = end - 1;
    while (lead > 0 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    const auto [c, len] = decode_at(s, lead);
    // Stepping back over continuation bytes finds the last lead byte. A truncated or stray
    // sequence makes lead + len differ from end, so trimming stops there.
    if (lead + len != end || !is_white_space(c)) break;
    end = lead;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto [c, len] = decode_at(s, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  return trim_trailing_white_space(s.substr(begin));
}

}  // namespace vostrel
