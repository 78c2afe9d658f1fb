// The platform-neutral parts of the shell: the embedded asset table, the
// bridge's reply envelope and message decoding, and the one-reply responder.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace vostrel::shell {
namespace {

std::string read_ui(const std::string& name) {
  // Opened in binary mode so the bytes compare exactly; a missing file reads as empty, which the
  // non-empty check below catches.
  std::ifstream in(std::string(VOSTREL_UI_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, ServesEveryPageFileDecompressedWithItsType) {
  const struct {
    const char* key;
    const char* mime;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"main.js", "text/javascript; charset=utf-8"},
      {"session.js", "text/javascript; charset=utf-8"},
      {"graph.js", "text/javascript; charset=utf-8"},
      {"viz.js", "text/javascript; charset=utf-8"},
      {"dom.js", "text/javascript; charset=utf-8"},
      {"format.js", "text/javascript; charset=utf-8"},
      {"records.js", "text/javascript; charset=utf-8"},
      {"views/graph.js", "text/javascript; charset=utf-8"},
      {"views/refs.js", "text/javascript; charset=utf-8"},
      {"views/detail.js", "text/javascript; charset=utf-8"},
      {"views/worktree.js", "text/javascript; charset=utf-8"},
      {"views/insights.js", "text/javascript; charset=utf-8"},
      {"views/keys.js", "text/javascript; charset=utf-8"},
      {"views/search.js", "text/javascript; charset=utf-8"},
      {"views/files.js", "text/javascript; charset=utf-8"},
      {"views/diff.js", "text/javascript; charset=utf-8"},
      {"views/lines.js", "text/javascript; charset=utf-8"},
      {"views/confirm.js", "text/javascript; charset=utf-8"},
      {"files.js", "text/javascript; charset=utf-8"},
      {"worktree.js", "text/javascript; charset=utf-8"},
      {"keys.js", "text/javascript; charset=utf-8"},
      {"search.js", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
  };
  // The table holds exactly as many entries as there are cases, so no asset goes untested and none
  // is missing.
  EXPECT_EQ(embedded_assets().size(), std::size(cases));
  for (const auto& c : cases) {
    // Lookup keys carry a leading slash; the same name without it is refused in the next test.
    const AssetResponse r = serve_asset(embedded_assets(), std::string("/") + c.key);
    EXPECT_EQ(r.status, 200) << c.key;
    EXPECT_EQ(r.mime, c.mime) << c.key;
    // The body must equal the source file byte for byte, so decompression is complete.
    EXPECT_EQ(r.body, read_ui(c.key)) << c.key;
    EXPECT_FALSE(r.body.empty()) << c.key;
  }
}

TEST(Assets, AnythingElseIsNotFound) {
  // Only exact paths match: no case folding, no prefix stripping, no trailing slash, no dot-dot
  // resolution and no query removal.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/ui/index.html", "/index.html/", "/../index.html",
                           "/main.js?x=1"}) {
    const AssetResponse r = serve_asset(embedded_assets(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.mime, "text/plain; charset=utf-8") << path;
  }
}

TEST(Assets, ACorruptEntryIsAnErrorNotGarbage) {
  static const unsigned char junk[] = {1, 2, 3, 4};
  // Four bytes that do not decompress; serve_asset answers 500 rather than handing them out.
  const EmbeddedAsset table[] = {{"/x.js", "text/javascript", junk, sizeof junk, 10}};
  EXPECT_EQ(serve_asset(table, "/x.js").status, 500);
}

TEST(Envelope, WrapsResultsAndErrors) {
  // A result is inserted verbatim as JSON, while an error is written as a JSON string.
  EXPECT_EQ(ok_envelope(R"({"a":1})"), R"({"ok":{"a":1}})");
  EXPECT_EQ(ok_envelope("null"), R"({"ok":null})");
  EXPECT_EQ(err_envelope("Command x not found"), R"({"err":"Command x not found"})");
  // Quotes, backslashes and control characters are escaped; the envelope is JSON.
  const std::string tricky = "a \"b\" \\ c\n\x01 </script>";
  EXPECT_EQ(nlohmann::json::parse(err_envelope(tricky))["err"], tricky);
  // A byte sequence that is not UTF-8 still crosses, replaced.
  const auto bad = nlohmann::json::parse(err_envelope("path \xff\xfe end"));
  // Each of the two invalid bytes becomes its own replacement character.
  EXPECT_EQ(bad["err"], "path \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(Message, DecodesInvokeAndDialogAndRefusesTheRest) {
  BridgeMessage m = decode_message(R"({"kind":"invoke","cmd":"refs","args":{"path":"/r"}})");
  EXPECT_EQ(m.kind, BridgeMessage::Kind::invoke);
  EXPECT_EQ(m.command, "refs");
  EXPECT_EQ(m.args, nlohmann::json({{"path", "/r"}}));

  m = decode_message(R"({"kind":"invoke","cmd":"refs"})");
  EXPECT_EQ(m.kind, BridgeMessage::Kind::invoke);
  // A missing args member becomes an empty object.
  EXPECT_EQ(m.args, nlohmann::json::object());

  // Arguments that are not an object reach the dispatcher as they are, which
  // answers with its own argument error.
  m = decode_message(R"({"kind":"invoke","cmd":"refs","args":[1]})");
  EXPECT_EQ(m.args, nlohmann::json::array({1}));

  m = decode_message(R"({"kind":"dialog.open","options":{"directory":true}})");
  EXPECT_EQ(m.kind, BridgeMessage::Kind::dialog_open);
  // For dialog.open the options object is carried in args.
  EXPECT_EQ(m.args, nlohmann::json({{"directory", true}}));

  // Not JSON, not an object, no kind, invoke without cmd, non-string cmd, unknown kind and
  // non-string kind: each is invalid and says why.
  for (const char* bad : {"", "nope", "[]", "null", R"({"cmd":"refs"})", R"({"kind":"invoke"})",
                          R"({"kind":"invoke","cmd":5})", R"({"kind":"other"})", R"({"kind":1})"}) {
    m = decode_message(bad);
    EXPECT_EQ(m.kind, BridgeMessage::Kind::invalid) << bad;
    EXPECT_FALSE(m.problem.empty()) << bad;
  }
}

TEST(Responder, AnswersExactlyOnce) {
  std::vector<std::string> sent;
  {
    Responder r([&](std::string e) { sent.push_back(std::move(e)); });
    r.resolve_json("1");
    // After the first answer, later resolve_json and reject calls send nothing, and destruction
    // adds nothing either.
    r.reject("late");
    r.resolve_json("2");
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(sent, std::vector<std::string>({R"({"ok":1})"}));
}

TEST(Responder, AnswersWithAnErrorWhenDroppedUnanswered) {
  std::vector<std::string> sent;
  {
    Responder r([&](std::string e) { sent.push_back(std::move(e)); });
    // The move passes on the duty to answer, so exactly one error envelope comes out when both are
    // destroyed.
    Responder moved(std::move(r));  // the moved-from one owes nothing
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(sent[0]).contains("err"));
}

// What the script does is tested by running it (tests/ui/bridge.test.mjs);
// here, that the shell injects that very script with its settings.
TEST(UserScript, IsTheBridgeScriptCalledWithItsSettings) {
  const std::string s = bridge_user_script(true);
  // rfind(..., 0) == 0 checks that the script starts with the bridge source.
  ASSERT_EQ(s.rfind(kBridgeScriptSource, 0), 0u);
  // The source is followed by a call with a JSON settings object.
  EXPECT_EQ(s.substr(kBridgeScriptSource.size()), "({\"folderPicker\":true,\"deliverName\":\"__vostrelDeliver\"});\n");
  const std::string bare = bridge_user_script(false);
  EXPECT_EQ(bare.substr(kBridgeScriptSource.size()), "({\"folderPicker\":false,\"deliverName\":\"__vostrelDeliver\"});\n");
  for (const char* part : {"window.webkit.messageHandlers.vostrel", "configurable: false", "'use strict'"}) {
    EXPECT_NE(kBridgeScriptSource.find(part), std::string::npos) << part;
  }
}

TEST(PushScript, CarriesTheEnvelopeByteForByteInOneStringLiteral) {
  const std::string key(32, 'a');
  const std::string cases[] = {
      R"({"ok":{"subject":"say \"hi\" \\ back"}})",
      "{\"ok\":\"tab\\tand\\nnewline\"}",
      std::string("raw \x01 control \x1f bytes"),
      "quote\" then \\\" then ') and `${x}` </script>",
      "non-ASCII \xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xf0\x9f\x99\x82",
      "",
  };
  for (const std::string& envelope : cases) {
    const std::string script = push_script(key, 7, envelope);
    // The prefix carries the key and the call number 7 before the string literal.
    const std::string head = "window." + std::string(kDeliverFunction) + "(\"" + key + "\",7,";
    ASSERT_EQ(script.rfind(head, 0), 0u) << script;
    ASSERT_EQ(script.substr(script.size() - 1), ")");
    // The literal is also a JSON string: reading it back gives the envelope.
    const std::string literal = script.substr(head.size(), script.size() - head.size() - 1);
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), envelope) << literal;
  }
}

TEST(PushScript, OnlyAWellFormedKeyIsTakenFromAMessage) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(is_bridge_key(good));
  // Rejected: empty, one character short, one character long, uppercase hex, a trailing quote, and
  // punctuation.
  for (const std::string& bad : {std::string(), good.substr(1), good + "0", std::string("0123456789ABCDEF0123456789abcdef"),
                                 std::string("0123456789abcdef0123456789abcde\""), std::string("\");alert(1);//0123456789abcdef")}) {
    EXPECT_FALSE(is_bridge_key(bad)) << bad;
    const BridgeMessage m = decode_message(R"({"kind":"invoke","cmd":"refs","key":)" + nlohmann::json(bad).dump() + "}");
    // A bad key does not invalidate the message; only the key is cleared.
    EXPECT_EQ(m.kind, BridgeMessage::Kind::invoke);
    EXPECT_EQ(m.key, "") << bad;
  }
  EXPECT_EQ(decode_message(R"({"kind":"invoke","cmd":"refs","key":")" + good + "\"}").key, good);
  EXPECT_EQ(decode_message(R"({"kind":"dialog.open","key":")" + good + "\"}").key, good);
  // A key that is not a string is also cleared.
  EXPECT_EQ(decode_message(R"({"kind":"invoke","cmd":"refs","key":7})").key, "");
}

TEST(Headers, EveryAnswerCarriesTheTypeThePolicyAndNoSniffing) {
  for (const char* path : {"/index.html", "/main.js", "/missing.js"}) {
    const AssetResponse r = serve_asset(embedded_assets(), path);
    std::map<std::string, std::string> h;
    // emplace keeps the first value for a repeated name, so the size check counts distinct header
    // names.
    for (const Header& header : r.headers()) h.emplace(header.name, header.value);
    // A 404 answer carries the same headers as a served file.
    EXPECT_EQ(h["Content-Type"], r.mime) << path;
    EXPECT_EQ(h["Content-Security-Policy"],
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:")
        << path;
    EXPECT_EQ(h["X-Content-Type-Options"], "nosniff") << path;
    EXPECT_EQ(h.size(), 4u) << path;
  }
}

}  // namespace
}  // namespace vostrel::shell
