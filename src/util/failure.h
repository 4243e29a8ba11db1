// Failure: a failure as the user is told of it, the one shape for every
// message of that kind (a desktop service, the bridge's listener, the tray's
// icon). Callers decide on its kind, never on its words. The logger's own
// failures are DeviceError (link/device.h), which also carries advice.
//
// Thread safety: a plain value.
#pragma once

#include <string>

namespace ombrel::util {

// What a caller may act on besides telling the user.
enum class FailureKind {
  Other,
  PortInUse,  // another program holds the port the bridge was to listen on
};

struct Failure {
  std::string Message;  // the whole sentence for the user, as shown
  FailureKind Kind = FailureKind::Other;

  bool operator==(const Failure&) const = default;
};

}  // namespace ombrel::util
