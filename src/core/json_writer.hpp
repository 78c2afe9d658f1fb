#pragma once
// A small streaming JSON writer for records. Records can hold 20,000 commits,
// so they are written straight into one string instead of through a DOM.
// Strings handed to it are already valid UTF-8 (see text.hpp).

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

class JsonWriter {
 public:
  explicit JsonWriter(std::size_t reserve = 256) { grow(reserve); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name);
  void string(std::string_view value);
  void optional_string(const std::optional<std::string>& value);
  void null();
  void boolean(bool value);
  void number(std::int64_t value);
  void number(std::uint64_t value);
  void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }

  // Appends the items of `array`, the whole text of an array written by
  // another writer, to the array open here.
  void items_of(std::string_view array);

  // Shorthands for "key": value.
  template <class T>
  void field(std::string_view name, const T& value) {
    key(name);
    write(value);
  }

  // The text; the writer is left empty. The buffer itself is handed over, so
  // a large answer is not copied once more.
  std::string take() {
    buf_.resize(size_);
    std::string out = std::move(buf_);
    buf_.clear();
    size_ = 0;
    capacity_ = 0;
    return out;
  }

 private:
  void write(std::string_view v) { string(v); }
  void write(const std::string& v) { string(v); }
  void write(const char* v) { string(v); }
  void write(const std::optional<std::string>& v) { optional_string(v); }
  void write(bool v) { boolean(v); }
  void write(std::int64_t v) { number(v); }
  void write(std::uint64_t v) { number(v); }
  void write(std::uint32_t v) { number(v); }
  void write(const std::vector<std::string>& v);

  void separate();
  void open(char c);
  void close(char c);

  // The text is written through a plain buffer: every call appends a few
  // bytes, and 20,000 records make a million calls.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return buf_.data() + size_;
  }
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(room(s.size()), s.data(), s.size());
    size_ += s.size();
  }
  void grow(std::size_t n);

  std::string buf_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Every record type provides `void write_json(JsonWriter&, const Record&)`.
template <class Record>
std::string to_json_text(const Record& record, std::size_t reserve = 256) {
  JsonWriter w(reserve);
  write_json(w, record);
  return w.take();
}

}  // namespace vostrel
