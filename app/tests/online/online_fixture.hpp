#pragma once
// What the online-service tests share: a data folder of their own, no
// Secret Service (the vault key lives in the data folder), and one loopback
// HTTPS stand-in that plays the maker's web service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kr/app/online/account.hpp"
#include "kr/app/online/http_client.hpp"
#include "kr/app/online/service_client.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::app::online::testing {

inline void reply_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

inline kr::core::json::Value parse_json(const std::string& text) {
  auto v = kr::core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : kr::core::json::Value();
}

class OnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (std::filesystem::path(home_.path()) / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kr-test-bus", 1);
    unsetenv("KORVENDAL_SERVICE_API_URL");
    trust_only_ca_file_for_tests(kr::testing::HttpsStandIn::ca_file());
  }
  void TearDown() override {
    use_maker_web_base_for_tests(std::nullopt);
    trust_only_ca_file_for_tests(std::nullopt);
  }
  // Routes first, then this: the maker's web service is the stand-in from now on.
  void start() {
    server_.start();
    use_maker_web_base_for_tests(server_.base_url());
  }
  StoredAccount signed_in(std::uint64_t expires_in = 3600, std::string refresh = "refresh-1") {
    StoredAccount a{
        "sub-1", "小明", "xm@example.com", "USER", "access-1", std::move(refresh), unix_now_secs() + expires_in};
    EXPECT_TRUE(save_stored_account(a));
    return a;
  }
  std::filesystem::path data_dir() const { return kr::core::data_dir(); }

  kr::testing::TempDir home_;
  kr::testing::HttpsStandIn server_;
};

}  // namespace kr::app::online::testing
