/*
 * Keeps the table that turns handle numbers into script values, and empties it frame by frame.
 * Opening a scope pushes a frame; adopt() gives a value a fresh number and files it under the
 * innermost frame, and resolve() finds it whichever open frame it came from. Closing a scope pops
 * its frame and erases that frame's numbers. The table has no lock and the frames form a stack, so
 * scopes must nest strictly on one thread.
 */
#include "host/call_scope.h"

#include <unordered_map>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/log.h"

namespace vz::host {
namespace {

struct Frame {
  std::vector<uintptr_t> ids;
  std::vector<ValuePtr> acquired;
};

struct Table {
  std::unordered_map<uintptr_t, ValuePtr> live;
  std::vector<Frame> frames;
  // Handles look like aligned pointers far from zero; a counter never reused.
  uintptr_t next = 0x100000;
};

Table& table() {
  static Table* t = new Table;  // main thread only; outlives other static destructors
  return *t;
}

}  // namespace

bool onMainThread() { return dispatch::isMainThread(); }

CallScope::CallScope() { table().frames.emplace_back(); }

CallScope::~CallScope() {
  Table& t = table();
  Frame frame = std::move(t.frames.back());
  t.frames.pop_back();
  // A value released and then acquired again is listed twice. The flag decides, so it is released
  // and logged at most once here.
  for (const ValuePtr& v : frame.acquired) {
    if (ByteArrayData* b = v->byteArray(); b && b->acquired) {
      b->acquired = false;
      vz::log("[host] a ByteArray was still acquired when the call returned; released");
    } else if (BitmapDataData* bd = v->bitmapData(); bd && bd->acquired) {
      bd->acquired = false;
      vz::log("[host] a BitmapData was still acquired when the call returned; released");
    }
  }
  for (uintptr_t id : frame.ids) t.live.erase(id);
}

FREObject CallScope::handle(const ValuePtr& value) {
  // This scope is the innermost one as long as scopes are used as RAII locals.
  return adopt(value);
}

ValuePtr CallScope::resolve(FREObject object) {
  Table& t = table();
  auto it = t.live.find(reinterpret_cast<uintptr_t>(object));
  return it == t.live.end() ? nullptr : it->second;
}

bool CallScope::open() { return !table().frames.empty(); }

FREObject CallScope::adopt(const ValuePtr& value) {
  Table& t = table();
  if (t.frames.empty() || !value) return nullptr;
  uintptr_t id = t.next;
  // Steps of 16 keep the low four bits zero: 0x100000, 0x100010, 0x100020.
  t.next += 16;
  t.live.emplace(id, value);
  t.frames.back().ids.push_back(id);
  return reinterpret_cast<FREObject>(id);
}

void CallScope::noteAcquired(const ValuePtr& value) {
  Table& t = table();
  if (!t.frames.empty()) t.frames.back().acquired.push_back(value);
}

}  // namespace vz::host
