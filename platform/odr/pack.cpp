/*
 * Builds chapter packs, parses their manifests and checks packs on disk. writePack lists the
 * source, copies it into a staging folder, hashes the copies, writes the manifest and renames the
 * result into place. readWholePack goes the other way: it parses the manifest, then compares each
 * listed file with its size and checksum. Both directions use validPackName, so the writer refuses
 * a name the parser would reject. Hashing goes through Sha256, whose digest comes from a loadable
 * backend; without one, hashing fails and no file can pass verification.
 */
#include "platform/odr/pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "platform/defaults/plist_value.h"
#include "platform/odr/http_backend.h"

namespace fs = std::filesystem;

namespace vz::odr {
namespace {

// parseManifest enforces both limits, which also keep totalBytes from wrapping: 100000 files of
// 2^40 bytes come to about 1.1e17, far below the 1.8e19 a uint64 holds.
constexpr std::uint64_t kMaxFileSize = 1ull << 40;  // 1 TiB: beyond any chapter
constexpr std::size_t kMaxFiles = 100000;

// Uppercase digits are refused because checksums are later compared as plain strings with the
// lowercase output of Sha256::hex().
bool isHex64(const std::string& s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Whether text is well-formed UTF-8 (no overlongs, surrogates or code points
// past U+10FFFF). The manifest is a property list, whose writer mends any
// other byte to U+FFFD: a name that is not would be listed as another file.
bool wellFormedUtf8(const std::string& text) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = b(i);
    // The lead byte gives the sequence length. Stray continuation bytes (80 to BF), C0, C1 and
    // anything above F4 give 0 and are refused.
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    if (n > 1) {
      // Only the second byte has a narrower range after certain leads: E0 and F0 raise the lower
      // bound to exclude overlong forms, ED and F4 cut the upper one to exclude surrogates and
      // values past U+10FFFF. For example ED A0 80 (U+D800) fails because A0 is above 9F.
      const unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      if (b(i + 1) < lo || b(i + 1) > hi) return false;
      for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::uint64_t Manifest::totalBytes() const {
  std::uint64_t total = 0;
  for (const PackFile& f : files) total += f.size;
  return total;
}

bool validTag(const std::string& tag) {
  // Refusing a leading dot also rules out "." and "..", so a tag joined to a folder stays a direct
  // child of it.
  if (tag.empty() || tag.size() > 64 || tag.front() == '.') return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool validPackName(const std::string& name) {
  if (name.empty() || name.size() > 1024 || name.front() == '/') return false;
  if (!wellFormedUtf8(name)) return false;
  // A std::string can carry a NUL in its middle, but a system call would stop reading the path
  // there and open a different file.
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name == kManifestName) return false;
  // The download folder is reserved only at the top level: ".download/x" is refused, while
  // "a/.download" passes.
  if (name == kDownloadFolderName || name.rfind(std::string(kDownloadFolderName) + "/", 0) == 0) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The empty-part test catches doubled and trailing slashes: "a//b" splits into "a", "" and
    // "b", and "a/" into "a" and "".
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string manifestBytes(const Manifest& m) {
  plist::Array files;
  for (const PackFile& f : m.files) {
    files.push_back(plist::Dictionary{{"name", f.name}, {"size", static_cast<std::int64_t>(f.size)}, {"sha256", f.sha256}});
  }
  return plist::toXml(plist::Dictionary{{"format", 1}, {"tag", m.tag}, {"files", std::move(files)}});
}

// Stops at the first rule broken, so `error` describes one problem and no partly filled manifest
// is returned. Sizes and checksums are only taken as stated here; verifyPackFiles compares them
// with the files.
std::optional<Manifest> parseManifest(const std::string& bytes, const std::string& expectedTag, std::string* error) {
  std::optional<plist::Value> v = plist::parse(bytes);
  if (!v || !v->dictionary()) return setError(error, "the manifest is not a property-list dictionary"), std::nullopt;
  const plist::Value format = (*v)["format"];
  if (!format.integer() || *format.integer() != 1) return setError(error, "the manifest's format is not 1"), std::nullopt;
  const plist::Value tag = (*v)["tag"];
  if (!tag.string() || *tag.string() != expectedTag) {
    return setError(error, "the manifest is not the one of " + expectedTag), std::nullopt;
  }
  const plist::Value files = (*v)["files"];
  if (!files.array() || files.array()->size() > kMaxFiles) return setError(error, "the manifest has no file list"), std::nullopt;
  Manifest m;
  m.tag = expectedTag;
  std::set<std::string> names;
  for (const plist::Value& entry : *files.array()) {
    const plist::Value name = entry["name"], size = entry["size"], sum = entry["sha256"];
    if (!name.string() || !validPackName(*name.string())) {
      return setError(error, "the manifest names a file that cannot be placed in its pack: " +
                                 (name.string() ? "\"" + *name.string() + "\"" : std::string("(no name)"))),
             std::nullopt;
    }
    // Zero is accepted, since an empty file may be part of a pack, and so is a size of exactly
    // kMaxFileSize.
    if (!size.integer() || *size.integer() < 0 || static_cast<std::uint64_t>(*size.integer()) > kMaxFileSize) {
      return setError(error, "the manifest gives no usable size for " + *name.string()), std::nullopt;
    }
    if (!sum.string() || !isHex64(*sum.string())) {
      return setError(error, "the manifest gives no SHA-256 for " + *name.string()), std::nullopt;
    }
    if (!names.insert(*name.string()).second) return setError(error, "the manifest lists " + *name.string() + " twice"), std::nullopt;
    m.files.push_back({*name.string(), static_cast<std::uint64_t>(*size.integer()), *sum.string()});
  }
  // A name that is also another's folder ("a" and "a/b") cannot be laid out.
  for (const std::string& n : names) {
    // Looks up each leading folder of the name: for "a/b/c" first "a", then "a/b". This runs once
    // `names` is complete, so the order of entries in the manifest does not matter.
    for (std::size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1)) {
      if (names.count(n.substr(0, slash))) return setError(error, "the manifest uses " + n.substr(0, slash) + " as both a file and a folder"), std::nullopt;
    }
  }
  return m;
}

// The digest comes from libvzodr_http.so (http_backend.h), loaded by the first one made.
Sha256::Sha256() {
  if (HttpBackend* backend = httpBackend()) digest_ = backend->makeSha256();
}
// Defined here because the header only forward-declares Digest, and unique_ptr needs the complete
// type to delete it.
Sha256::~Sha256() = default;
void Sha256::reset() {
  if (digest_) digest_->reset();
}
void Sha256::update(const void* data, std::size_t size) {
  if (digest_ && size) digest_->update(data, size);
}
// The empty string returned without a digest can never equal a checksum parseManifest accepted, as
// those have 64 digits.
std::string Sha256::hex() { return digest_ ? digest_->hex() : std::string(); }

// Adds to whatever `hash` already holds and does not finish it; the caller takes hex(), which also
// starts it over. After a failed read the bytes fed so far stay in it, so reset it before using it
// again.
std::optional<std::uint64_t> hashFile(const fs::path& path, Sha256& hash, std::optional<std::uint64_t> limit) {
  if (!hash.valid()) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  // With a limit of 2.5 MiB the reads are 1, 1 and 0.5 MiB. A limit of 0 reads nothing and returns
  // 0. A file shorter than the limit gives a smaller count, not a failure, so callers who need the
  // full length must compare.
  while (!limit || total < *limit) {
    std::size_t want = buffer.size();
    if (limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *limit - total));
    std::size_t got = std::fread(buffer.data(), 1, want, f.get());
    hash.update(buffer.data(), got);
    total += got;
    if (got < want) break;
  }
  // A short read ends the loop both at end of file and on an error; only ferror tells them apart.
  if (std::ferror(f.get())) return std::nullopt;
  return total;
}

bool verifyPackFiles(const fs::path& folder, const Manifest& m, std::string* error) {
  Sha256 hash;
  for (const PackFile& f : m.files) {
    fs::path p = folder / f.name;
    std::error_code ec;
    // The link test comes first because is_regular_file and file_size follow links. The size is
    // compared before hashing, so a truncated file is refused without being read. Files in the
    // folder that the manifest does not list are ignored.
    if (fs::is_symlink(p, ec) || !fs::is_regular_file(p, ec) || fs::file_size(p, ec) != f.size) {
      return setError(error, "the file " + f.name + " is missing or has the wrong size"), false;
    }
    if (!hashFile(p, hash) || hash.hex() != f.sha256) return setError(error, "the file " + f.name + " does not match its checksum"), false;
  }
  return true;
}

std::optional<Manifest> readWholePack(const fs::path& folder, const std::string& tag, std::string* error) {
  std::optional<std::string> bytes = plist::readFileBytes(folder / kManifestName);
  if (!bytes) return setError(error, "no manifest in " + folder.string()), std::nullopt;
  std::optional<Manifest> m = parseManifest(*bytes, tag, error);
  if (!m || !verifyPackFiles(folder, *m, error)) return std::nullopt;
  return m;
}

namespace {

constexpr fs::perms kPackFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read;
constexpr fs::perms kPackFolderMode = kPackFileMode | fs::perms::owner_exec | fs::perms::group_exec |
                                      fs::perms::others_exec;

// Whether `path` lies in `root` (both canonical).
bool inside(const fs::path& root, const fs::path& path) {
  // Compares whole path components, not characters, so /a/bc is not taken to lie in /a/b. The root
  // itself counts as inside.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The files of a pack, each made readable by everyone, and the folders that hold them.
bool setPackModes(const fs::path& folder, std::error_code& ec) {
  // Modes are set explicitly because copy_file carries over the source's permissions and new
  // folders follow the umask. Each folder gets its mode before the iterator descends into it.
  fs::permissions(folder, kPackFolderMode, ec);
  if (ec) return false;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::permissions(it->path(), it->is_directory(ec) ? kPackFolderMode : kPackFileMode, ec);
    if (ec) return false;
  }
  return !ec;
}

}  // namespace

std::optional<Manifest> writePack(const fs::path& source, const std::string& tag, const fs::path& outDir,
                                  std::string* error) {
  if (!validTag(tag)) return setError(error, "the tag " + tag + " cannot name a pack (letters, digits, . _ -)"), std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return setError(error, source.string() + " is not a folder"), std::nullopt;
  // Link targets are compared in canonical form, so the root must be canonical too, or a source
  // reached through a link would seem not to contain its own files.
  const fs::path root = fs::canonical(source, ec);
  if (ec) return setError(error, "cannot resolve " + source.string() + ": " + ec.message()), std::nullopt;
  Manifest m;
  m.tag = tag;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().lexically_relative(source).generic_string();
    if (it->is_symlink(ec)) {
      std::error_code linkEc;
      const fs::path target = fs::canonical(it->path(), linkEc);
      if (linkEc || !inside(root, target)) {
        return setError(error, "the link " + name + " leads outside " + source.string() + " or to nothing"),
               std::nullopt;
      }
    }
    // is_regular_file follows links, so a link to a file is kept here, while folders, links to
    // folders and special files are skipped.
    if (!it->is_regular_file(ec)) continue;
    if (!validPackName(name)) {
      const bool reserved = name == kManifestName || name == kDownloadFolderName ||
                            name.rfind(std::string(kDownloadFolderName) + "/", 0) == 0;
      return setError(error, reserved ? "the name " + name + " is reserved for the pack's manifest and downloads"
                                      : "the file " + name + " cannot be named in a pack"),
             std::nullopt;
    }
    m.files.push_back({name, 0, {}});
  }
  if (ec) return setError(error, "cannot list " + source.string() + ": " + ec.message()), std::nullopt;
  // Directory order is unspecified; sorting gives the same set of files the same manifest order
  // each time.
  std::sort(m.files.begin(), m.files.end(), [](const PackFile& a, const PackFile& b) { return a.name < b.name; });

  fs::create_directories(outDir, ec);
  if (ec) return setError(error, "cannot write in " + outDir.string() + ": " + ec.message()), std::nullopt;
  // Errors name the pack's own folder: the staging one beside it is ours alone.
  const fs::path final = outDir / tag, staging = outDir / (tag + ".new"), old = outDir / (tag + ".old");
  // Clears what an interrupted run may have left, so that no stale file ends up in the new pack.
  fs::remove_all(staging, ec);
  Sha256 hash;
  if (!hash.valid()) return setError(error, "no SHA-256: libvzodr_http.so cannot be loaded"), std::nullopt;
  for (PackFile& f : m.files) {
    fs::path to = staging / f.name;
    fs::create_directories(to.parent_path(), ec);
    if (ec || !fs::copy_file(source / f.name, to, fs::copy_options::overwrite_existing, ec)) {
      // The message is saved before the cleanup, which overwrites ec.
      const std::string why = ec ? ec.message() : "not copied";
      fs::remove_all(staging, ec);
      return setError(error, "cannot copy " + f.name + " into " + final.string() + ": " + why), std::nullopt;
    }
    // Size and checksum are taken from the copy, so the manifest describes the bytes in the pack
    // even if the source changes meanwhile.
    std::optional<std::uint64_t> size = hashFile(to, hash);
    if (!size) {
      fs::remove_all(staging, ec);
      return setError(error, "cannot read back " + f.name + " in " + final.string()), std::nullopt;
    }
    f.size = *size;
    f.sha256 = hash.hex();
  }
  // With no files to pack the loop created no folder, and the manifest still needs one.
  fs::create_directories(staging, ec);
  if (!plist::writeFileAtomically(staging / kManifestName, manifestBytes(m))) {
    fs::remove_all(staging, ec);
    return setError(error, "cannot write the manifest of " + final.string()), std::nullopt;
  }
  if (!setPackModes(staging, ec)) {
    const std::string why = ec.message();
    fs::remove_all(staging, ec);
    return setError(error, "cannot make " + final.string() + " readable: " + why), std::nullopt;
  }
  // A rename cannot replace a non-empty folder, so a leftover .old is deleted and the current pack
  // moved there first. It is deleted only after the new one has taken its place.
  fs::remove_all(old, ec);
  if (fs::exists(final, ec)) fs::rename(final, old, ec);
  fs::rename(staging, final, ec);
  if (ec) return setError(error, "cannot move the pack to " + final.string() + ": " + ec.message()), std::nullopt;
  fs::remove_all(old, ec);
  return m;
}

// The tag goes in unescaped, so it must satisfy validTag. In the name "a b/100%.png" the slash
// stays and the rest is escaped by byte, giving "a%20b/100%25.png": the space, 0x20, becomes
// hex[2] and hex[0].
std::string packURL(const std::string& baseURL, const std::string& tag, const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = baseURL;
  if (out.empty() || out.back() != '/') out += '/';
  out += tag;
  out += '/';
  for (unsigned char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace vz::odr
