/*
 * Sends HTTP requests through one reusable curl handle and follows redirects itself, so that each
 * hop can be checked first. For each hop, exchange makes a fresh Transfer and Handle::perform sets
 * the options and blocks while on_header, on_body and on_progress fill that Transfer in. Exchange
 * then follows the redirect, fails, or builds the reply. Once the final headers have arrived, a
 * transfer that breaks still gives a reply, with its body state telling what went wrong; an
 * earlier break gives an error. The extra CA file is shared by the whole process under a mutex.
 */
#include "kr/app/online/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;
using Clock = std::chrono::steady_clock;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first because std::equal reads as many characters from b as a has.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Header lines arrive from curl with their line ending, so carriage return and line feed are cut
// at the back only. The result is a view into the input and lives no longer than it.
std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The size must exceed 8, so a bare scheme with no host after it does not pass. The scheme may be
// in either case.
bool starts_with_https(std::string_view url) {
  return url.size() > 8 && equals_ignoring_case(url.substr(0, 8), "https://");
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::mutex g_trust_mutex;
std::optional<std::filesystem::path> g_test_ca_file;

// Returns a copy, so the path stays usable after the lock is gone even if another thread replaces
// it.
std::optional<std::filesystem::path> test_ca_file() {
  std::lock_guard lock(g_trust_mutex);
  return g_test_ca_file;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one exchange see and fill in.
struct Transfer {
  CURL* easy = nullptr;
  const AgentProfile* profile = nullptr;
  // With this off, a 3xx reply is handed to the caller like any other reply, body included.
  bool follows_redirects = false;
  BodySink* sink = nullptr;
  std::size_t cap = default_body_cap;

  // Stays 0 until a status line has been read.
  std::uint16_t status = 0;
  Headers headers;
  // Set by the empty line after a final status, not after a 1xx one. Exchange relies on it to tell
  // a failed request from a reply with a broken body.
  bool headers_done = false;
  bool sink_started = false;
  bool stopped_by_sink = false;
  bool too_large = false;
  std::string body;

  Clock::time_point last_activity = Clock::now();
  // Starts at -1 so that the first progress call after connecting sees a change, even with 0 bytes
  // sent, and starts the stall clock there.
  curl_off_t last_sent = -1;
  std::string stall_error;

  // A redirect that will be followed: its body is of no interest.
  bool is_followed_redirect() const {
    return follows_redirects && is_redirect_status(status) && find_header(headers, "Location");
  }
  // Sets its flag before asking the sink, so on_start runs at most once per transfer, even when it
  // refuses. A sink without on_start counts as accepting.
  bool start_sink() {
    sink_started = true;
    if (!sink->on_start || sink->on_start(status, headers)) return true;
    stopped_by_sink = true;
    return false;
  }
};

// Curl calls this once per header line and aborts the transfer unless the full length comes back,
// so odd lines are skipped by returning n.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply (after an interim 1xx one): start over.
    t.headers.clear();
    t.headers_done = false;
    const std::size_t sp = line.find(' ');
    std::uint16_t status = 0;
    // Reads the digits after the first space: 200 builds up as 2, 20, 200. The bound of 1000 keeps
    // the value within 16 bits, since 999 can grow to 9999 at most. Without a space the loop does
    // not run and the status is 0.
    for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) {
      status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
    }
    t.status = status;
    return n;
  }
  const std::string_view trimmed = trim_http_space(line);
  if (trimmed.empty()) {
    if (t.status >= 200) t.headers_done = true;
    return n;
  }
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  // Splits at the first colon only, so a value such as a URL keeps its own. Repeated names stay as
  // separate entries in order of arrival.
  t.headers.emplace_back(std::string(trim_http_space(trimmed.substr(0, colon))),
                         std::string(trim_http_space(trimmed.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  // Swallowing this body keeps the sink from being started for a hop that is not the final reply.
  if (t.is_followed_redirect()) return n;
  if (t.sink != nullptr) {
    // The sink starts with the first body bytes, when status and headers are complete. Returning 0
    // for a non-empty piece makes curl stop with a write error.
    if (!t.sink_started && !t.start_sink()) return 0;
    if (t.sink->on_data && !t.sink->on_data(std::string_view(data, n))) {
      t.stopped_by_sink = true;
      return 0;
    }
    return n;
  }
  // Tested before appending, so the body never exceeds the cap: with a cap of 10 and 8 bytes held,
  // 2 more fit and 3 do not.
  if (t.body.size() + n > t.cap) {
    t.too_large = true;
    t.body.clear();
    return 0;  // stops the transfer
  }
  t.body.append(data, n);
  return n;
}

// libcurl has one limit for slow transfers; the profiles want a wait per
// read and per write, so the stalls are timed here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0) {  // still connecting: the connect time-out applies
    t.last_activity = now;
    return 0;
  }
  // Upload progress is seen only here; received data restarts the clock in on_header and on_body.
  if (uploaded != t.last_sent) {
    t.last_sent = uploaded;
    t.last_activity = now;
  }
  // The write limit applies while body bytes remain to be sent. A request without a body, or with
  // its body fully sent, waits under the read limit.
  const bool sending = upload_total > 0 && uploaded < upload_total;
  const auto limit = sending ? t.profile->write_timeout : t.profile->read_timeout;
  if (now - t.last_activity <= limit) return 0;
  t.stall_error =
      fmt::format("Operation timed out: nothing {} for {} ms", sending ? "sent" : "received", limit.count());
  // A non-zero result makes curl abort. Its own text would only mention a callback, so perform
  // prefers stall_error.
  return 1;
}

struct Exchange {
  CURLcode code = CURLE_OK;
  std::string error;  // when code is not CURLE_OK
  // The absolute address curl worked out from Location, or empty when there is none.
  std::string redirect_url;
};

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) { return equals_ignoring_case(a, b); }

// The first match wins. The view points into headers, so it must not outlive or survive a change
// of them.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void trust_only_ca_file_for_tests(std::optional<std::filesystem::path> ca_file) {
  std::lock_guard lock(g_trust_mutex);
  g_test_ca_file = std::move(ca_file);
}

// Keeps the curl handle and its error buffer together. HttpAgent holds this through a pointer, so
// the buffer stays at the same address when the agent moves.
struct HttpAgent::Handle {
  struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::array<char, CURL_ERROR_SIZE> error{};

  // Runs one request without following redirects. Curl keeps pointers to the request body and to
  // t, so both must stay alive and unchanged until this returns.
  Exchange perform(const AgentProfile& profile, const HttpRequest& request, Transfer& t) {
    CURL* c = easy.get();
    // Options go back to their defaults; open connections stay for the flow.
    curl_easy_reset(c);
    error[0] = '\0';
    t.easy = c;
    t.profile = &profile;
    t.last_activity = Clock::now();

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
    // Exchange follows redirects itself, because it must drop credentials and check the scheme
    // between hops.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // also keeps the *_proxy variables unread
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate matches the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Sets the lowest version accepted; newer ones are still negotiated.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    const auto ca = test_ca_file();
    if (ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile.connect_timeout.count()));
    if (profile.total_timeout) {
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(profile.total_timeout->count()));
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, profile.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024L);

    // Curl does not copy this list, so it has to outlive curl_easy_perform.
    Slist headers;
    auto add = [&](const std::string& line) {
      // Append returns the head of the list, usually the one already owned. Ownership is released
      // before reset, since reset alone would free the list it is about to hold. On failure the
      // old list stays intact.
      if (curl_slist* next = curl_slist_append(headers.get(), line.c_str())) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    for (const auto& [name, value] : request.headers) add(name + ": " + value);
    add("Expect:");  // no 100-continue round trip before a body
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
      } else {
        // Replaces only the verb; the body options below still make curl send the request as it
        // would a POST.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
      // The explicit size lets the body contain zero bytes and lets an empty body go out with
      // length 0.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default, and without them the stall limits would never be tested.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    Exchange out;
    out.code = curl_easy_perform(c);
    if (out.code != CURLE_OK) {
      // The most specific text wins: our stall message, then curl's error buffer, then the general
      // text for the code.
      out.error = !t.stall_error.empty() ? t.stall_error
                  : error[0] != '\0'     ? std::string(error.data())
                                         : std::string(curl_easy_strerror(out.code));
    }
    // With following switched off, curl reports here where it would have gone. The string belongs
    // to the handle, so it is copied.
    if (char* next = nullptr; curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      out.redirect_url = next;
    }
    // The list is freed on return, so the handle must not keep pointing at it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    return out;
  }
};

// Global set-up has to come before curl_easy_init. A failed init leaves easy null, which exchange
// reports as an error.
HttpAgent::HttpAgent(AgentProfile profile) : profile_(std::move(profile)), handle_(std::make_unique<Handle>()) {
  init_curl_once();
  handle_->easy.reset(curl_easy_init());
}
HttpAgent::~HttpAgent() = default;
// A moved-from agent has no Handle, and exchange dereferences that pointer, so it may only be
// assigned to or destroyed.
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;

// Takes the request by value because redirects rewrite it. With a sink the body is streamed and
// cap is not applied; without one it is collected up to cap.
Result<HttpResponse> HttpAgent::exchange(HttpRequest request, BodySink* sink, std::size_t cap) {
  const AgentProfile& profile = profile_;
  Handle& handle = *handle_;
  if (!handle.easy) return fail("HTTP client could not be initialised");
  // With max_redirects at 3, three redirects are followed and a fourth one fails, so at most four
  // requests go out.
  for (std::uint32_t redirects = 0;; ++redirects) {
    // Checked before perform on each hop, so the credentials are not put on the wire first.
    if (find_header(request.headers, "Authorization") && !starts_with_https(request.url)) {
      return fail("Refused to send credentials over a connection that is not https");
    }
    Transfer t;
    t.follows_redirects = profile.max_redirects > 0;
    t.sink = sink;
    t.cap = cap;
    Exchange ex = handle.perform(profile, request, t);
    // An error only when the final headers never completed. Later failures go on, so that the
    // caller still gets status and headers.
    if (ex.code != CURLE_OK && !(t.headers_done && t.status >= 200)) return fail(std::move(ex.error));

    if (t.is_followed_redirect() && !ex.redirect_url.empty()) {
      if (redirects == profile.max_redirects) {
        return fail(fmt::format("Maximum ({}) redirects followed", profile.max_redirects));
      }
      if (!starts_with_https(ex.redirect_url))
        return fail("Refused to follow a redirect to an address that is not https");
      // A bearer token is meant for the address it was given to, never for the next one.
      std::erase_if(request.headers, [](const auto& h) { return equals_ignoring_case(h.first, "Authorization"); });
      // 307 and 308 repeat method and body. For the others a POST becomes a GET without body or
      // Content-Type, while GET and HEAD stay as they are.
      const bool keeps_method = t.status == 307 || t.status == 308;
      if (!keeps_method && request.method != "GET" && request.method != "HEAD") {
        request.method = "GET";
        request.body.clear();
        std::erase_if(request.headers, [](const auto& h) { return equals_ignoring_case(h.first, "Content-Type"); });
      }
      request.url = std::move(ex.redirect_url);
      continue;
    }

    // A reply without a body never reaches on_body, so the sink gets its start here. A refusal
    // sets stopped_by_sink, which is read below.
    if (sink != nullptr && !t.sink_started && ex.code == CURLE_OK) t.start_sink();
    HttpResponse reply;
    reply.status = t.status;
    reply.url = std::move(request.url);
    reply.headers = std::move(t.headers);
    // Stopping from on_body also makes curl report an error, so these two causes are tested before
    // the general one.
    if (t.too_large) {
      reply.body_state = BodyState::too_large;
    } else if (t.stopped_by_sink) {
      reply.body_state = BodyState::broken;
      reply.body_error = "The transfer was stopped by its receiver";
    } else if (ex.code != CURLE_OK) {
      reply.body_state = BodyState::broken;
      reply.body_error = std::move(ex.error);
    } else {
      reply.body = std::move(t.body);
    }
    return reply;
  }
}

Result<HttpResponse> HttpAgent::send(const HttpRequest& request, std::size_t body_cap) {
  return exchange(request, nullptr, body_cap);
}

Result<HttpResponse> HttpAgent::send(const HttpRequest& request, BodySink& sink) {
  return exchange(request, &sink, default_body_cap);
}

}  // namespace kr::app::online
