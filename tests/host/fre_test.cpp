// The native-extension C interface over the host's values: result codes,
// conversions, objects and properties, ByteArray and BitmapData access, and
// the lifetime of handles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "host/call_scope.h"
#include "host/context.h"
#include "host/fre.h"
#include "platform/log.h"

namespace vz::test {
namespace {

using namespace vz::host;

// Exercises the FRE C functions against the host's own Value objects. A test opens a CallScope,
// turns a ValuePtr into an FREObject with scope.handle(), makes the C call, then checks the result
// code, the out-parameter and, where it kept the ValuePtr, the Value itself. Handles work only
// while their scope is open, so the lifetime tests close a scope in an inner block and look at
// what is left. Acquire and release must alternate on a ByteArray or BitmapData, and the closing
// scope ends an acquisition that was left open.
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

struct ReadCase {
  const char* name;
  // A function rather than a value: the rows are built when the suite is registered, but the Value
  // is made only when the test body runs.
  std::function<ValuePtr()> make;
  FREResult int32Code;
  int32_t int32Value;
  FREResult uint32Code;
  uint32_t uint32Value;
  FREResult doubleCode;
  double doubleValue;
  FREResult boolCode;
  uint32_t boolValue;
  // There is no expected text beside this code. A failed read must leave length 0 and a null
  // pointer, and the text of successful reads is compared in the FreStrings test.
  FREResult utf8Code;
};

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

// Every read, for every kind: the code, and the value left in the
// out-parameter (the zero of the type on failure, which unchecked reads rely on).
TEST_P(ReadTest, CodeAndValueForEachKind) {
  const ReadCase& c = GetParam();
  CallScope scope;
  FREObject o = scope.handle(c.make());
  // 99 is no row's expected value, so a read that leaves its out-parameter untouched fails the
  // comparison.
  int32_t i = 99;
  EXPECT_EQ(FREGetObjectAsInt32(o, &i), c.int32Code);
  EXPECT_EQ(i, c.int32Value);
  uint32_t u = 99;
  EXPECT_EQ(FREGetObjectAsUint32(o, &u), c.uint32Code);
  EXPECT_EQ(u, c.uint32Value);
  double d = 99;
  EXPECT_EQ(FREGetObjectAsDouble(o, &d), c.doubleCode);
  // NaN never compares equal, not even to itself, so that row needs its own test.
  if (std::isnan(c.doubleValue)) EXPECT_TRUE(std::isnan(d));
  else EXPECT_EQ(d, c.doubleValue);
  uint32_t b = 99;
  EXPECT_EQ(FREGetObjectAsBool(o, &b), c.boolCode);
  EXPECT_EQ(b, c.boolValue);
  uint32_t n = 99;
  const uint8_t* s = u8("x");
  EXPECT_EQ(FREGetObjectAsUTF8(o, &n, &s), c.utf8Code);
  if (c.utf8Code != FRE_OK) {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s, nullptr);
  }
}

constexpr FREResult OK = FRE_OK, TM = FRE_TYPE_MISMATCH;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A row gives the kind, its maker, then code and value for int32, uint32, double and bool, and
// last the UTF-8 code. Integer reads take only whole numbers in range: 2147483648 is one above
// INT32_MAX, so int32 refuses it and uint32 accepts it, while 4294967296 is one above UINT32_MAX
// and only double takes it. Kinds are not converted into each other, so the string "7" is no
// number and true is no 1. The names become test names and so must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadTest,
    ::testing::Values(
        ReadCase{"int", [] { return Value::makeNumber(3); }, OK, 3, OK, 3, OK, 3, TM, 0, TM},
        ReadCase{"negative", [] { return Value::makeNumber(-7); }, OK, -7, TM, 0, OK, -7, TM, 0, TM},
        ReadCase{"intMin", [] { return Value::makeNumber(-2147483648.0); }, OK, INT32_MIN, TM, 0, OK, -2147483648.0,
                 TM, 0, TM},
        ReadCase{"aboveIntMax", [] { return Value::makeNumber(2147483648.0); }, TM, 0, OK, 2147483648u, OK,
                 2147483648.0, TM, 0, TM},
        ReadCase{"aboveUintMax", [] { return Value::makeNumber(4294967296.0); }, TM, 0, TM, 0, OK, 4294967296.0, TM,
                 0, TM},
        ReadCase{"fraction", [] { return Value::makeNumber(1.5); }, TM, 0, TM, 0, OK, 1.5, TM, 0, TM},
        ReadCase{"nan", [] { return Value::makeNumber(kNaN); }, TM, 0, TM, 0, OK, kNaN, TM, 0, TM},
        ReadCase{"true", [] { return Value::makeBoolean(true); }, TM, 0, TM, 0, TM, 0, OK, 1, TM},
        ReadCase{"false", [] { return Value::makeBoolean(false); }, TM, 0, TM, 0, TM, 0, OK, 0, TM},
        ReadCase{"numericString", [] { return Value::makeString("7"); }, TM, 0, TM, 0, TM, 0, TM, 0, OK},
        ReadCase{"null", [] { return Value::makeNull(); }, TM, 0, TM, 0, TM, 0, TM, 0, TM},
        ReadCase{"byteArray", [] { return Value::makeByteArray(4); }, TM, 0, TM, 0, TM, 0, TM, 0, TM},
        ReadCase{"bitmap", [] { return Value::makeBitmapData(2, 2); }, TM, 0, TM, 0, TM, 0, TM, 0, TM},
        ReadCase{"object", [] { return Value::makeObject(); }, TM, 0, TM, 0, TM, 0, TM, 0, TM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreHandles, InvalidStaleAndNullHandlesAnswerInvalidObjectAndReadAsZero) {
  FREObject stale;
  // Watches the value without owning it. Once the block ends, v and the scope are both gone, so
  // any other owner would show up as a pointer that has not expired.
  std::weak_ptr<Value> weak;
  {
    CallScope scope;
    ValuePtr v = Value::makeNumber(5);
    weak = v;
    stale = scope.handle(v);
    int32_t i = 0;
    ASSERT_EQ(FREGetObjectAsInt32(stale, &i), FRE_OK);
    ASSERT_EQ(i, 5);
  }
  EXPECT_TRUE(weak.expired()) << "a value made during a call must be freed when the call returns";
  // A second scope is open here, so the errors below come from the handles and not from the lack
  // of a call. It also shows that a handle from an earlier scope does not come alive again in a
  // later one.
  CallScope scope;
  int dummy = 0;
  // The address of dummy stands for a pointer that is not null but was never handed out by a
  // scope.
  for (FREObject o : {stale, static_cast<FREObject>(nullptr), static_cast<FREObject>(&dummy)}) {
    // Non-zero at the start, so the zero checked afterwards must have been written by the failing
    // call.
    int32_t i = 42;
    EXPECT_EQ(FREGetObjectAsInt32(o, &i), FRE_INVALID_OBJECT);
    EXPECT_EQ(i, 0);
    uint32_t b = 1;
    EXPECT_EQ(FREGetObjectAsBool(o, &b), FRE_INVALID_OBJECT);
    EXPECT_EQ(b, 0u);
    FREByteArray ba;
    EXPECT_EQ(FREAcquireByteArray(o, &ba), FRE_INVALID_OBJECT);
  }
}

TEST(FreHandles, MissingOutPointersAnswerInvalidArgument) {
  CallScope scope;
  FREObject o = scope.handle(Value::makeNumber(1));
  EXPECT_EQ(FREGetObjectAsInt32(o, nullptr), FRE_INVALID_ARGUMENT);
  EXPECT_EQ(FREGetObjectAsDouble(o, nullptr), FRE_INVALID_ARGUMENT);
  uint32_t n;
  // One missing pointer out of the two is enough for a refusal.
  EXPECT_EQ(FREGetObjectAsUTF8(o, &n, nullptr), FRE_INVALID_ARGUMENT);
  EXPECT_EQ(FRENewObjectFromInt32(1, nullptr), FRE_INVALID_ARGUMENT);
  // The handle is a number, not a ByteArray, yet the answer is about the argument: the missing
  // out-pointer is reported ahead of the wrong kind.
  EXPECT_EQ(FREAcquireByteArray(o, nullptr), FRE_INVALID_ARGUMENT);
  EXPECT_EQ(FREGetContextNativeData(nullptr, nullptr), FRE_INVALID_ARGUMENT);
}

TEST(FreHandles, MakingValuesOutsideACallIsIllegalState) {
  // Precondition for the rest: with a scope open, the call below would have somewhere to keep its
  // value and could succeed.
  ASSERT_FALSE(CallScope::open());
  FREObject o = reinterpret_cast<FREObject>(1);
  EXPECT_EQ(FRENewObjectFromInt32(1, &o), FRE_ILLEGAL_STATE);
  EXPECT_EQ(o, nullptr);
}

TEST(FreHandles, ValuesKeptByAnObjectOutliveTheCall) {
  // Made and owned outside the scope, so the object survives it and can be inspected afterwards.
  ValuePtr kept = Value::makeObject();
  {
    CallScope scope;
    FREObject obj = scope.handle(kept);
    FREObject n = nullptr;
    ASSERT_EQ(FRENewObjectFromDouble(0.25, &n), FRE_OK);
    // The handle n dies with the scope, but the property map now shares ownership of the number.
    // The last argument, which would receive a thrown error, may be null.
    ASSERT_EQ(FRESetObjectProperty(obj, u8("alpha"), n, nullptr), FRE_OK);
  }
  // Checked first because operator[] on the next line would insert an empty pointer for a missing
  // name and then dereference it.
  ASSERT_TRUE(kept->object()->properties.count("alpha"));
  EXPECT_EQ(kept->object()->properties["alpha"]->number(), 0.25);
}

// Everything but FREDispatchStatusEventAsync belongs to the main thread.
TEST(FreThreads, CallsOffTheMainThreadAnswerWrongThread) {
  Context context("object");
  // The scope and both handles are valid on the main thread, so FRE_WRONG_THREAD cannot be
  // mistaken for a bad handle or a missing call.
  CallScope scope;
  FREObject num = scope.handle(Value::makeNumber(1));
  FREObject bytes = scope.handle(Value::makeByteArray(2));
  std::vector<std::pair<const char*, std::function<FREResult()>>> calls = {
      {"GetObjectAsInt32", [&] { int32_t v; return FREGetObjectAsInt32(num, &v); }},
      {"GetObjectAsDouble", [&] { double v; return FREGetObjectAsDouble(num, &v); }},
      {"NewObjectFromInt32", [&] { FREObject o; return FRENewObjectFromInt32(1, &o); }},
      {"NewObjectFromUTF8", [&] { FREObject o; return FRENewObjectFromUTF8(1, u8("a"), &o); }},
      {"NewObject", [&] { FREObject o; return FRENewObject(u8("Object"), 0, nullptr, &o, nullptr); }},
      {"SetObjectProperty", [&] { return FRESetObjectProperty(bytes, u8("length"), num, nullptr); }},
      {"AcquireByteArray", [&] { FREByteArray b; return FREAcquireByteArray(bytes, &b); }},
      {"GetContextNativeData", [&] { void* d; return FREGetContextNativeData(context.handle(), &d); }},
      {"SetContextNativeData", [&] { return FRESetContextNativeData(context.handle(), nullptr); }},
  };
  for (auto& entry : calls) {
    FREResult got = FRE_OK;
    // The join comes before got is read, which makes the thread's write visible and keeps the
    // captured locals alive while the thread uses them.
    std::thread([&] { got = entry.second(); }).join();
    EXPECT_EQ(got, FRE_WRONG_THREAD) << entry.first;
  }
  // Starts as the failure code, so FRE_OK can only come from the dispatch itself.
  FREResult dispatched = FRE_WRONG_THREAD;
  std::thread([&] { dispatched = FREDispatchStatusEventAsync(context.handle(), u8("C"), u8("L")); }).join();
  EXPECT_EQ(dispatched, FRE_OK);
  EXPECT_EQ(context.deliverEvents(), 1u);
}

TEST(FreStrings, Utf8RoundTripAndLengthRules) {
  CallScope scope;
  struct Case {
    std::string bytes;
    // The byte count passed to the call, which need not match the size of bytes.
    uint32_t length;
    FREResult code;
    std::string text;
  } cases[] = {
      {"fr-FR", 5, FRE_OK, "fr-FR"},
      {std::string("fr-FR\0", 6), 6, FRE_OK, "fr-FR"},  // a length that counts the terminator
      {"abcdef", 3, FRE_OK, "abc"},
      {"", 0, FRE_OK, ""},
      {"caf\xc3\xa9", 5, FRE_OK, "caf\xc3\xa9"},
      {"caf\xc3", 4, FRE_INVALID_ARGUMENT, ""},   // cut sequence
      {"\xc0\xaf", 2, FRE_INVALID_ARGUMENT, ""},  // overlong
      {"\xed\xa0\x80", 3, FRE_INVALID_ARGUMENT, ""},  // surrogate
  };
  // Length counts bytes, not characters: the accented word has 4 characters and needs 5. A length
  // of 3 cuts "abcdef" to "abc", and 6 for "fr-FR" plus its NUL gives back 5 bytes, because a
  // counted terminator is dropped. That row builds its string with an explicit size, since a plain
  // literal would stop at the NUL.
  for (const Case& c : cases) {
    FREObject o = nullptr;
    ASSERT_EQ(FRENewObjectFromUTF8(c.length, u8(c.bytes.c_str()), &o), c.code) << c.text;
    if (c.code != FRE_OK) continue;
    uint32_t n = 0;
    const uint8_t* s = nullptr;
    ASSERT_EQ(FREGetObjectAsUTF8(o, &n, &s), FRE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s), n), c.text);
    // s[n] lies one past the reported length, so this checks the terminator that is not counted in
    // n.
    EXPECT_EQ(s[n], 0) << "the text is NUL-terminated";
  }
  FREObject o;
  // A null pointer is refused when the length says there are 3 bytes to read.
  EXPECT_EQ(FRENewObjectFromUTF8(3, nullptr, &o), FRE_INVALID_ARGUMENT);
}

TEST(FreObjects, NewObjectAndProperties) {
  CallScope scope;
  // thrown starts as junk, so the null check after the successful call proves that it is cleared
  // when nothing was thrown.
  FREObject obj = nullptr, w = nullptr, got = nullptr, thrown = reinterpret_cast<FREObject>(1);
  ASSERT_EQ(FRENewObject(u8("Object"), 0, nullptr, &obj, &thrown), FRE_OK);
  EXPECT_EQ(thrown, nullptr);
  ASSERT_EQ(FRENewObjectFromInt32(8, &w), FRE_OK);
  ASSERT_EQ(FRESetObjectProperty(obj, u8("width"), w, nullptr), FRE_OK);
  ASSERT_EQ(FREGetObjectProperty(obj, u8("width"), &got, nullptr), FRE_OK);
  int32_t i = 0;
  EXPECT_EQ(FREGetObjectAsInt32(got, &i), FRE_OK);
  EXPECT_EQ(i, 8);

  // got still holds the width handle from above, so the null check shows that a failed lookup
  // clears it.
  EXPECT_EQ(FREGetObjectProperty(obj, u8("height"), &got, nullptr), FRE_NO_SUCH_NAME);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(FRENewObject(u8("flash.display.Sprite"), 0, nullptr, &obj, nullptr), FRE_NO_SUCH_NAME);
  EXPECT_EQ(FRESetObjectProperty(obj, nullptr, w, nullptr), FRE_INVALID_ARGUMENT);
  FREObject str = scope.handle(Value::makeString("s"));
  EXPECT_EQ(FRESetObjectProperty(str, u8("x"), w, nullptr), FRE_TYPE_MISMATCH);
  // Uses a fresh object because obj was passed as the out-parameter of the failed FRENewObject
  // above. A null value handle counts as an invalid object, whereas a null name is an invalid
  // argument.
  EXPECT_EQ(FRESetObjectProperty(scope.handle(Value::makeObject()), u8("x"), nullptr, nullptr), FRE_INVALID_OBJECT);
}

TEST(FreObjects, BitmapDataConstructorAndReadOnlySize) {
  CallScope scope;
  FREObject w = nullptr, h = nullptr, opaque = nullptr, bd = nullptr, thrown = nullptr;
  FRENewObjectFromInt32(3, &w);
  FRENewObjectFromInt32(2, &h);
  FRENewObjectFromBool(0, &opaque);
  // The order is width, height, transparency. The third value is false, which is why hasAlpha must
  // be false below; the fill colour is left out to get the default.
  FREObject args[] = {w, h, opaque};
  ASSERT_EQ(FRENewObject(u8("flash.display.BitmapData"), 3, args, &bd, &thrown), FRE_OK);
  // Turns the handle back into its Value, so the test can look at fields directly instead of
  // through further FRE calls.
  ValuePtr v = CallScope::resolve(bd);
  ASSERT_TRUE(v && v->bitmapData());
  EXPECT_EQ(v->bitmapData()->width, 3u);
  EXPECT_FALSE(v->bitmapData()->hasAlpha);
  EXPECT_EQ(v->bitmapData()->pixels[0], 0xFFFFFFFFu) << "default fill is opaque white";
  // h is a valid number, so the refusal is due to the property and not the value.
  EXPECT_EQ(FRESetObjectProperty(bd, u8("width"), h, nullptr), FRE_READ_ONLY);
  FREObject got = nullptr;
  ASSERT_EQ(FREGetObjectProperty(bd, u8("height"), &got, nullptr), FRE_OK);
  int32_t i = 0;
  FREGetObjectAsInt32(got, &i);
  EXPECT_EQ(i, 2);

  FREObject zero = nullptr;
  FRENewObjectFromInt32(0, &zero);
  // A width of 0 makes the constructor throw. The call reports that as FRE_ACTIONSCRIPT_ERROR and
  // hands the error object over through thrown. The class is also found here by its short name,
  // without the package.
  FREObject bad[] = {zero, h};
  EXPECT_EQ(FRENewObject(u8("BitmapData"), 2, bad, &bd, &thrown), FRE_ACTIONSCRIPT_ERROR);
  ASSERT_NE(thrown, nullptr);
  EXPECT_EQ(CallScope::resolve(thrown)->object()->className, "ArgumentError");
}

TEST(FreByteArray, LengthResizesAndAcquireExposesTheBytes) {
  CallScope scope;
  // Kept beside the handle so that the bytes can be compared without acquiring them.
  ValuePtr value = Value::makeByteArray(std::vector<uint8_t>{1, 2, 3});
  FREObject ba = scope.handle(value);
  FREObject len = nullptr;
  ASSERT_EQ(FRENewObjectFromUint32(6, &len), FRE_OK);
  ASSERT_EQ(FRESetObjectProperty(ba, u8("length"), len, nullptr), FRE_OK);
  EXPECT_EQ(value->byteArray()->bytes, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0})) << "grows with zeros";

  FREByteArray bytes{};
  ASSERT_EQ(FREAcquireByteArray(ba, &bytes), FRE_OK);
  EXPECT_EQ(bytes.length, 6u);
  // Writes through the acquired pointer. The comparison after the release finds the same six
  // letters in the Value, so the pointer leads to its storage and not to a copy.
  std::memcpy(bytes.bytes, "abcdef", 6);
  EXPECT_EQ(FREAcquireByteArray(ba, &bytes), FRE_ILLEGAL_STATE) << "acquire twice";
  // A resize may move the storage and leave the pointer given out by the acquire dangling, so it
  // is refused until the release.
  EXPECT_EQ(FRESetObjectProperty(ba, u8("length"), len, nullptr), FRE_ILLEGAL_STATE) << "resize while acquired";
  ASSERT_EQ(FREReleaseByteArray(ba), FRE_OK);
  EXPECT_EQ(FREReleaseByteArray(ba), FRE_ILLEGAL_STATE) << "release twice";
  EXPECT_EQ(std::string(value->byteArray()->bytes.begin(), value->byteArray()->bytes.end()), "abcdef");

  FREObject two = nullptr, got = nullptr;
  FRENewObjectFromInt32(2, &two);
  // The same kind of resize that was refused above works once the bytes are released.
  ASSERT_EQ(FRESetObjectProperty(ba, u8("length"), two, nullptr), FRE_OK);
  ASSERT_EQ(FREGetObjectProperty(ba, u8("length"), &got, nullptr), FRE_OK);
  uint32_t n = 0;
  FREGetObjectAsUint32(got, &n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(value->byteArray()->bytes, (std::vector<uint8_t>{'a', 'b'})) << "shrinks keeping the start";

  // This acquisition has no matching release; the scope ends it when the test returns.
  ASSERT_EQ(FREAcquireByteArray(scope.handle(Value::makeByteArray()), &bytes), FRE_OK);
  EXPECT_EQ(bytes.length, 0u);
  EXPECT_NE(bytes.bytes, nullptr) << "an empty ByteArray still gives a usable pointer";
}

TEST(FreByteArray, BadLengthsAndWrongKinds) {
  CallScope scope;
  FREObject ba = scope.handle(Value::makeByteArray(1));
  // None of these can serve as a length: one is negative, one has a fraction, and neither a string
  // nor null is converted to a number.
  for (ValuePtr bad : {Value::makeNumber(-1), Value::makeNumber(1.5), Value::makeString("3"), Value::makeNull()})
    EXPECT_EQ(FRESetObjectProperty(ba, u8("length"), scope.handle(bad), nullptr), FRE_TYPE_MISMATCH);
  // 4294967295 is the largest uint32, so it passes as a number and is refused for its size
  // instead.
  EXPECT_EQ(FRESetObjectProperty(ba, u8("length"), scope.handle(Value::makeNumber(4294967295.0)), nullptr),
            FRE_INSUFFICIENT_MEMORY);
  // The value 0 would be acceptable, so the property name alone causes this answer.
  EXPECT_EQ(FRESetObjectProperty(ba, u8("position"), scope.handle(Value::makeNumber(0)), nullptr), FRE_NO_SUCH_NAME);
  FREByteArray b;
  EXPECT_EQ(FREAcquireByteArray(scope.handle(Value::makeBitmapData(1, 1)), &b), FRE_TYPE_MISMATCH);
  EXPECT_EQ(FREReleaseByteArray(scope.handle(Value::makeString("x"))), FRE_TYPE_MISMATCH);
  FREBitmapData2 bd;
  EXPECT_EQ(FREAcquireBitmapData2(ba, &bd), FRE_TYPE_MISMATCH);
}

TEST(FreByteArray, AnAcquisitionLeftOpenIsReleasedWhenTheCallReturns) {
  // Created outside the scope so that its acquired flag can still be read after the scope has
  // closed.
  ValuePtr value = Value::makeByteArray(2);
  // Declared before the block because the message is written while the scope closes; a capture
  // inside the block would be destroyed before that.
  LogCapture log;
  {
    CallScope scope;
    FREByteArray b;
    ASSERT_EQ(FREAcquireByteArray(scope.handle(value), &b), FRE_OK);
  }
  EXPECT_FALSE(value->byteArray()->acquired);
  EXPECT_TRUE(log.containsPrefix("[host] a ByteArray was still acquired"));
}

TEST(FreBitmapData, AcquireDescribesThePixelsWithTheirStride) {
  CallScope scope;
  // Rows are 5 pixels apart but only 3 wide, which leaves two unused pixels at the end of a row
  // and makes any mix-up of width and stride visible.
  ValuePtr value = Value::makeBitmapData(3, 2, true, true, /*stride=*/5);
  FREObject bd = scope.handle(value);
  FREBitmapData2 d{};
  ASSERT_EQ(FREAcquireBitmapData2(bd, &d), FRE_OK);
  EXPECT_EQ(d.width, 3u);
  EXPECT_EQ(d.height, 2u);
  EXPECT_EQ(d.lineStride32, 5u);
  EXPECT_EQ(d.hasAlpha, 1u);
  EXPECT_EQ(d.isPremultiplied, 1u);
  EXPECT_EQ(d.isInvertedY, 0u);
  // The stride counts 32-bit pixels, not bytes: row 1, column 2 is 1 * 5 + 2 = 7, the index
  // checked at the end. Using the width instead would give 5.
  d.bits32[1 * d.lineStride32 + 2] = 0xFF00FF00u;
  EXPECT_EQ(FREAcquireBitmapData2(bd, &d), FRE_ILLEGAL_STATE);
  ASSERT_EQ(FREReleaseBitmapData(bd), FRE_OK);
  EXPECT_EQ(FREReleaseBitmapData(bd), FRE_ILLEGAL_STATE);
  EXPECT_EQ(value->bitmapData()->pixels[7], 0xFF00FF00u) << "row 1, column 2";
}

}  // namespace
}  // namespace vz::test
