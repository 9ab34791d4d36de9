/*
 * Tests the table of web page files built into the executable and the security policy sent with
 * them. Table entries are looked up by path, unpacked through text_of, and compared with the files
 * under frontend/dist in the source tree, so the frontend must have been built from the same
 * state. Damaged entries are made by copying a real one and altering its bytes or its stated size.
 * The policy tests hash the script found in the unpacked page and look for that hash in the policy
 * text.
 */
#include "kr/app/ui/embedded_files.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kr::app {
namespace {

std::string text_of(const EmbeddedFile& f) {
  auto content = embedded_file_content(f);
  // The message is only evaluated when the check fails, so error() is not called on a good result.
  // The empty string returned then lets the calling test go on and report its own mismatch.
  EXPECT_TRUE(content) << f.path << ": " << content.error().message;
  return content ? *content : std::string();
}

// A file that cannot be opened reads as an empty string, so callers must check for that before
// comparing.
std::string dist_file(std::string_view path) {
  std::ifstream in(std::filesystem::path(KR_SOURCE_DIR) / "frontend" / "dist" / path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_sha256(const std::string& s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  // 32 digest bytes make 11 groups of four characters, 44 in all, plus the terminating zero that
  // EVP_EncodeBlock writes. The returned length leaves that zero out.
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, sizeof digest);
  return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(n)};
}

TEST(EmbeddedFiles, HoldsThePageOneStyleSheetAndOneModule) {
  const auto files = embedded_files();
  ASSERT_EQ(files.size(), 3u);
  const EmbeddedFile* index = find_embedded_file("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  const std::string html = text_of(*index);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  int css = 0, js = 0;
  for (const EmbeddedFile& f : files) {
    if (f.path == "index.html") continue;
    EXPECT_TRUE(f.path.starts_with("assets/index-") || f.path.starts_with("assets/style-")) << f.path;
    EXPECT_FALSE(f.compressed.empty()) << f.path;
    // The page must load exactly what the executable carries.
    EXPECT_NE(html.find(std::string(f.path)), std::string::npos) << f.path;
    // Compares addresses: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(find_embedded_file(f.path), &f);
    if (f.path.ends_with(".css")) {
      ++css;
      EXPECT_EQ(f.mime, "text/css; charset=utf-8");
    } else {
      ++js;
      EXPECT_EQ(f.mime, "text/javascript; charset=utf-8");
    }
  }
  EXPECT_EQ(css, 1);
  EXPECT_EQ(js, 1);
  // Paths are matched exactly and without a leading slash; an empty path finds nothing rather than
  // the page.
  EXPECT_EQ(find_embedded_file("/index.html"), nullptr);
  EXPECT_EQ(find_embedded_file("assets/missing.js"), nullptr);
  EXPECT_EQ(find_embedded_file(""), nullptr);
}

TEST(EmbeddedFiles, StoredCompressedAndServedAsTheBuildWroteThem) {
  for (const EmbeddedFile& f : embedded_files()) {
    const std::string built = dist_file(f.path);
    ASSERT_FALSE(built.empty()) << f.path;
    EXPECT_EQ(f.size, built.size()) << f.path;
    EXPECT_LT(f.compressed.size(), built.size() / 2) << f.path << " is not compressed";
    EXPECT_EQ(text_of(f), built) << f.path;
  }
}

TEST(EmbeddedFiles, DamagedOrWrongSizedContentIsAnErrorNotAShortPage) {
  const EmbeddedFile& real = *find_embedded_file("index.html");
  // Drops half the bytes, rounded down: 1001 compressed bytes keep the first 501.
  std::vector<std::uint8_t> cut(real.compressed.begin(), real.compressed.end() - real.compressed.size() / 2);
  const std::vector<std::uint8_t> empty;
  // [what, compressed bytes, stated size]
  const std::tuple<const char*, std::span<const std::uint8_t>, std::size_t> cases[] = {
      {"cut short", cut, real.size},
      {"nothing", empty, real.size},
      {"a size too large", real.compressed, real.size + 1},
      {"a size too small", real.compressed, real.size - 1},
  };
  for (const auto& [what, bytes, size] : cases) {
    const EmbeddedFile damaged{real.path, real.mime, bytes, size};
    const auto content = embedded_file_content(damaged);
    ASSERT_FALSE(content) << what;
    EXPECT_EQ(content.error().message, "the embedded file index.html is damaged") << what;
  }
}

TEST(EmbeddedFiles, PolicyAdmitsOnlyThePagesOwnInlineScript) {
  const std::string html = text_of(*find_embedded_file("index.html"));
  const std::size_t open = html.find("<script>");
  ASSERT_NE(open, std::string::npos);
  const std::size_t body = open + std::string_view("<script>").size();
  const std::size_t close = html.find("</script>", body);
  ASSERT_NE(close, std::string::npos);
  // Matches only a tag without attributes, so a script loaded through src does not count as
  // inline.
  EXPECT_EQ(html.find("<script>", close), std::string::npos) << "a second inline script";
  // The browser hashes the exact text between the tags, so whitespace and line breaks there must
  // stay in the substring.
  const std::string hash = "'sha256-" + base64_sha256(html.substr(body, close - body)) + "'";

  const std::string policy(content_security_policy());
  const std::string script_src = "script-src 'self' " + hash + ";";
  EXPECT_NE(policy.find(script_src), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(EmbeddedFiles, PolicyDirectivesInOrder) {
  const std::string policy(content_security_policy());
  std::size_t at = 0;
  for (const char* d : {"default-src 'self';", "script-src ", "style-src 'self' 'unsafe-inline';",
                        "img-src 'self' data: blob: asset:", "font-src 'self' data:;", "media-src 'self' blob: asset:",
                        "frame-src 'self' blob: asset:", "connect-src 'self' ipc:", "object-src 'none';",
                        "base-uri 'self';", "form-action 'none'"}) {
    // Each search starts where the last directive was found, so a directive that is present but
    // out of order fails too.
    const std::size_t found = policy.find(d, at);
    ASSERT_NE(found, std::string::npos) << d << " in " << policy;
    at = found;
  }
  EXPECT_TRUE(policy.ends_with("form-action 'none'"));
}

}  // namespace
}  // namespace kr::app
