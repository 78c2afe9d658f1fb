// vostrel-invoke COMMAND [JSON-ARGS]: one command through the same dispatcher
// the window uses. Prints the result JSON (exit 0) or the error string as a
// JSON string (exit 1).

#include <cstdio>
#include <string>
#include <string_view>

#include "core/dispatch.hpp"
#include "core/json_writer.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: vostrel-invoke COMMAND [JSON-ARGS]\n", stderr);
    return 2;
  }
  const std::string_view args = argc == 3 ? std::string_view(argv[2]) : std::string_view("{}");
  auto answer = vostrel::handle_request_text(argv[1], args);
  std::string out;
  if (answer) {
    out = std::move(*answer);
  } else {
    vostrel::JsonWriter w;
    w.string(answer.error());
    out = w.take();
  }
  // The newline apart: appending it could copy a large answer once more.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return answer ? 0 : 1;
}
