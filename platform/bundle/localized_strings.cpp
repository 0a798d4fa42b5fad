#include "platform/bundle/localized_strings.h"
#include "platform/bundle/utf8.h"

#include <iconv.h>

#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/defaults/plist_value.h"
#include "platform/device/device.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace vz {
namespace {

// UTF-16 with a byte-order mark to UTF-8; nullopt when it does not convert.
std::optional<std::string> fromUtf16(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16");  // reads and drops the BOM
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, &iconv_close);
  std::string in = bytes, out(bytes.size() * 2 + 16, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

class TextParser {
 public:
  explicit TextParser(const std::string& text) : s_(text) {}

  std::optional<std::map<std::string, std::string>> parse(std::string* error) {
    std::map<std::string, std::string> table;
    while (true) {
      if (!skip(error)) return std::nullopt;
      if (i_ >= s_.size()) return table;
      std::optional<std::string> key = token(error);
      if (!key || !skip(error)) return std::nullopt;
      std::string value = *key;  // "key"; alone means the key is its own text
      if (i_ < s_.size() && s_[i_] == '=') {
        ++i_;
        if (!skip(error)) return std::nullopt;
        std::optional<std::string> v = token(error);
        if (!v || !skip(error)) return std::nullopt;
        value = *v;
      }
      if (i_ >= s_.size() || s_[i_] != ';') return fail(error, "expected ';'");
      ++i_;
      table[*key] = value;
    }
  }

 private:
  std::nullopt_t fail(std::string* error, const std::string& what) {
    if (error) *error = what + " at line " + std::to_string(line());
    return std::nullopt;
  }
  int line() const {
    int n = 1;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k) n += s_[k] == '\n';
    return n;
  }
  // Whitespace and comments; false for an unterminated comment.
  bool skip(std::string* error) {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        size_t end = s_.find("*/", i_ + 2);
        if (end == std::string::npos) return fail(error, "unterminated comment"), false;
        i_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }
  static bool bare(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == ':' || c == '/' ||
           c == '-';
  }
  std::optional<std::string> token(std::string* error) {
    if (i_ >= s_.size()) return fail(error, "unexpected end");
    if (s_[i_] != '"') {
      size_t start = i_;
      while (i_ < s_.size() && bare(s_[i_])) ++i_;
      if (i_ == start) return fail(error, std::string("unexpected '") + s_[i_] + "'");
      return s_.substr(start, i_ - start);
    }
    std::string out;
    for (++i_; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i_ >= s_.size()) break;
      switch (char e = s_[i_]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'U':
        case 'u': {
          unsigned cp = 0;
          int digits = 0;
          while (digits < 4 && i_ + 1 < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
            char h = s_[++i_];
            cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
            ++digits;
          }
          if (digits == 0) return fail(error, "\\U without hex digits");
          // A UTF-16 surrogate pair written as two escapes.
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 6 < s_.size() && s_[i_ + 1] == '\\' &&
              (s_[i_ + 2] == 'U' || s_[i_ + 2] == 'u')) {
            unsigned lo = 0;
            bool hex = true;
            for (int k = 3; k < 7; ++k) {
              char h = s_[i_ + k];
              if (!std::isxdigit(static_cast<unsigned char>(h))) hex = false;
              else lo = lo * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
            }
            if (hex && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i_ += 6;
            }
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {  // octal, up to three digits
            unsigned v = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '7'; ++k)
              v = v * 8 + static_cast<unsigned>(s_[++i_] - '0');
            appendUtf8(out, v);
          } else {
            out += e;  // \" \\ \' and any other character as itself
          }
      }
    }
    return fail(error, "unterminated string");
  }

  const std::string& s_;
  size_t i_ = 0;
};

std::optional<std::string> tableText(const fs::path& folder) {
  return plist::readFileBytes(folder / "Localizable.strings");
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& bytes, std::string* error) {
  if (bytes.rfind("bplist", 0) == 0 || bytes.rfind("<?xml", 0) == 0 || bytes.rfind("<plist", 0) == 0) {
    std::optional<plist::Value> v = plist::parse(bytes);
    if (!v || !v->dictionary()) {
      if (error) *error = "not a property-list dictionary";
      return std::nullopt;
    }
    std::map<std::string, std::string> table;
    for (const auto& [k, value] : *v->dictionary())
      if (const std::string* s = value.string()) table[k] = *s;
    return table;
  }
  std::string text = bytes;
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    std::optional<std::string> utf8 = fromUtf16(text);
    if (!utf8) {
      if (error) *error = "not valid UTF-16";
      return std::nullopt;
    }
    text = *utf8;
  } else if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  }
  return TextParser(text).parse(error);
}

std::string localizedString(const std::string& key, const Bundle& bundle) {
  const fs::path root = bundle.root();
  if (root.empty()) return key;
  std::vector<std::string> names;
  for (const std::string& lang : device::preferredLanguages()) {
    names.push_back(lang);
    if (size_t dash = lang.find('-'); dash != std::string::npos) names.push_back(lang.substr(0, dash));
  }
  names.push_back("Base");
  names.push_back("en");
  for (const std::string& name : names) {
    std::optional<std::string> bytes = tableText(root / (name + ".lproj"));
    if (!bytes) continue;
    std::string error;
    std::optional<std::map<std::string, std::string>> table = parseStringsTable(*bytes, &error);
    if (!table) {
      vz::log("[bundle] cannot read %s.lproj/Localizable.strings: %s", name.c_str(), error.c_str());
      return key;
    }
    auto it = table->find(key);
    return it == table->end() ? key : it->second;
  }
  return key;
}

}  // namespace vz
