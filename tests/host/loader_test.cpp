// The extension loader against a tiny extension built beside these tests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/call_scope.h"
#include "host/extension.h"
#include "platform/log.h"

namespace vz::test {
namespace {

using namespace vz::host;

// RTLD_NOLOAD yields a handle only when the library is already resident, so reading the journal
// never loads the extension by itself. A successful dlopen still adds a reference, which dlclose
// gives back. The text is copied into a std::string first because the returned pointer belongs to
// the extension's own storage.
std::string journal() {
  void* lib = dlopen(VZ_TEST_EXTENSION, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return "<not loaded>";
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(lib, "vz_test_journal"));
  std::string j = fn ? fn() : "<no journal>";
  dlclose(lib);
  return j;
}

// Joins index and name, as in "0:kind", so a single comparison checks both the contents of a table
// and its order.
std::vector<std::string> names(const Context& c) {
  std::vector<std::string> out;
  for (const NamedFunction& f : c.functions()) out.push_back(std::to_string(f.index) + ":" + f.name);
  return out;
}

// The inner block bounds the extension's lifetime: its destructor must have run before the last
// journal check. That check also needs the library to stay resident afterwards, or journal() would
// return "<not loaded>".
TEST(Loader, ContextTypesGetTheirTablesAndFinalizersRunInOrder) {
  {
    auto ext = Extension::load(VZ_TEST_EXTENSION);
    ASSERT_TRUE(ext);
    EXPECT_EQ(journal(), "init");
    Context* object = ext->createContext("object");
    // An empty type is passed on as it is, which leaves the bare "context:" entry in the journal.
    Context* empty = ext->createContext("");
    // "objectX" begins with "object" yet must get the fallback table, so the type is matched whole
    // and not by prefix.
    Context* other = ext->createContext("objectX");
    ASSERT_EQ(object->functions().size(), 12u);
    EXPECT_EQ(object->functions().front().name, "echo");
    EXPECT_EQ(object->functions().back().name, "clearRed");
    EXPECT_EQ(names(*empty), (std::vector<std::string>{"0:kind", "1:echo"}));
    EXPECT_EQ(names(*other), names(*empty));
    EXPECT_EQ(other->type(), "objectX");

    // The finalizer still reads the context's native data.
    ASSERT_TRUE(object->call("setData", {Value::makeNumber(7)}));
    // setData stored a heap int holding 7, and the "finalize:7" entry can only appear if that data
    // is still reachable while the finalizer runs.
    ext->destroyContext(object);
    EXPECT_EQ(journal(), "init context:object context: context:objectX finalize:7");
  }
  // The two contexts left over never had native data, so each adds a plain "finalize", and "final"
  // must come after both.
  EXPECT_EQ(journal(), "init context:object context: context:objectX finalize:7 finalize finalize final")
      << "the remaining contexts are finalized, then the extension";
}

TEST(Loader, CallsPassValuesAndNativeDataStaysWithItsContext) {
  auto ext = Extension::load(VZ_TEST_EXTENSION);
  ASSERT_TRUE(ext);
  Context* a = ext->createContext("object");
  Context* b = ext->createContext("object");

  ValuePtr bytes = Value::makeByteArray(3);
  auto echoed = a->call("echo", {bytes});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(*echoed, bytes) << "the same ByteArray comes back, not a copy";
  // The outer result says whether the function was found, the inner value what it returned. Here
  // echo runs with no arguments and hands back nullptr, which arrives as a null value, while the
  // unknown name below gives an empty outer result.
  EXPECT_TRUE((*a->call("echo"))->isNull()) << "no object back is null";
  EXPECT_FALSE(a->call("kind")) << "a name the table does not have";

  EXPECT_TRUE((*a->call("getData"))->isNull()) << "no native data before it is set";
  a->call("setData", {Value::makeNumber(11)});
  // Both contexts run the same setData code, so reading 11 and 22 back shows that the data is kept
  // per context and not per extension.
  b->call("setData", {Value::makeNumber(22)});
  EXPECT_EQ((*a->call("getData"))->int32(), 11);
  EXPECT_EQ((*b->call("getData"))->int32(), 22);

  auto size = a->call("makeSize", {Value::makeNumber(8), Value::makeNumber(4)});
  ASSERT_TRUE(size && (*size)->object());
  EXPECT_EQ((*size)->object()->properties.at("width")->int32(), 8);
  EXPECT_EQ((*size)->object()->properties.at("height")->int32(), 4);
}

TEST(Loader, ByteArrayAndBitmapDataAreFilledInPlace) {
  auto ext = Extension::load(VZ_TEST_EXTENSION);
  ASSERT_TRUE(ext);
  Context* c = ext->createContext("object");
  // The array starts with one byte and must end with five, so fill has to resize it before it
  // writes.
  ValuePtr bytes = Value::makeByteArray(1);
  EXPECT_EQ((*c->call("fill", {bytes, Value::makeNumber(5)}))->boolean(), true);
  EXPECT_EQ(bytes->byteArray()->bytes, (std::vector<uint8_t>{0, 1, 2, 3, 4}));

  // With a stride of 3 and a width of 2, paint writes indices 0, 1, 3 and 4 of the six pixels; 2
  // and 5 are padding and keep the fill colour.
  ValuePtr bitmap = Value::makeBitmapData(2, 2, true, true, /*stride=*/3, /*fill=*/0x11111111u);
  EXPECT_EQ((*c->call("paint", {bitmap, Value::makeNumber(0xFF0000FFu)}))->boolean(), true);
  EXPECT_EQ(bitmap->bitmapData()->pixels,
            (std::vector<uint32_t>{0xFF0000FFu, 0xFF0000FFu, 0x11111111u, 0xFF0000FFu, 0xFF0000FFu, 0x11111111u}))
      << "the padding column stays as it was";
}

TEST(Loader, HandlesKeptAcrossCallsAndOpenAcquisitionsAreCaught) {
  auto ext = Extension::load(VZ_TEST_EXTENSION);
  ASSERT_TRUE(ext);
  Context* c = ext->createContext("object");
  LogCapture log;
  // The handle is stored during this call and returned by the next, so it outlives the call it was
  // made for.
  c->call("keepHandle", {Value::makeString("kept")});
  auto back = c->call("returnKept");
  ASSERT_TRUE(back);
  EXPECT_TRUE((*back)->isNull()) << "a handle from an earlier call is no longer valid";
  EXPECT_TRUE(log.contains("[host] \"returnKept\" returned an object that is not valid; taken as null"));

  ValuePtr bytes = Value::makeByteArray(2);
  // The extension returns without releasing the array, so the checks below pass only if the host
  // closes the acquisition when the call ends.
  c->call("keepAcquired", {bytes});
  EXPECT_FALSE(bytes->byteArray()->acquired);
  EXPECT_TRUE(bytes->setByteArrayLength(4)) << "usable again after the call";
}

TEST(Loader, AThreadOfTheExtensionMayDispatchButNotMakeValues) {
  auto ext = Extension::load(VZ_TEST_EXTENSION);
  ASSERT_TRUE(ext);
  Context* c = ext->createContext("object");
  std::vector<std::string> seen;
  c->addListener([&](const StatusEvent& e) { seen.push_back(e.code + ":" + e.level); });
  auto result = c->call("dispatchFromThread", {Value::makeString("img")});
  ASSERT_TRUE(result && (*result)->object());
  EXPECT_EQ((*result)->object()->properties.at("dispatch")->int32(), FRE_OK);
  EXPECT_EQ((*result)->object()->properties.at("make")->int32(), FRE_WRONG_THREAD);
  // The dispatch has already succeeded by now, yet the listener hears nothing until deliverEvents
  // runs: events wait in between.
  EXPECT_TRUE(seen.empty());
  c->deliverEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"THREAD:img"}));
}

TEST(Loader, FailuresNameTheReason) {
  LogCapture log;
  std::string error;
  EXPECT_FALSE(Extension::load("/nonexistent/libNothing.so", {}, &error));
  EXPECT_NE(error.find("libNothing.so"), std::string::npos) << error;
  EXPECT_TRUE(log.containsPrefix("[host] cannot load the extension /nonexistent/libNothing.so"));

  EXPECT_FALSE(Extension::load(VZ_NOT_AN_EXTENSION, {}, &error));
  // Exact equality also shows that a new failure replaces the earlier text in the string instead
  // of adding to it.
  EXPECT_EQ(error, "no symbol VuvaZIVExtensionInitializer");
  // The initializer's name is right and only the finalizer's is missing, so the load must fail on
  // the second symbol too.
  ExtensionNames other{"VuvaZIVExtensionInitializer", "NoSuchFinalizer"};
  EXPECT_FALSE(Extension::load(VZ_TEST_EXTENSION, other, &error));
  EXPECT_EQ(error, "no symbol NoSuchFinalizer");
}

TEST(Loader, EnvironmentOverridesTheBuiltInPath) {
  const char* saved = std::getenv("VZ_EXTENSION");
  // setenv may invalidate the pointer from getenv, so the value is copied now. Afterwards the
  // pointer serves only to tell whether the variable was set at all.
  std::string keep = saved ? saved : "";
  setenv("VZ_EXTENSION", "/tmp/other.so", 1);
  EXPECT_EQ(extensionPath("/built/libVuvaZIV.so"), "/tmp/other.so");
  // A variable that is set but empty counts as absent, so the built-in path is used.
  setenv("VZ_EXTENSION", "", 1);
  EXPECT_EQ(extensionPath("/built/libVuvaZIV.so"), "/built/libVuvaZIV.so");
  if (saved) setenv("VZ_EXTENSION", keep.c_str(), 1);
  else unsetenv("VZ_EXTENSION");
}

}  // namespace
}  // namespace vz::test
