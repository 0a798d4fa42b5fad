/*
 * Turns names given by callers into paths checked to lie inside the bundle root or a catalogue
 * folder. The text of a name is checked first, then confined() resolves links on disk and compares
 * the result with its base. Resources go straight to that check, while data assets walk the
 * catalogue folders in order and try a data set before a plain file in each. The root, identifier
 * and extra folders share one mutex; lookups copy what they need under it and touch the disk after
 * releasing it.
 */
#include "platform/bundle/bundle.h"
#include "platform/bundle/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "platform/defaults/plist_value.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace fs = std::filesystem;

namespace vz {
namespace {

// Xcode writes a few hundred bytes; anything far larger is not a data set's description.
constexpr std::uint64_t kMaxContentsJson = 1 << 20;

// A piece of a lookup from the scripts: refused when it could name something
// outside the folder it is joined to.
bool safePiece(const std::string& s) {
  // A std::string may hold a NUL, but the system's path calls stop at the first one and would see
  // a shorter name than the one checked.
  if (s.find('\0') != std::string::npos) return false;
  if (!s.empty() && s.front() == '/') return false;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    // Only a whole component counts: "a/../b" is refused, while "a..b" passes.
    if (s.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Gives one spelling per folder, so "x" and "x/" compare equal when folders are added and removed.
// Links are not resolved here.
fs::path normalAbsolute(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  if (a.has_relative_path() && a.filename().empty()) a = a.parent_path();  // drop a trailing '/'
  return a;
}

// Compares component by component, so /a/bc is not within /a/b as a plain text prefix would have
// it. A path counts as within itself.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// base / rel when it exists and, links followed, stays inside base.
std::optional<fs::path> confined(const fs::path& base, const std::string& rel) {
  if (base.empty() || rel.empty() || !safePiece(rel)) return std::nullopt;
  fs::path candidate = (base / rel).lexically_normal();
  std::error_code ec;
  // canonical() fails for a missing target, so this is the existence test as well as the step that
  // follows links.
  fs::path real = fs::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // The base may itself be reached through a link, so both sides are resolved before they are
  // compared.
  fs::path realBase = fs::canonical(base, ec);
  if (ec || !isWithin(real, realBase)) return std::nullopt;
  if (candidate.has_relative_path() && candidate.filename().empty()) candidate = candidate.parent_path();
  // The path is returned with its links unresolved, so it still begins with base; datasetFile()
  // needs that to take a data set's path relative to its folder.
  return candidate;
}

// The first string value of "key" in a JSON text (Contents.json of a data set).
std::optional<std::string> jsonStringField(const std::string& text, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  // A text scan at any nesting depth, not a parser. A match with no colon after it, such as the
  // key's text used as a value, or with a value that is not a string is passed over and the search
  // goes on.
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    std::size_t i = at + quoted.size();
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    std::string out;
    for (++i; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= text.size()) return std::nullopt;
      switch (text[i]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i + 4 >= text.size()) return std::nullopt;
          unsigned cp = 0;
          if (std::sscanf(text.substr(i + 1, 4).c_str(), "%4x", &cp) != 1) return std::nullopt;
          // Leaves i on the last hex digit; the loop's own ++i then steps past it.
          i += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') {
            unsigned lo = 0;
            if (std::sscanf(text.substr(i + 3, 4).c_str(), "%4x", &lo) == 1 && lo >= 0xDC00 && lo < 0xE000) {
              // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
              // + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            }
          }
          appendUtf8(out, cp);
          break;
        }
        default: out += text[i]; break;  // \" \\ \/
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The data file of a ".dataset" folder.
std::optional<fs::path> datasetFile(const fs::path& folder, const fs::path& dataset) {
  std::error_code ec;
  if (std::optional<std::vector<std::uint8_t>> bytes = readWholeFile(dataset / "Contents.json", kMaxContentsJson, nullptr)) {
    const std::string text(bytes->begin(), bytes->end());
    if (auto name = jsonStringField(text, "filename")) {
      // The name must be a single component, so the description can only point at an entry
      // directly in the data set.
      if (name->find('/') == std::string::npos && *name != "." && *name != "..") {
        if (auto p = confined(folder, (dataset.lexically_relative(folder) / *name).string())) {
          if (fs::is_regular_file(*p, ec)) return p;
        }
      }
    }
  }
  // Reached when the description is missing, too large or names no usable file: a lone regular
  // file then serves as the data.
  std::optional<fs::path> only;
  for (fs::directory_iterator it(dataset, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "Contents.json") continue;
    if (!it->is_regular_file(ec)) continue;
    if (only) return std::nullopt;  // more than one: ambiguous
    only = it->path();
  }
  if (!only) return std::nullopt;
  // The file found by listing may be a link too, so it passes the same check against the catalogue
  // folder.
  return confined(folder, only->lexically_relative(folder).string());
}

std::optional<fs::path> assetIn(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (auto dataset = confined(folder, name + ".dataset"); dataset && fs::is_directory(*dataset, ec)) {
    // A data set without a usable file does not end the lookup; a plain file of the same name is
    // still tried.
    if (auto file = datasetFile(folder, *dataset)) return file;
  }
  if (auto plain = confined(folder, name); plain && fs::is_regular_file(*plain, ec)) return plain;
  return std::nullopt;
}

}  // namespace

std::string fileURLForPath(const fs::path& absolutePath, bool isDirectory) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolutePath.string()) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (isDirectory && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

Bundle::Bundle(fs::path root, std::string identifier) { configure(root, identifier); }

Bundle& Bundle::main() {
  // Never deleted, so references stay valid even while static objects are destroyed at exit.
  static Bundle* b = new Bundle;  // lives to the end of the process
  return *b;
}

void Bundle::configureMain(const fs::path& root, const std::string& identifier) { main().configure(root, identifier); }

void Bundle::configure(const fs::path& root, const std::string& identifier) {
  fs::path r = root.empty() ? fs::path() : normalAbsolute(root);
  std::string id = identifier;
  // An identifier passed in wins, and the plist is then not read at all.
  if (id.empty() && !r.empty()) {
    std::error_code ec;
    fs::path info = r / "Info.plist";
    if (fs::exists(info, ec)) {
      std::optional<plist::Value> v = plist::readFile(info);
      if (!v || !v->dictionary()) {
        vz::log("[bundle] cannot read %s; no identifier", info.c_str());
      } else {
        plist::Value given = (*v)["CFBundleIdentifier"];
        if (const std::string* s = given.string()) id = *s;
      }
    }
  }
  // The plist is read before the lock is taken, so lookups never wait for the disk here, and the
  // three fields change together.
  vz::MutexLock lock(mutex_);
  root_ = std::move(r);
  identifier_ = std::move(id);
  extraAssetDirs_.clear();
}

fs::path Bundle::root() const {
  vz::MutexLock lock(mutex_);
  return root_;
}

std::string Bundle::identifier() const {
  vz::MutexLock lock(mutex_);
  return identifier_;
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& ext,
                                                const std::string& subdirectory) const {
  if (name.empty() || !safePiece(name) || !safePiece(ext) || !safePiece(subdirectory)) return std::nullopt;
  // "json" and ".json" give the same file, and "." alone counts as no extension.
  std::string e = (!ext.empty() && ext.front() == '.') ? ext.substr(1) : ext;
  // A name may hold folders, as in "a/b", but an extension may not add one.
  if (e.find('/') != std::string::npos) return std::nullopt;
  std::string file = e.empty() ? name : name + "." + e;
  std::string rel = subdirectory.empty() ? file : subdirectory + "/" + file;
  // root() returns a copy and releases the lock before the disk is touched. With no root set,
  // confined() refuses the empty base.
  return confined(root(), rel);
}

std::optional<std::string> Bundle::URLForResource(const std::string& name, const std::string& ext,
                                                  const std::string& subdirectory) const {
  auto p = pathForResource(name, ext, subdirectory);
  if (!p) return std::nullopt;
  std::error_code ec;
  return fileURLForPath(*p, fs::is_directory(*p, ec));
}

std::optional<fs::path> Bundle::dataAssetPath(const std::string& name) const {
  if (name.empty() || !safePiece(name)) return std::nullopt;
  // The search runs on a copy of the list, so a folder added or removed meanwhile affects only
  // later lookups.
  std::vector<fs::path> folders;
  {
    vz::MutexLock lock(mutex_);
    if (!root_.empty()) folders.push_back(root_ / "Assets");
    folders.insert(folders.end(), extraAssetDirs_.begin(), extraAssetDirs_.end());
  }
  std::error_code ec;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder, ec)) continue;
    if (auto p = assetIn(folder, name)) return p;
  }
  return std::nullopt;
}

std::shared_ptr<const DataAsset> Bundle::dataAsset(const std::string& name) const {
  auto p = dataAssetPath(name);
  if (!p) return nullptr;
  std::string error;
  std::unique_ptr<MappedFile> file = MappedFile::open(*p, &error);
  // The file can disappear between the lookup and the open, so a path that was found may still end
  // here.
  if (!file) {
    vz::log("[bundle] cannot read data asset %s (%s)", name.c_str(), error.c_str());
    return nullptr;
  }
  return std::make_shared<DataAsset>(name, std::move(file));
}

std::optional<std::uint64_t> Bundle::dataAssetSize(const std::string& name) const {
  auto p = dataAssetPath(name);
  if (!p) return std::nullopt;
  return regularFileSize(*p);
}

void Bundle::addAssetDirectory(const fs::path& folder) {
  fs::path f = normalAbsolute(folder);
  vz::MutexLock lock(mutex_);
  // Adding a folder again keeps its first place in the search order.
  if (std::find(extraAssetDirs_.begin(), extraAssetDirs_.end(), f) == extraAssetDirs_.end()) {
    extraAssetDirs_.push_back(std::move(f));
  }
}

void Bundle::removeAssetDirectory(const fs::path& folder) {
  fs::path f = normalAbsolute(folder);
  vz::MutexLock lock(mutex_);
  // Removing a folder that was not registered does nothing, and the root's own Assets folder is
  // not in this list, so it cannot be removed here.
  std::erase(extraAssetDirs_, f);
}

std::vector<fs::path> Bundle::assetDirectories() const {
  vz::MutexLock lock(mutex_);
  std::vector<fs::path> out;
  // Listed without checking that it exists; dataAssetPath() skips folders that are not there.
  if (!root_.empty()) out.push_back(root_ / "Assets");
  out.insert(out.end(), extraAssetDirs_.begin(), extraAssetDirs_.end());
  return out;
}

}  // namespace vz
