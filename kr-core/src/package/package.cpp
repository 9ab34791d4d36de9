/*
 * Packs a wallpaper item into a zip-based package and unpacks one into a new item. Writing adds
 * media, preview, variants and scene images as entries, records their entry names in a KrpManifest
 * and adds manifest.json last; libzip reads the sources only inside zip_close, so PackageWriter
 * keeps them alive until then. Reading checks the names and declared sizes of the file entries
 * before anything is decompressed, extracts them into a folder named by a fresh id, and turns the
 * manifest's relative names back into paths under it. ExtractionFolder deletes that folder again
 * if the import fails.
 */
#include "kr/core/package/package.hpp"

#include <zip.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/uuid.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/time/time_format.hpp"

namespace kr::core::json {

// Ties JSON keys to members. write_krp_package fills file with an entry name, which extraction
// resolves under its own folder.
template <>
struct Describe<KrpManifestVariant> {
  static constexpr std::string_view name = "KrpManifestVariant";
  static constexpr auto fields = std::tuple{
      field("label", &KrpManifestVariant::label).required(),
      field("width", &KrpManifestVariant::width).required(),
      field("height", &KrpManifestVariant::height).required(),
      field("file", &KrpManifestVariant::file).required(),
      field("codec", &KrpManifestVariant::codec),
  };
};

// The writer sets formatVersion to 1 and extraction refuses anything above 1, so a change to these
// keys that existing readers cannot take needs a higher number. entryFile and previewFile hold
// entry names, not paths on the writing machine.
template <>
struct Describe<KrpManifest> {
  static constexpr std::string_view name = "KrpManifest";
  static constexpr auto fields = std::tuple{
      field("formatVersion", &KrpManifest::format_version).required(),
      field("title", &KrpManifest::title).required(),
      field("kind", &KrpManifest::kind).required(),
      field("width", &KrpManifest::width).required(),
      field("height", &KrpManifest::height).required(),
      field("durationMs", &KrpManifest::duration_ms),
      field("codec", &KrpManifest::codec),
      field("fps", &KrpManifest::fps),
      field("tags", &KrpManifest::tags),
      field("entryFile", &KrpManifest::entry_file),
      field("previewFile", &KrpManifest::preview_file),
      field("variants", &KrpManifest::variants),
      field("shader", &KrpManifest::shader),
      field("scene", &KrpManifest::scene),
  };
};

}  // namespace kr::core::json

namespace kr::core {

namespace fs = std::filesystem;

Result<KrpManifest> read_krp_manifest(std::string_view text) { return json::from_json_text<KrpManifest>(text); }
Result<std::string> write_krp_manifest(const KrpManifest& manifest) { return json::to_json_pretty(manifest); }

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// Returns the message as its own string, because libzip's text can live inside the error object
// and callers run zip_error_fini right afterwards.
std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// Discarding drops pending changes and frees the handle, so a return before zip_close leaves a
// file already at the output path as it was. For an archive opened read-only it acts as a plain
// close.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// An existing regular file after following links; unreadable metadata does
// not count.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec) && !ec;
}
bool is_existing_file(const std::optional<fs::path>& path) { return path && is_existing_file(*path); }
bool is_existing_file(const std::optional<std::string>& path) {
  return path && is_existing_file(path_from_utf8(*path));
}

// ----------------------------------------------------------------- writer

// Streams one source file into its entry while the archive is written. The
// file is opened when the entry is added, so a missing or unreadable source
// fails there with its own message; a read failure later is kept here and
// reported after the archive's close fails.
struct SourceFile {
  std::string entry_name;
  std::ifstream in;
  std::string failure;  // "打包文件失败 (...)" once a read failed
  zip_error_t error{};
};

// libzip sends one command per call, with state being the SourceFile given to zip_source_function.
// After a -1 it asks for the cause through ZIP_SOURCE_ERROR, so src->error must be set before
// returning.
zip_int64_t source_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<SourceFile*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // An earlier pass to the end leaves failbit set, and seekg does nothing while it is set, so
      // the flags are cleared before rewinding.
      src->in.clear();
      src->in.seekg(0);
      return 0;
    case ZIP_SOURCE_READ: {
      char buffer[8192];
      zip_uint64_t done = 0;
      auto* out = static_cast<char*>(data);
      // Fills the request in pieces of at most 8192 bytes: a len of 20000 becomes 8192, 8192 and
      // 3616. A short piece means the end of the file; the next call then returns 0, which tells
      // libzip the data is complete.
      while (done < len) {
        const auto want = static_cast<std::streamsize>(std::min<zip_uint64_t>(sizeof buffer, len - done));
        errno = 0;
        src->in.read(buffer, want);
        const std::streamsize got = src->in.gcount();
        if (src->in.bad()) {
          // A stream can fail without setting errno; EIO then keeps the message from describing a
          // success.
          const int code = errno != 0 ? errno : EIO;
          src->failure = "打包文件失败 (" + src->entry_name + "): " + errno_text(code);
          zip_error_set(&src->error, ZIP_ER_READ, code);
          return -1;
        }
        std::copy(buffer, buffer + got, out + done);
        done += static_cast<zip_uint64_t>(got);
        if (got < want) break;
      }
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      // No field is marked valid, so no size is promised up front and libzip counts the bytes as
      // it reads them.
      zip_stat_init(st);
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      // The SourceFile belongs to PackageWriter, so nothing is deleted here. This case must not
      // use src: on an error path the writer is destroyed before the archive handle, whose
      // zip_discard still sends this command.
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The argument list ends with -1. Seek and tell are left out, so libzip treats the source as
      // one that is read forward only.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds entries to an open archive and owns the data behind them. libzip holds raw pointers to that
// data, so the writer has to be alive when zip_close runs. Both vectors store unique_ptr, so
// growing them does not move the objects.
class PackageWriter {
 public:
  explicit PackageWriter(zip_t* zip) : zip_(zip) {}

  Result<void> add_file(const std::string& entry_name, const fs::path& source_path) {
    auto src = std::make_unique<SourceFile>();
    src->entry_name = entry_name;
    zip_error_init(&src->error);
    errno = 0;
    src->in.open(source_path, std::ios::binary);
    if (!src->in.is_open()) {
      return fail("打开源文件失败 (" + utf8_from_path(source_path) + "): " + errno_text(errno != 0 ? errno : ENOENT));
    }
    zip_source_t* source = zip_source_function(zip_, source_callback, src.get());
    if (source == nullptr)
      return fail("写入壁纸包条目失败 (" + entry_name + "): " + zip_error_text(zip_get_error(zip_)));
    if (auto r = add_entry(entry_name, source); !r) {
      return fail("写入壁纸包条目失败 (" + entry_name + "): " + r.error().message);
    }
    sources_.push_back(std::move(src));
    return {};
  }

  Result<void> add_bytes(const std::string& entry_name, std::string bytes) {
    buffers_.push_back(std::make_unique<std::string>(std::move(bytes)));
    // The final 0 tells libzip not to free the buffer. It does not copy the bytes either, so the
    // string must be in buffers_ before its address is taken.
    zip_source_t* source = zip_source_buffer(zip_, buffers_.back()->data(), buffers_.back()->size(), 0);
    if (source == nullptr) return fail(zip_error_text(zip_get_error(zip_)));
    return add_entry(entry_name, source);
  }

  // The read failure of a source, when the archive's close failed for one.
  std::optional<std::string> source_failure() const {
    for (const auto& s : sources_) {
      if (!s->failure.empty()) return s->failure;
    }
    return std::nullopt;
  }

 private:
  Result<void> add_entry(const std::string& entry_name, zip_source_t* source) {
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing, so
    // callers have to keep names distinct.
    const zip_int64_t index = zip_file_add(zip_, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // zip_file_add takes ownership of the source only on success. From then on the archive frees
      // it, so the failure path further down must not.
      zip_source_free(source);
      return fail(zip_error_text(zip_get_error(zip_)));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The upper 16 bits hold the Unix mode: octal 0100644 is 0x81A4, a regular file with
    // rw-r--r--, giving 0x81A40000.
    constexpr zip_uint32_t kRegularFile644 = 0100644u << 16;
    // DOS date 0x0021 is year 0, month 1, day 1, so every entry is stamped 1980-01-01 00:00 and
    // the source files' own times are not carried over.
    if (zip_set_file_compression(zip_, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(zip_, i, 0x0000, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(zip_, i, 0, ZIP_OPSYS_UNIX, kRegularFile644) != 0) {
      return fail(zip_error_text(zip_get_error(zip_)));
    }
    return {};
  }

  zip_t* zip_;
  std::vector<std::unique_ptr<SourceFile>> sources_;
  std::vector<std::unique_ptr<std::string>> buffers_;
};

}  // namespace

// Each source is added before its name goes into the manifest, so the manifest lists only files
// that were accepted as entries. Files that do not exist are left out without an error, while one
// that exists but cannot be opened fails the whole write.
Result<void> write_krp_package(const WallpaperItem& item, const fs::path& out_path) {
  if (out_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(out_path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  int open_error = 0;
  // libzip takes file names as UTF-8 text.
  ZipPtr zip(zip_open(utf8_from_path(out_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("无法创建壁纸包文件: " + text);
  }
  PackageWriter writer(zip.get());
  KrpManifest manifest;
  manifest.format_version = 1;
  manifest.title = item.title;
  manifest.kind = item.kind;
  manifest.width = item.width;
  manifest.height = item.height;
  manifest.duration_ms = item.duration_ms;
  manifest.codec = item.codec;
  manifest.fps = item.fps;
  manifest.tags = item.tags;
  manifest.shader = item.shader;

  // Shader and scene items carry their content in the manifest, so they get no main media entry.
  if (item.kind != WallpaperKind::shader && item.kind != WallpaperKind::scene && is_existing_file(item.path)) {
    const std::string name = "media/" + package_entry_name(item.path, "main.bin");
    if (auto r = writer.add_file(name, item.path); !r) return r;
    manifest.entry_file = name;
  }
  if (is_existing_file(item.thumbnail)) {
    if (auto r = writer.add_file("preview.png", *item.thumbnail); !r) return r;
    manifest.preview_file = "preview.png";
  }
  for (std::size_t i = 0; i < item.variants.size(); ++i) {
    const MediaVariant& v = item.variants[i];
    if (!is_existing_file(v.path)) continue;
    // The index keeps names apart: variants 0 and 2 with the same file name get entries starting
    // with variants/0_ and variants/2_, where equal names would replace each other. Skipped
    // variants leave gaps in the numbering.
    const std::string name = "variants/" + std::to_string(i) + "_" + package_entry_name(v.path, "variant.mp4");
    if (auto r = writer.add_file(name, v.path); !r) return r;
    manifest.variants.push_back(KrpManifestVariant{v.label, v.width, v.height, name, v.codec});
  }
  if (item.scene) {
    // Works on a copy, because the image paths are rewritten to entry names and the caller's item
    // must keep its own.
    SceneConfig scene = *item.scene;
    // A scene image that is not packed would carry this machine's absolute
    // path into the package, which every reader refuses: write null instead.
    if (is_existing_file(scene.background_image)) {
      const fs::path image = path_from_utf8(*scene.background_image);
      const std::string name = "assets/bg_" + package_entry_name(image, "bg.png");
      if (auto r = writer.add_file(name, image); !r) return r;
      scene.background_image = name;
    } else {
      scene.background_image.reset();
    }
    // A layer whose image is not packed stays in the list without an image_path, so the order of
    // the layers is preserved.
    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
      auto& image = scene.layers[i].image_path;
      if (is_existing_file(image)) {
        const fs::path source = path_from_utf8(*image);
        const std::string name = "assets/layer_" + std::to_string(i) + "_" + package_entry_name(source, "layer.png");
        if (auto r = writer.add_file(name, source); !r) return r;
        image = name;
      } else {
        image.reset();
      }
    }
    manifest.scene = std::move(scene);
  }
  auto text = write_krp_manifest(manifest);
  if (!text) return std::unexpected(text.error());
  if (auto r = writer.add_bytes("manifest.json", std::move(*text)); !r) return r;

  // The sources are read, compressed and written here, so read errors surface now, long after
  // add_file returned. On failure the handle stays valid and ZipPtr discards it.
  if (zip_close(zip.get()) != 0) {
    zip_error_t* error = zip_get_error(zip.get());
    // Comes first because it names the entry and the system error, where libzip's own text is
    // general.
    if (auto failure = writer.source_failure()) return fail(*failure);
    const int code = zip_error_code_zip(error);
    // Both codes mean the output file itself could not be put in place, so they share the prefix
    // used when zip_open fails.
    if (code == ZIP_ER_TMPOPEN || code == ZIP_ER_RENAME) return fail("无法创建壁纸包文件: " + zip_error_text(error));
    return fail(zip_error_text(error));
  }
  (void)zip.release();  // zip_close freed it
  return {};
}

// ----------------------------------------------------------------- reader

namespace {

// Reads through the archive it was opened from, which must stay open while the stream is in use. A
// read of 0 bytes marks the end of the entry.
class ZipEntryStream final : public PackageEntryStream {
 public:
  explicit ZipEntryStream(zip_file_t* file) : file_(file) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    const zip_int64_t n = zip_fread(file_.get(), out.data(), out.size());
    if (n < 0) return fail(zip_error_text(zip_file_get_error(file_.get())));
    return static_cast<std::size_t>(n);
  }

 private:
  std::unique_ptr<zip_file_t, ZipFileCloser> file_;
};

class ZipArchive final : public PackageArchive {
 public:
  explicit ZipArchive(zip_t* zip) : zip_(zip) {}
  std::uint64_t entry_count() const override {
    const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  Result<PackageEntryInfo> entry(std::uint64_t index) override {
    zip_stat_t st;
    if (zip_stat_index(zip_.get(), index, 0, &st) != 0) return fail(zip_error_text(zip_get_error(zip_.get())));
    // The valid bits say which fields libzip filled in. Extraction checks both name and size, so
    // an entry lacking either is refused.
    if ((st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return fail("entry " + std::to_string(index) + " has no name or size");
    }
    return PackageEntryInfo{st.name, st.size};
  }
  Result<std::unique_ptr<PackageEntryStream>> open_entry(std::uint64_t index) override {
    zip_stat_t st;
    if (zip_stat_index(zip_.get(), index, 0, &st) != 0) return fail(zip_error_text(zip_get_error(zip_.get())));
    // Only stored and Deflate entries, never encrypted ones.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      zip_error_t e;
      zip_error_init_with_code(&e, ZIP_ER_ENCRNOTSUPP);
      std::string text = zip_error_text(&e);
      zip_error_fini(&e);
      return fail(text);
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      zip_error_t e;
      zip_error_init_with_code(&e, ZIP_ER_COMPNOTSUPP);
      std::string text = zip_error_text(&e);
      zip_error_fini(&e);
      return fail(text);
    }
    zip_file_t* file = zip_fopen_index(zip_.get(), index, 0);
    if (file == nullptr) return fail(zip_error_text(zip_get_error(zip_.get())));
    return std::unique_ptr<PackageEntryStream>(std::make_unique<ZipEntryStream>(file));
  }

 private:
  ZipPtr zip_;
};

// Removes the extraction folder on every failure once it exists.
class ExtractionFolder {
 public:
  explicit ExtractionFolder(fs::path dir) : dir_(std::move(dir)) {}
  ~ExtractionFolder() {
    if (!keep_) {
      // The error is dropped because a destructor cannot return one, and the error_code form keeps
      // remove_all from throwing on file system errors.
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  // A copy would delete the same folder a second time, or delete it after the other object was
  // told to keep it.
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;
  const fs::path& path() const { return dir_; }
  void keep() { keep_ = true; }

 private:
  fs::path dir_;
  bool keep_ = false;
};

bool is_directory_entry(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Copies one entry in blocks of up to 64 KiB, testing the limits on the real bytes before each
// write. budget is shared by all entries of the package and shrinks as they are written. A failure
// can leave a partial file, which the caller's ExtractionFolder removes.
Result<void> extract_entry(PackageArchive& archive, std::uint64_t index, const PackageEntryInfo& declared,
                           const fs::path& target, std::uint64_t& budget) {
  auto stream = archive.open_entry(index);
  if (!stream) return std::unexpected(stream.error());
  std::error_code ec;
  // Folders are created here as files need them, since directory entries are skipped by the
  // caller.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  // A regular file replaces whatever had this name; no link is ever made.
  fs::remove(target, ec);
  errno = 0;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return fail(errno_text(errno != 0 ? errno : EACCES));
  std::vector<std::uint8_t> buffer(65536);
  std::uint64_t written = 0;
  for (;;) {
    auto got = (*stream)->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    written += *got;
    if (written > kPackageMaxFileBytes) return fail("壁纸包内单个文件超过安全大小上限（512 MB）");
    // Tested before the subtraction below, because budget is unsigned and would wrap to a huge
    // allowance.
    if (*got > budget) return fail("壁纸包解压总大小超过安全上限（1 GB），已终止导入");
    // Data past the size the headers gave is never written: headers that
    // lie mean a damaged (or forged) package, not a bigger file.
    if (written > declared.size)
      return fail("壁纸包已损坏：条目 " + declared.name + " 的数据超过其声明的大小，已拒绝导入");
    budget -= *got;
    errno = 0;
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(*got));
    if (!out) return fail(errno_text(errno != 0 ? errno : EIO));
  }
  // Buffered bytes may reach the disk only at close, so a full disk can first show up here.
  out.close();
  if (!out) return fail(errno_text(errno != 0 ? errno : EIO));
  return {};
}

// The manifest as text. Only a file opens as one: a folder of that name (an
// entry "manifest.json/x") is no manifest either.
Result<std::string> read_manifest_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("壁纸包缺少 manifest.json");
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return fail("壁纸包缺少 manifest.json");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  // Sized from file_size; a read that delivers fewer bytes is an error, so a cut-off text does not
  // reach the JSON parser.
  std::string text(static_cast<std::size_t>(size), '\0');
  errno = 0;
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) != size) return fail(errno_text(errno != 0 ? errno : EIO));
  if (!is_valid_utf8(text)) return fail("stream is not valid UTF-8 text");
  return text;
}

}  // namespace

Result<std::unique_ptr<PackageArchive>> open_package_archive(const fs::path& path) {
  {
    // Opening the file once beforehand separates a missing or unreadable file from one that is not
    // a zip, each with its own message. The inner scope closes the probe before libzip opens the
    // path.
    errno = 0;
    std::ifstream probe(path, std::ios::binary);
    if (!probe.is_open()) return fail("无法打开壁纸包: " + errno_text(errno != 0 ? errno : ENOENT));
  }
  int code = 0;
  zip_t* zip = zip_open(utf8_from_path(path).c_str(), ZIP_RDONLY, &code);
  if (zip == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_text(&e);
    zip_error_fini(&e);
    return fail("壁纸包格式无效: " + text);
  }
  return std::unique_ptr<PackageArchive>(std::make_unique<ZipArchive>(zip));
}

Result<WallpaperItem> extract_krp_package(const fs::path& package_path, const fs::path& packages_dir,
                                          const fs::path& thumbs_dir) {
  auto archive = open_package_archive(package_path);
  if (!archive) return std::unexpected(archive.error());
  return extract_krp_package(**archive, packages_dir, thumbs_dir);
}

// Creates the folder, checks the headers, extracts, then builds the item from the manifest. A
// refused name or size fails the whole import; the entry is not just skipped.
Result<WallpaperItem> extract_krp_package(PackageArchive& archive, const fs::path& packages_dir,
                                          const fs::path& thumbs_dir) {
  const std::uint64_t count = archive.entry_count();
  // Comes before the folder is created and before files is sized from count, so an absurd count
  // costs neither disk nor memory.
  if (count > kPackageMaxEntries) {
    return fail("壁纸包包含文件数过多（" + std::to_string(count) + " > 上限 " + std::to_string(kPackageMaxEntries) +
                "），已拒绝导入");
  }
  // One fresh id names the folder, the thumbnail and the item, so importing the same package twice
  // gives two separate items.
  const std::string id = new_uuid_v4();
  {
    std::error_code ec;
    fs::create_directories(packages_dir / path_from_utf8(id), ec);
    if (ec) return fail(ec.message());
  }
  ExtractionFolder folder(packages_dir / path_from_utf8(id));
  const fs::path& root = folder.path();

  // First pass: names and declared sizes only; nothing is decompressed.
  // The entries it checked are the ones the second pass holds to their sizes.
  std::vector<std::optional<PackageEntryInfo>> files(count);
  std::uint64_t declared_total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = archive.entry(i);
    if (!info) return std::unexpected(info.error());
    // The slot in files stays empty, which makes the second pass skip this entry too.
    if (is_directory_entry(info->name)) continue;
    if (auto p = safe_package_path(root, info->name); !p) return std::unexpected(p.error());
    if (info->size > kPackageMaxFileBytes) return fail("壁纸包条目 " + info->name + " 超过单文件大小上限");
    // Each size was capped just above and the total is tested after every addition, so the sum
    // stops soon after passing the limit instead of growing until it wraps.
    declared_total += info->size;
    if (declared_total > kPackageMaxTotalBytes) return fail("壁纸包解压总大小超过安全上限，已拒绝导入");
    files[i] = std::move(*info);
  }
  // Second pass: extraction, with the limits checked on the bytes themselves.
  std::uint64_t budget = kPackageMaxTotalBytes;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!files[i]) continue;
    auto target = safe_package_path(root, files[i]->name);
    if (!target) return std::unexpected(target.error());
    if (auto r = extract_entry(archive, i, *files[i], *target, budget); !r) return std::unexpected(r.error());
  }

  auto text = read_manifest_text(root / "manifest.json");
  if (!text) return std::unexpected(text.error());
  auto manifest = read_krp_manifest(*text);
  if (!manifest) return fail("解析壁纸包清单失败: " + manifest.error().message);
  if (manifest->format_version > 1) return fail("壁纸包版本过高，请更新软件后导入");

  WallpaperItem item;
  item.id = id;
  item.title = manifest->title;
  item.kind = manifest->kind;
  item.width = manifest->width;
  item.height = manifest->height;
  item.duration_ms = manifest->duration_ms;
  item.codec = manifest->codec;
  item.fps = manifest->fps;
  item.tags = manifest->tags;
  // The manifest can name a path that matches no entry, so its names go through safe_package_path
  // as well, even though the entries were already checked.
  if (manifest->entry_file) {
    auto p = safe_package_path(root, *manifest->entry_file);
    if (!p) return std::unexpected(p.error());
    item.path = *p;
  }
  if (manifest->preview_file) {
    auto p = safe_package_path(root, *manifest->preview_file);
    if (!p) return std::unexpected(p.error());
    if (is_existing_file(*p)) {
      std::error_code ec;
      fs::create_directories(thumbs_dir, ec);
      if (ec) return fail(ec.message());
      const fs::path thumb = thumbs_dir / path_from_utf8(id + ".png");
      // A failed copy only leaves the item without a thumbnail. The copy sits outside the package
      // folder, under the item's id.
      if (fs::copy_file(*p, thumb, fs::copy_options::overwrite_existing, ec) && !ec) item.thumbnail = thumb;
    }
  }
  for (const auto& v : manifest->variants) {
    auto p = safe_package_path(root, v.file);
    if (!p) return std::unexpected(p.error());
    MediaVariant variant;
    variant.label = v.label;
    variant.width = v.width;
    variant.height = v.height;
    variant.path = *p;
    variant.codec = v.codec;
    item.variants.push_back(std::move(variant));
  }
  item.shader = manifest->shader;
  // Undoes the writer's rewriting: entry names become full paths under the extraction folder, as
  // UTF-8 text. An image the writer left null stays null.
  if (manifest->scene) {
    SceneConfig scene = *manifest->scene;
    if (scene.background_image) {
      auto p = safe_package_path(root, *scene.background_image);
      if (!p) return std::unexpected(p.error());
      scene.background_image = utf8_from_path(*p);
    }
    for (auto& layer : scene.layers) {
      if (!layer.image_path) continue;
      auto p = safe_package_path(root, *layer.image_path);
      if (!p) return std::unexpected(p.error());
      layer.image_path = utf8_from_path(*p);
    }
    item.scene = std::move(scene);
  }
  item.added_at = format_rfc3339_now();
  // Has to follow the last step that can fail, because after this call the destructor leaves the
  // folder in place.
  folder.keep();
  return item;
}

}  // namespace kr::core
