#pragma once
// The maker's download site as a loopback HTTPS server for the update tests:
// routes answered with fixed replies, a signing key of the run, and the
// update setup that points the commands at it.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>

#include "kr/app/online/http_client.hpp"
#include "kr/app/online/updater.hpp"
#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/release_signer.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::app::online::test {

class UpdateStandIn {
 public:
  using Handler = kr::testing::HttpsStandIn::Handler;

  UpdateStandIn() {
    server_.get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        const auto it = routes_.find(req.path);
        if (it != routes_.end()) handler = it->second;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    });
    server_.start();
    trust_only_ca_file_for_tests(kr::testing::HttpsStandIn::ca_file());
  }

  // Routes may be set or replaced at any time.
  void route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  // A fixed reply.
  void serve(const std::string& path, int status, std::string body, std::string type = "application/octet-stream") {
    route(path,
          [status, body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
          });
  }
  void serve_json(const std::string& path, std::string body) { serve(path, 200, std::move(body), "application/json"); }

  kr::testing::HttpsStandIn& server() { return server_; }
  // One signing key for the whole run; setup() trusts it.
  static const kr::testing::ReleaseSigner& signer() {
    static const kr::testing::ReleaseSigner instance;
    return instance;
  }
  std::string host() const { return fmt::format("127.0.0.1:{}", server_.port()); }
  std::string url(std::string_view path) const { return server_.url(path); }
  const std::string& temp_folder() const { return temp_.path(); }

  // The download site and its mirror are this server; the web site is a
  // name that no test reaches.
  UpdateSetup setup() const {
    UpdateSetup s;
    s.sites.download_host = host();
    s.sites.mirror_host = fmt::format("127.0.0.1:{}", kr::testing::closed_loopback_port());
    s.sites.web_site_host = "www.site.test";
    s.verifying_key = [key = signer().public_key()] { return std::optional<kr::core::Ed25519PublicKey>(key); };
    s.temp_folder = temp_.path();
    s.executable = std::filesystem::path("/opt/korvendal/Korvendal.exe");
    return s;
  }

 private:
  kr::testing::HttpsStandIn server_;
  kr::testing::TempDir temp_;
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
};

}  // namespace kr::app::online::test
