// A host of the benchmark program's own, started once: the real extension on
// a bundle of the caller's, its object context set up as a game starts a
// scene ("icInitialise", "initBink", one of the bundle's data assets loaded
// and drawn over the whole stage). ok() is false when the host, its GL or the
// extension could not be had; the benchmarks then skip.
#pragma once
#include <memory>
#include <string>

#include "host/host.h"

namespace vz::bench {

struct SceneHost {
  std::unique_ptr<vz::host::Host> host;
  vz::host::Context* ctx = nullptr;
  bool ok() const { return host && host->gl() && ctx; }
};

inline SceneHost startScene(const vz::host::HostOptions& options, const std::string& clip) {
  SceneHost w;
  w.host = vz::host::Host::start(options);
  if (!w.host || !w.host->gl() || !w.host->extension()) return w;
  w.ctx = w.host->extension()->createContext("object");
  using vz::host::Value;
  w.ctx->call("icInitialise");
  w.ctx->call("initBink");
  w.ctx->call("loadVideo", {Value::makeString(clip), Value::makeString("")});
  w.ctx->call("setdraw", {Value::makeNumber(0), Value::makeNumber(0), Value::makeNumber(1), Value::makeNumber(1)});
  return w;
}

}  // namespace vz::bench
