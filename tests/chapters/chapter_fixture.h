// Chapter packs for tests: small Bink videos made by our encoder, packed with
// `vuvaziv pack` as a game developer would, in a server folder.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace vz::test {

// Runs a command line through the shell; its exit status.
int run(const std::string& command);
std::string shellQuote(const std::string& text);

// A Bink video of `frames` frames (size WxH) at `path`, made by bink-encode.
bool encodeVideo(const std::filesystem::path& path, int frames = 4, const std::string& size = "32x24");

// For each chapter: <work>/C<N>/ holding the data asset "scene<N>" (a video)
// and, with padBytes > 0, "pad<N>" of that many bytes; packed into
// <server>/C<N>/ with `vuvaziv pack`.
bool makeChapterPacks(const std::filesystem::path& work, const std::filesystem::path& server,
                      const std::vector<int>& chapters, size_t padBytes = 0);

// Polls `done` (after calling `step`, e.g. a host tick) until it holds or
// `seconds` pass; true when it held.
bool waitFor(const std::function<bool()>& done, const std::function<void()>& step = {}, double seconds = 20);

}  // namespace vz::test
