/*
 * Builds and reads the script values, which are tagged variants held through shared pointers. The
 * make functions that take a size check it first and then move a finished payload into a new
 * Value, so a throw leaves nothing half built. The readers ask the variant for one alternative and
 * answer null or nullopt for another kind; the integer readers and the length setter build on
 * them. The pointers they return reach into the Value itself and hold only while it lives.
 */
#include "host/value.h"

#include <cmath>
#include <stdexcept>

namespace vz::host {

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::String: return "String";
    case Kind::Number: return "Number";
    case Kind::Boolean: return "Boolean";
    case Kind::ByteArray: return "ByteArray";
    case Kind::BitmapData: return "BitmapData";
    case Kind::Object: return "Object";
  }
  return "?";
}

ValuePtr Value::makeNull() { return ValuePtr(new Value(Null{})); }
ValuePtr Value::makeString(std::string text) { return ValuePtr(new Value(std::move(text))); }
ValuePtr Value::makeNumber(double number) { return ValuePtr(new Value(number)); }
ValuePtr Value::makeBoolean(bool flag) { return ValuePtr(new Value(flag)); }

ValuePtr Value::makeByteArray(size_t length) {
  if (length > kMaxByteArrayLength) throw std::length_error("ByteArray too long");
  ByteArrayData data;
  data.bytes.assign(length, 0);
  return ValuePtr(new Value(std::move(data)));
}

ValuePtr Value::makeByteArray(std::vector<uint8_t> bytes) {
  if (bytes.size() > kMaxByteArrayLength) throw std::length_error("ByteArray too long");
  ByteArrayData data;
  data.bytes = std::move(bytes);
  return ValuePtr(new Value(std::move(data)));
}

ValuePtr Value::makeBitmapData(uint32_t width, uint32_t height, bool hasAlpha, bool premultiplied, uint32_t stride,
                               uint32_t fill) {
  if (width == 0 || height == 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
    throw std::invalid_argument("BitmapData size out of range");
  if (stride == 0) stride = width;
  // Runs after stride 0 has become width, or 0 would be refused as narrower than a row.
  if (stride < width || stride > 2 * kMaxBitmapSide) throw std::invalid_argument("BitmapData stride out of range");
  BitmapDataData data;
  data.width = width;
  data.height = height;
  data.stride = stride;
  data.hasAlpha = hasAlpha;
  data.premultiplied = premultiplied;
  // Padding words get the fill too: 100 by 50 with stride 128 makes 6400 words, not 5000.
  data.pixels.assign(size_t{stride} * height, fill);
  return ValuePtr(new Value(std::move(data)));
}

ValuePtr Value::makeObject(std::string className) {
  ObjectData data;
  data.className = std::move(className);
  return ValuePtr(new Value(std::move(data)));
}

// The index doubles as the Kind, so Payload's alternatives and Kind's enumerators must keep the
// same order: double is alternative 2 and Kind::Number is 2.
Kind Value::kind() const { return static_cast<Kind>(payload_.index()); }

const std::string* Value::string() const { return std::get_if<std::string>(&payload_); }

std::optional<double> Value::number() const {
  if (auto* d = std::get_if<double>(&payload_)) return *d;
  return std::nullopt;
}

std::optional<bool> Value::boolean() const {
  if (auto* b = std::get_if<bool>(&payload_)) return *b;
  return std::nullopt;
}

ByteArrayData* Value::byteArray() { return std::get_if<ByteArrayData>(&payload_); }
const ByteArrayData* Value::byteArray() const { return std::get_if<ByteArrayData>(&payload_); }
BitmapDataData* Value::bitmapData() { return std::get_if<BitmapDataData>(&payload_); }
const BitmapDataData* Value::bitmapData() const { return std::get_if<BitmapDataData>(&payload_); }
ObjectData* Value::object() { return std::get_if<ObjectData>(&payload_); }
const ObjectData* Value::object() const { return std::get_if<ObjectData>(&payload_); }

std::optional<int32_t> Value::int32() const {
  auto d = number();
  // NaN and the infinities stop here, and so does 3.5, whose trunc is 3.
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
  // Checked before the cast, since converting a double outside the target's range is undefined:
  // 2147483647.0 passes, 2147483648.0 gives nullopt.
  if (*d < -2147483648.0 || *d > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(*d);
}

std::optional<uint32_t> Value::uint32() const {
  auto d = number();
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
  if (*d < 0.0 || *d > 4294967295.0) return std::nullopt;
  return static_cast<uint32_t>(*d);
}

bool Value::setByteArrayLength(size_t length) {
  ByteArrayData* data = byteArray();
  // A resize may move the bytes, so an acquired array keeps its length.
  if (!data || data->acquired || length > kMaxByteArrayLength) return false;
  data->bytes.resize(length, 0);
  return true;
}

}  // namespace vz::host
