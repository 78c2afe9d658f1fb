#pragma once
// A small streaming JSON writer for records. Records can hold 20,000 commits,
// so they are written straight into one string instead of through a DOM.
// Strings handed to it are already valid UTF-8 (see git/text.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

class JsonWriter {
 public:
  explicit JsonWriter(std::size_t reserve = 256) { out_.reserve(reserve); }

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

  // Shorthands for "key": value.
  template <class T>
  void field(std::string_view name, const T& value) {
    key(name);
    write(value);
  }

  std::string take() { return std::move(out_); }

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

  std::string out_;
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
