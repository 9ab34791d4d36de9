#pragma once
// A loopback HTTPS server that a test scripts as the service it talks to,
// with a certificate authority and server certificates made at test time.
//
//   HttpsStandIn server;
//   server.post("/auth/token", [](const httplib::Request& req, httplib::Response& res) {
//     res.set_content(R"({"access_token":"a"})", "application/json");
//   });
//   server.start();
//   kr::app::online::trust_only_ca_file_for_tests(HttpsStandIn::ca_file());
//   ... requests to server.url("/auth/token") ...
//   server.requests();   // what arrived, in order
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kr::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(std::string_view name) const;
  // The first header of that name (any case), else empty.
  std::string header(std::string_view name) const;
};

class HttpsStandIn {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct Options {
    // Names the server certificate is made for (IP addresses or DNS names).
    std::vector<std::string> certificate_names = {"127.0.0.1", "localhost"};
  };

  HttpsStandIn();
  explicit HttpsStandIn(Options options);
  ~HttpsStandIn();
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  // Routes (an ECMAScript regular expression over the path); add them before start().
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  // The server itself, for what the two above do not cover (content providers).
  httplib::Server& server();

  // Listens on 127.0.0.1 at a port of its own; requests may be sent at once.
  void start();
  int port() const { return port_; }
  std::string base_url() const;                  // "https://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // base_url() + path

  // Every request that reached a route, in the order they arrived.
  std::vector<RecordedRequest> requests() const;
  std::size_t count(std::string_view path) const;

  // The PEM file of the test certificate authority that signs every
  // stand-in's certificate; made once per process.
  static const std::string& ca_file();

 private:
  Handler recorded(Handler handler);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> loop_ended_{false};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A loopback port on which nothing listens (one that was free a moment ago).
int closed_loopback_port();

}  // namespace kr::testing
