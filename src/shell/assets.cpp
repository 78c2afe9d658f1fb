#include "shell/assets.hpp"

#include <zlib.h>

namespace vostrel::shell {

AssetResponse serve_asset(AssetTable table, std::string_view path) {
  for (const EmbeddedAsset& asset : table) {
    if (asset.path != path) continue;
    // WebKit ignores Content-Encoding on custom-scheme responses, so the page
    // is always handed plain bytes.
    std::string body(asset.raw_size, '\0');
    uLongf out_len = static_cast<uLongf>(asset.raw_size);
    const int rc = uncompress(reinterpret_cast<Bytef*>(body.data()), &out_len, asset.data,
                              static_cast<uLong>(asset.size));
    if (rc != Z_OK || out_len != asset.raw_size) {
      return {500, "Internal Server Error", "text/plain; charset=utf-8", "corrupt embedded asset\n"};
    }
    return {200, "OK", std::string(asset.mime), std::move(body)};
  }
  return {404, "Not Found", "text/plain; charset=utf-8", "not found\n"};
}

std::vector<Header> AssetResponse::headers() const {
  return {
      {"Content-Type", mime},
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      // Every answer comes from the executable itself; nothing to keep.
      {"Cache-Control", "no-store"},
  };
}

}  // namespace vostrel::shell
