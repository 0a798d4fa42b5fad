// The error a device service hands to a handler or completion (NSError): a
// code of the service's own domain (each service's header lists its codes),
// the localised description and what the player can do about it (empty when
// there is nothing to suggest). A plain value: copied freely across threads.
#pragma once
#include <string>

namespace vz {

struct Error {
  long code = 0;
  std::string description;
  std::string recoverySuggestion;
};

}  // namespace vz
