#include "kr/app/ui/embedded_files.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>

namespace kr::app {
namespace {

std::string text_of(const EmbeddedFile& f) {
  return {reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()};
}

std::string base64_sha256(const std::string& s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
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
    EXPECT_TRUE(f.path.starts_with("assets/index-") || f.path.starts_with("assets/style-"))
        << f.path;
    EXPECT_FALSE(f.bytes.empty()) << f.path;
    // The page must load exactly what the executable carries.
    EXPECT_NE(html.find(std::string(f.path)), std::string::npos) << f.path;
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
  EXPECT_EQ(find_embedded_file("/index.html"), nullptr);
  EXPECT_EQ(find_embedded_file("assets/missing.js"), nullptr);
  EXPECT_EQ(find_embedded_file(""), nullptr);
}

TEST(EmbeddedFiles, PolicyAdmitsOnlyThePagesOwnInlineScript) {
  const std::string html = text_of(*find_embedded_file("index.html"));
  const std::size_t open = html.find("<script>");
  ASSERT_NE(open, std::string::npos);
  const std::size_t body = open + std::string_view("<script>").size();
  const std::size_t close = html.find("</script>", body);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(html.find("<script>", close), std::string::npos) << "a second inline script";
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
                        "img-src 'self' data: blob: asset:", "font-src 'self' data:;",
                        "media-src 'self' blob: asset:", "frame-src 'self' blob: asset:",
                        "connect-src 'self' ipc:", "object-src 'none';", "base-uri 'self';",
                        "form-action 'none'"}) {
    const std::size_t found = policy.find(d, at);
    ASSERT_NE(found, std::string::npos) << d << " in " << policy;
    at = found;
  }
  EXPECT_TRUE(policy.ends_with("form-action 'none'"));
}

}  // namespace
}  // namespace kr::app
