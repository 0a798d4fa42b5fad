// Chapter packs for tests: small Bink videos made by our encoder, packed as
// `vuvaziv pack` packs them (odr::writePack, in this process), in a server
// folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace vz::test {

// Runs a command line through the shell; its exit status.
int run(const std::string& command);
std::string shellQuote(const std::string& text);

// The bytes of a Bink video of 4 frames, 32x24, of the encoder's test
// pattern (what `bink-encode --size 32x24 --pattern 4` writes); made once
// per process.
const std::vector<uint8_t>& sceneVideo();

// For each chapter: <work>/C<N>/ holding the data asset "scene<N>" (a video)
// and, with padBytes > 0, "pad<N>" of that many bytes; packed into
// <server>/C<N>/.
bool makeChapterPacks(const std::filesystem::path& work, const std::filesystem::path& server,
                      const std::vector<int>& chapters, size_t padBytes = 0);

}  // namespace vz::test
