// The token vault's protection on Linux, in place of the per-user data
// protection of the Windows program: AES-256-GCM under a random per-user key.
// The key lives in the Secret Service when one runs on the session bus and
// its default collection is open; otherwise in "qova_account.key" of the
// data folder, a regular file of ours that only we may read. The blob names
// where its key is, so a vault opens only with the key it was sealed with.
#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "kr/app/online/token_protector.hpp"
#include "kr/core/platform/linux/fd.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;
using kr::core::platform::fail_errno;
using kr::core::platform::fd_of;
using kr::core::platform::File;

namespace {

// Blob: "KV", format 1, key source, then the sealed bytes.
constexpr char magic0 = 'K';
constexpr char magic1 = 'V';
constexpr char format_version = 1;
enum class KeySource : char { secret_service = 1, key_file = 2 };
constexpr std::size_t header_bytes = 4;

std::filesystem::path key_file_path() { return kr::core::data_dir() / "qova_account.key"; }

// The key file's 32 bytes, when it is a regular file of this user that no
// one else can read or write.
Result<std::string> read_key_file(const std::filesystem::path& path) {
  const File f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.is_open()) return fail_errno();
  struct stat st {};
  if (::fstat(fd_of(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail("the vault key file is not private to this user");
  }
  std::string key(sealing_key_bytes, '\0');
  const ssize_t n = ::read(fd_of(f), key.data(), key.size());
  char extra = 0;
  if (n != static_cast<ssize_t>(key.size()) || ::read(fd_of(f), &extra, 1) != 0) {
    return fail("the vault key file is damaged");
  }
  return key;
}

// The existing key, or a new one. Two processes that create one at the same
// moment agree on the first: the file appears only whole, through a link
// that fails when the name is taken.
Result<std::string> key_file_key() {
  const std::filesystem::path path = key_file_path();
  auto key = read_key_file(path);
  if (key || key.error().code != std::errc::no_such_file_or_directory) return key;
  (void)kr::core::ensure_data_dirs();
  auto fresh = secure_random_bytes(sealing_key_bytes);
  if (!fresh) return fresh;
  const std::filesystem::path temp = kr::core::temp_path_for(path);
  if (auto r = kr::core::write_temp_file(temp, *fresh, kr::core::platform::FileAccess::owner_only); !r) {
    return std::unexpected(r.error());
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) {
    return fail_errno(link_errno);
  }
  return read_key_file(path);
}

// --- Secret Service ---------------------------------------------------------

const SecretSchema* vault_key_schema() {
  static const SecretSchema schema = {
      "org.korvendal.TokenVaultKey",
      SECRET_SCHEMA_NONE,
      {{"dataDir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

template <class T>
struct GObjectPtr {
  T* p = nullptr;
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
};

// A session bus is there and a Secret Service owns its name now. Checked
// first so that nothing is started on demand and no prompt can appear.
bool secret_service_runs() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || ::access((std::string(runtime) + "/bus").c_str(), F_OK) != 0) return false;
  }
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)};
  g_clear_error(&error);
  if (!bus.p) return false;
  g_dbus_connection_set_exit_on_close(bus.p, FALSE);  // a bus that goes away must not end the program
  GVariant* reply =
      g_dbus_connection_call_sync(bus.p, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_clear_error(&error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

struct AttributesDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

std::unique_ptr<GHashTable, AttributesDeleter> key_attributes(const std::string& data_dir) {
  return std::unique_ptr<GHashTable, AttributesDeleter>(
      secret_attributes_build(vault_key_schema(), "dataDir", data_dir.c_str(), nullptr));
}

// The key stored for this data folder, if an unlocked item holds it. Never
// unlocks anything (that could prompt).
std::optional<std::string> find_service_key(SecretService* service, const std::string& data_dir) {
  GError* error = nullptr;
  auto attributes = key_attributes(data_dir);
  GList* items = secret_service_search_sync(service, vault_key_schema(), attributes.get(), SECRET_SEARCH_LOAD_SECRETS,
                                            nullptr, &error);
  g_clear_error(&error);
  std::optional<std::string> key;
  for (GList* i = items; i != nullptr && !key; i = i->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(i->data));
    if (value == nullptr) continue;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    if (len == sealing_key_bytes) key = std::string(bytes, len);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return key;
}

Result<std::string> service_key(bool create) {
  GError* error = nullptr;
  GObjectPtr<SecretService> service{secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error)};
  if (!service.p) {
    const std::string text = error ? error->message : "no Secret Service";
    g_clear_error(&error);
    return fail(text);
  }
  const std::string data_dir = kr::core::data_dir().string();
  if (auto key = find_service_key(service.p, data_dir)) return std::move(*key);
  if (!create) return fail("the vault key is not in the Secret Service");

  GObjectPtr<SecretCollection> collection{
      secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
  g_clear_error(&error);
  if (!collection.p || secret_collection_get_locked(collection.p)) return fail("the default keyring is not open");
  auto fresh = secure_random_bytes(sealing_key_bytes);
  if (!fresh) return fresh;
  SecretValue* value = secret_value_new(fresh->data(), static_cast<gssize>(fresh->size()), "application/octet-stream");
  auto attributes = key_attributes(data_dir);
  const gboolean stored =
      secret_service_store_sync(service.p, vault_key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                "Korvendal token vault key", value, nullptr, &error);
  secret_value_unref(value);
  if (!stored) {
    const std::string text = error ? error->message : "the key could not be stored";
    g_clear_error(&error);
    return fail(text);
  }
  // Read back: a second program storing at the same moment may have won.
  if (auto key = find_service_key(service.p, data_dir)) return std::move(*key);
  return fail("the vault key is not in the Secret Service");
}

std::string associated_data(std::string_view header, std::string_view label) {
  return std::string(header) + std::string(label);
}

class LinuxTokenProtector final : public TokenProtector {
 public:
  Result<std::string> protect(std::string_view plaintext, std::string_view label) override {
    KeySource source = KeySource::key_file;
    Result<std::string> key = fail("no key");
    if (secret_service_runs()) {
      key = service_key(true);
      if (key) source = KeySource::secret_service;
    }
    if (!key) key = key_file_key();
    if (!key) return std::unexpected(key.error());
    const std::string header{magic0, magic1, format_version, static_cast<char>(source)};
    auto sealed = seal_aes_gcm(*key, plaintext, associated_data(header, label));
    if (!sealed) return sealed;
    return header + *sealed;
  }

  Result<std::string> unprotect(std::string_view blob, std::string_view label) override {
    if (blob.size() < header_bytes || blob[0] != magic0 || blob[1] != magic1 || blob[2] != format_version) {
      return fail("not a vault of this program");
    }
    Result<std::string> key = fail("unknown vault key");
    if (blob[3] == static_cast<char>(KeySource::secret_service)) {
      key = secret_service_runs() ? service_key(false) : fail("no Secret Service runs");
    } else if (blob[3] == static_cast<char>(KeySource::key_file)) {
      key = read_key_file(key_file_path());
    }
    if (!key) return std::unexpected(key.error());
    return open_aes_gcm(*key, blob.substr(header_bytes), associated_data(blob.substr(0, header_bytes), label));
  }
};

}  // namespace

TokenProtector& native_token_protector() {
  static LinuxTokenProtector protector;
  return protector;
}

}  // namespace kr::app::online
