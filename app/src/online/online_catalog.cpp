/*
 * Fetches the wallpaper catalog from the service, remembers the ids it listed and vets a catalog
 * item before installation. A successful fetch adds ids to a process-wide, mutex-guarded set,
 * which later id lookups consult. Failed replies become error text taken from the body, with a
 * fixed message as fallback.
 */
#include "kr/app/online/online_catalog.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "kr/app/online/service_client.hpp"
#include "kr/core/model/version.hpp"

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;
using kr::core::json::Value;

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct FetchedIds {
  std::mutex mutex;
  // The transparent std::less<> lets find take a string_view without building a std::string.
  std::set<std::string, std::less<>> ids;
};

FetchedIds& fetched_ids() {
  static FetchedIds ids;
  return ids;
}

// Adds to the set and removes nothing, so ids from earlier categories stay known. Entries without
// a string id are skipped.
void remember_catalog_ids(const Value& catalog) {
  const Value* items = catalog.find("items");
  if (items == nullptr || items->if_array() == nullptr) return;
  FetchedIds& fetched = fetched_ids();
  std::lock_guard lock(fetched.mutex);
  for (const Value& item : *items->if_array()) {
    const Value* id = item.find("id");
    if (id != nullptr && id->if_string() != nullptr) fetched.ids.insert(*id->if_string());
  }
}

}  // namespace

std::string percent_encode_query_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      // Without the unsigned cast, a byte such as 0xE4 could be negative and give a negative
      // index; here it becomes "%E4". A space becomes "%20".
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
  return out;
}

std::string catalog_path(const std::optional<std::string>& category) {
  if (!category || category->empty() || *category == "all") return "/api/v1/catalog";
  return "/api/v1/catalog?category=" + percent_encode_query_value(*category);
}

Result<Value> fetch_online_catalog(const std::optional<std::string>& category) {
  auto reply = service_get_json(catalog_path(category));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 200) {
    // Must come before the move below, which gives the body away.
    remember_catalog_ids(reply->body);
    return std::move(reply->body);
  }
  return fail(service_error_message(reply->body, "获取在线精选壁纸库失败"));
}

Value send_optin_telemetry(std::string_view event) {
  Value body = Value::object();
  body["event"] = event;
  body["platform"] = kr::core::program_os;
  body["version"] = kr::core::program_version;
  (void)service_post_json("/api/v1/telemetry/event", body);  // the outcome does not matter
  return nullptr;
}

// The id is tested first, so a refused install is left unmodified. An accepted one loses its
// custom shader sources and image paths in place.
Result<void> check_catalog_install(CatalogInstall& install) {
  const bool safe_id = !install.id.empty() && install.id.size() <= 128 &&
                       std::all_of(install.id.begin(), install.id.end(),
                                   [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (!safe_id) return fail("云端壁纸的编号不合法，已拒绝安装");
  if (install.shader) {
    install.shader->custom_glsl.reset();
    install.shader->custom_hlsl.reset();
  }
  if (install.scene) {
    install.scene->background_image.reset();
    for (auto& layer : install.scene->layers) layer.image_path.reset();
  }
  return {};
}

bool is_fetched_catalog_id(std::string_view id) {
  FetchedIds& fetched = fetched_ids();
  std::lock_guard lock(fetched.mutex);
  return fetched.ids.find(id) != fetched.ids.end();
}

}  // namespace kr::app::online
