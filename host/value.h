// The host's script values: what the game's scripts hand to the extension and
// get back. Values are shared (std::shared_ptr): a value kept by the scripts
// (a variable, an Object's property) lives as long as someone holds it.
//
// Kinds: null, String (UTF-8), Number (double; an "int" is a Number holding a
// whole value in the signed 32-bit range), Boolean, ByteArray (bytes with a
// settable "length"), BitmapData (width, height, row stride in pixels,
// premultiplied and alpha flags, 32-bit pixel words, rows top-down) and Object
// (named properties). Values are touched on the host's main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/api.h"

namespace vz::host {

enum class Kind { Null, String, Number, Boolean, ByteArray, BitmapData, Object };
VZ_API const char* kindName(Kind kind);

class Value;
using ValuePtr = std::shared_ptr<Value>;

// Largest ByteArray (bytes) and BitmapData side (pixels) the host makes.
inline constexpr size_t kMaxByteArrayLength = size_t{1} << 30;
inline constexpr uint32_t kMaxBitmapSide = 8191;

struct VZ_API ByteArrayData {
  std::vector<uint8_t> bytes;
  bool acquired = false;  // between FREAcquireByteArray and FREReleaseByteArray
};

struct VZ_API BitmapDataData {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // row stride in pixels, >= width
  bool hasAlpha = true;
  bool premultiplied = true;
  std::vector<uint32_t> pixels;  // stride * height words, row 0 first
  bool acquired = false;         // between FREAcquireBitmapData2 and FREReleaseBitmapData
};

struct VZ_API ObjectData {
  std::string className = "Object";
  std::map<std::string, ValuePtr> properties;
};

class VZ_API Value {
 public:
  static ValuePtr makeNull();
  static ValuePtr makeString(std::string text);
  static ValuePtr makeNumber(double number);
  static ValuePtr makeBoolean(bool flag);
  // Throws std::length_error above kMaxByteArrayLength.
  static ValuePtr makeByteArray(size_t length = 0);
  static ValuePtr makeByteArray(std::vector<uint8_t> bytes);
  // Pixels start as `fill`. stride 0 means stride = width. Throws
  // std::invalid_argument for a zero or too large side or a stride below width.
  static ValuePtr makeBitmapData(uint32_t width, uint32_t height, bool hasAlpha = true, bool premultiplied = true,
                                 uint32_t stride = 0, uint32_t fill = 0);
  static ValuePtr makeObject(std::string className = "Object");

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }

  // Typed access; each asserts nothing and answers nullptr / nullopt for another kind.
  const std::string* string() const;
  std::optional<double> number() const;
  std::optional<bool> boolean() const;
  ByteArrayData* byteArray();
  const ByteArrayData* byteArray() const;
  BitmapDataData* bitmapData();
  const BitmapDataData* bitmapData() const;
  ObjectData* object();
  const ObjectData* object() const;

  // A Number holding a whole value in the signed / unsigned 32-bit range.
  std::optional<int32_t> int32() const;
  std::optional<uint32_t> uint32() const;

  // Sets "length": resizes, new bytes are zero. False (nothing changed) when
  // not a ByteArray, while acquired, or above kMaxByteArrayLength.
  bool setByteArrayLength(size_t length);

 private:
  struct Null {};
  using Payload = std::variant<Null, std::string, double, bool, ByteArrayData, BitmapDataData, ObjectData>;
  explicit Value(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

}  // namespace vz::host
