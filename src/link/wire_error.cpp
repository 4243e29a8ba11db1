/*
 * Turns a link failure into text: a fixed phrase where the kind says it all, otherwise the frame's
 * own message or the stored detail.
 */
#include "link/wire_error.h"

#include "util/text.h"

namespace ombrel::link {

std::string FrameError::Message() const {
  // A non-empty OutOfStep wins, so Tag and the checksums count only without it; Got 0x1a prints as
  // 001a.
  if (!OutOfStep.empty()) return util::Sprintf("the byte stream is out of step (%s)", OutOfStep.c_str());
  return util::Sprintf("a %s frame failed its checksum (sent %04x, computed %04x)", Tag.c_str(), unsigned{Got},
                       unsigned{Expected});
}

std::string wireError::Message() const {
  switch (kind) {
    case wireKind::TimedOut:
      return "timed out";
    case wireKind::Closed:
      return "the other side closed the connection";
    case wireKind::Connect:
      return "connect failed: " + detail;
    case wireKind::Frame:
      return frame.Message();
    case wireKind::Stopped:
      return "stopped";
    case wireKind::Cancelled:
      return "cancelled";
    case wireKind::SockIO:
    case wireKind::Other:
      break;
  }
  return detail;
}

}  // namespace ombrel::link
