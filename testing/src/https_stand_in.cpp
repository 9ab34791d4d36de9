#include "kr/testing/https_stand_in.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kr::testing {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Turns a failed step into an exception, so a fixture never carries on with half a certificate.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

// `issuer` may be `cert` itself, as it is for the authority. The context carries both because
// values such as "hash" and "keyid" are computed from the certificates' keys, not read from the
// text.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "bad extension");
  // The certificate takes a copy, so the extension made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Fills in everything but extensions and signature; the caller adds those, signing last. A null
// `issuer` makes the certificate name itself as issuer.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new failed");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // The shared counter gives each certificate of this process its own serial number, also when
  // several threads make one.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

bool is_ip_address(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ':'; });
}

// The process's certificate authority: made once, its certificate written
// to a PEM file that the clients under test trust.
struct Authority {
  Key key = new_key();
  Cert cert;
  std::string pem_path;

  Authority() {
    cert = new_cert(key.get(), "Korvendal test CA", nullptr);
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Servers' "keyid" extensions are taken from this identifier, so it has to exist before any
    // server certificate is made.
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // The signature covers the extensions, so one added after this would invalidate it.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "CA signing failed");

    std::random_device rd;
    pem_path = (std::filesystem::temp_directory_path() /
                ("kr-test-ca-" + std::to_string(rd()) + std::to_string(rd()) + ".pem"))
                   .string();
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the file is written before the BIO is freed.
    const long len = BIO_get_mem_data(bio, &data);
    std::ofstream(pem_path, std::ios::binary).write(data, len);
    BIO_free(bio);
  }
  ~Authority() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove(pem_path, ec);
  }

  static Authority& get() {
    // Built on first use, even when threads race for it, and destroyed at process exit, which
    // removes the PEM file.
    static Authority authority;
    return authority;
  }
};

}  // namespace

struct HttpsStandIn::Tls {
  Key key;
  Cert cert;
};

bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    // Sizes are compared first because std::equal reads as many characters of `name` as the header
    // has.
    return h.first.size() == name.size() &&
           std::equal(h.first.begin(), h.first.end(), name.begin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
}

// The first header of that name wins, in any letter case. An absent header and an empty one both
// give an empty string; has_header() tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return {};
}

HttpsStandIn::HttpsStandIn() : HttpsStandIn(Options{}) {}

HttpsStandIn::HttpsStandIn(Options options) : tls_(std::make_unique<Tls>()) {
  Authority& ca = Authority::get();
  tls_->key = new_key();
  // The first name doubles as common name, so `certificate_names` must not be empty.
  tls_->cert = new_cert(tls_->key.get(), options.certificate_names.front(), ca.cert.get());
  std::string san;
  for (const auto& name : options.certificate_names) {
    if (!san.empty()) san += ",";
    san += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(tls_->cert.get(), ca.cert.get(), NID_subject_alt_name, san);
  add_extension(tls_->cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(tls_->cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(tls_->cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid");
  require(X509_sign(tls_->cert.get(), ca.key.get(), EVP_sha256()) > 0, "server signing failed");
  server_ = std::make_unique<httplib::SSLServer>(tls_->cert.get(), tls_->key.get());
  require(server_->is_valid(), "the HTTPS server did not accept the certificate");
  server_->set_tcp_nodelay(true);  // no delayed-ACK stalls between a reply's pieces
}

namespace {

// Stops a server whose loop runs (or is about to run) on `thread`. A stop
// that comes before the loop has begun would be lost, so wait for it.
void stop_server(httplib::Server& server, std::thread& thread, const std::atomic<bool>& loop_ended) {
  // A server that was never started has no thread to stop.
  if (!thread.joinable()) return;
  while (!server.is_running() && !loop_ended) std::this_thread::yield();
  server.stop();
  thread.join();
}

}  // namespace

HttpsStandIn::~HttpsStandIn() { stop_server(*server_, thread_, loop_ended_); }

HttpsStandIn::Handler HttpsStandIn::recorded(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.headers.assign(req.headers.begin(), req.headers.end());
    r.body = req.body;
    {
      // The lock ends before the handler runs, so a handler may itself call requests() or count(),
      // and a slow one does not hold up the others.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    handler(req, res);
  };
}

void HttpsStandIn::get(const std::string& pattern, Handler handler) {
  server_->Get(pattern, recorded(std::move(handler)));
}
void HttpsStandIn::post(const std::string& pattern, Handler handler) {
  server_->Post(pattern, recorded(std::move(handler)));
}
// Handlers registered directly on this server bypass recorded() and leave no entry in requests().
httplib::Server& HttpsStandIn::server() { return *server_; }

void HttpsStandIn::start() {
  // Binding happens on the caller's thread, so the port is known, and a failure thrown, before
  // start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  require(port_ > 0, "could not bind a loopback port");
  // Connections queue on the bound socket until the loop accepts them.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Lets stop_server() give up its wait if the loop ended before it was seen running.
    loop_ended_ = true;
  });
}

std::string HttpsStandIn::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string HttpsStandIn::url(std::string_view path) const { return base_url() + std::string(path); }

// Returns a copy, which stays valid while further requests come in.
std::vector<RecordedRequest> HttpsStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Compares the path without its query string: "/a?x=1" counts for "/a".
std::size_t HttpsStandIn::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
}

const std::string& HttpsStandIn::ca_file() { return Authority::get().pem_path; }

// Finds a port that refuses connections by binding one and closing it again. The loop is run just
// so that it can be stopped and release the socket. Another program could take the port later.
int closed_loopback_port() {
  httplib::Server probe;
  const int port = probe.bind_to_any_port("127.0.0.1");
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    probe.listen_after_bind();
    ended = true;
  });
  stop_server(probe, loop, ended);  // the loop closes its socket as it ends
  return port;
}

}  // namespace kr::testing
