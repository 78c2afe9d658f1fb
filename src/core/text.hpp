#pragma once
// How bytes from a repository become the text of a record.

#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Well-formed UTF-8 passes unchanged; every maximal subpart of an ill-formed
// sequence becomes one U+FFFD, as the Unicode standard recommends.
std::string lossy_utf8(std::string_view bytes);

// The bytes as text when they are well-formed UTF-8, else nothing.
// A null pointer is nothing as well.
std::optional<std::string> strict_utf8(const char* bytes);
std::optional<std::string> strict_utf8(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The text without White_Space characters at both ends, or at its end only.
// A malformed sequence counts as a non-space character, so trimming stops there.
std::string_view trim_white_space(std::string_view s) noexcept;
std::string_view trim_trailing_white_space(std::string_view s) noexcept;

// Record fallbacks for undecodable signature and message text.
inline constexpr std::string_view kUnknownName = "(unknown)";
inline constexpr std::string_view kNoMessage = "(no message)";

}  // namespace vostrel
