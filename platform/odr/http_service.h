// The Linux on-demand resource service: each tag is a chapter pack (pack.h)
// fetched over HTTP(S) with libcurl on one worker thread of the service's own.
//
// Cache: <cacheDir>/<tag>/ holds a whole pack and is found again at the next
// start without a download (its files are checked against its manifest
// first). A download goes to <cacheDir>/<tag>.partial/ (checked files) and
// <cacheDir>/<tag>.partial/.download/ (files still arriving); a file is moved
// in only when whole and its SHA-256 matches, and the folder becomes <tag>/
// only when every file is in, so a partial or broken pack never looks present.
// An interrupted file resumes with an HTTP range request, within the same
// fetch (a few attempts) and at the next.
//
// Priority: one transfer at a time; the waiting request with the highest
// loading priority goes next, and an urgent request that arrives while a
// non-urgent one transfers takes the connection at once (the other resumes
// later from where it stopped).
//
// Loading: the service makeHttpService gives loads its transfers (libcurl,
// in libvzodr_http.so: http_backend.h) when the first request is begun; where
// that module cannot be loaded, every request ends with Failure::Unavailable.
//
// Disk full: the pack's partial folder is removed (Failure::DiskFull).
//
// Progress: bytes present (already checked, or resumed) and received, over
// the manifests' total. Errors: see Failure in odr.h.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/api.h"
#include "platform/odr/odr.h"

namespace vz::odr {

struct VZ_API HttpConfig {
  std::string baseURL;             // http:// or https:// (certificates verified)
  std::filesystem::path cacheDir;  // empty: defaultCacheDir()
  double connectTimeout = 15;      // seconds
  // The slow floor: a transfer that averages under slowFloorBytesPerSecond
  // for stallTimeout seconds is aborted (Failure::Network), so a server that
  // trickles bytes cannot hold the one connection; the caller retries later.
  double slowFloorBytesPerSecond = 1024;
  double stallTimeout = 30;        // seconds (whole, at least 1)
  int attempts = 3;                // tries of a file that keeps arriving in pieces
};

// $XDG_CACHE_HOME/vuvaziv/chapters (or ~/.cache/vuvaziv/chapters).
VZ_API std::filesystem::path defaultCacheDir();

VZ_API std::shared_ptr<Service> makeHttpService(HttpConfig config);

}  // namespace vz::odr
