#pragma once
// The page's files, stored compressed inside the executable. The table is
// generated at build time by tools/embed_assets.cpp from an explicit list of
// ui/ files; keys are paths from the page folder's root with a leading slash.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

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

// What a request for one path is answered with, the same for every server of
// the page (the window's scheme handler and the loopback test server).
struct AssetResponse {
  int status;              // 200 or 404 (500 if a stored asset is corrupt)
  std::string_view reason;
  std::string mime;
  std::string body;
};

// Decompresses the asset at `path`; a path outside the table is a 404.
AssetResponse serve_asset(AssetTable table, std::string_view path);

}  // namespace vostrel::shell
