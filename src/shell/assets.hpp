#pragma once
// The page's files, stored compressed inside the executable. The table is
// generated at build time by tools/embed_assets.cpp from an explicit list of
// ui/ files; keys are paths from the page folder's root with a leading slash.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html; charset=utf-8"
  const unsigned char* data;  // zlib stream
  std::size_t size;
  std::size_t raw_size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The generated table (linked in from the build's generated source).
AssetTable embedded_assets();

// The page's content-security policy: scripts, connections and everything
// else from the page's own origin only (no inline script), styles also
// inline, images also from data: URIs.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct Header {
  std::string_view name;
  std::string value;
};

// What a request for one path is answered with, the same for every server of
// the page (the window's scheme handler and the loopback test server): they
// send the status, the headers and the body as they are.
struct AssetResponse {
  int status;              // 200 or 404 (500 if a stored asset is corrupt)
  std::string_view reason;
  std::string mime;
  std::string body;

  // Every header of the response, its type and the policy included; 404s
  // carry the policy too.
  std::vector<Header> headers() const;
};

// Decompresses the asset at `path`; a path outside the table is a 404.
AssetResponse serve_asset(AssetTable table, std::string_view path);

}  // namespace vostrel::shell
