/*
 * Streams JSON into buf_, whose length is capacity_ while only its first size_ bytes are written;
 * room() grows it on demand. has_items_ holds one flag per open object or array telling whether a
 * comma must precede the next item, and after_key_ keeps the value after a key from taking one.
 * Callers pair each begin with its end, and take() trims and hands over the text.
 */
#include "core/json_writer.hpp"

#include <algorithm>
#include <charconv>

namespace vostrel {

void JsonWriter::grow(std::size_t n) {
  // Doubles, or grows to exactly what is needed when that is more: capacity 256, size 250, n 10
  // gives max(512, 260) = 512.
  const std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  buf_.resize(capacity);
  capacity_ = capacity;
}

// At top level, with no container open, no comma is ever written.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) put(',');
    has_items_.back() = true;
  }
}

void JsonWriter::open(char c) {
  separate();
  put(c);
  has_items_.push_back(false);
}

// No separate() here: a closing bracket never takes a comma.
void JsonWriter::close(char c) {
  put(c);
  has_items_.pop_back();
}

void JsonWriter::items_of(std::string_view array) {
  // The brackets are stripped and the inner text counts as one item, so "[1,2]" adds "1,2" and a
  // later item still gets its comma.
  if (array.size() <= 2) return;  // "[]"
  separate();
  put(array.substr(1, array.size() - 2));
}

// string() calls separate(), so the comma goes before the key and after_key_ keeps the value from
// adding another.
void JsonWriter::key(std::string_view name) {
  string(name);
  put(':');
  after_key_ = true;
}

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void JsonWriter::string(std::string_view value) {
  separate();
  const auto* s = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t n = value.size();
  std::size_t i = 0;
  while (i < n && !needs_escape(s[i])) ++i;
  // The scan stopped at the first byte needing escape; reaching n means the string is copied in
  // one memcpy.
  if (i == n) {  // nearly every string: copied whole
    char* p = room(n + 2);
    p[0] = '"';
    if (n > 0) std::memcpy(p + 1, s, n);
    p[n + 1] = '"';
    size_ += n + 2;
    return;
  }
  put('"');
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (; i < n; ++i) {
    const unsigned char c = s[i];
    if (!needs_escape(c)) continue;
    put(value.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\n': put("\\n"); break;
      case '\r': put("\\r"); break;
      case '\t': put("\\t"); break;
      case '\b': put("\\b"); break;
      case '\f': put("\\f"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(std::string_view(esc, sizeof esc));
      }
    }
  }
  put(value.substr(run));
  put('"');
}

void JsonWriter::optional_string(const std::optional<std::string>& value) {
  if (value) {
    string(*value);
  } else {
    null();
  }
}

void JsonWriter::null() {
  separate();
  put("null");
}

void JsonWriter::boolean(bool value) {
  separate();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::number(std::int64_t value) {
  separate();
  // 24 bytes fit the longest 64-bit value, 20 characters for INT64_MIN or UINT64_MAX.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonWriter::number(std::uint64_t value) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonWriter::write(const std::vector<std::string>& v) {
  begin_array();
  for (const auto& s : v) string(s);
  end_array();
}

}  // namespace vostrel
