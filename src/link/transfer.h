// The file transfer's records: where a running download stands, what one
// transfer saw, and the progress callback. The transfer itself is
// deviceConnection::transfer (link/device.h): a header with the size, then one
// data frame per acknowledgement naming the byte offset wanted next.
//
// Thread safety: plain values; the progress function is called on the
// transfer's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/frame.h"

namespace ombrel::link {

// The largest file size a header may announce (512 MiB); a larger one is a
// corrupt header, refused before anything is reserved.
inline constexpr std::int64_t kMaxFileSize = 536870912;

struct TransferProgress {
  std::string Name;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
};

struct TransferTrace {
  std::vector<std::string> Headers;  // describeHeader of each header frame
  std::int64_t Chunks = 0;           // data frames accepted
  std::int64_t Bytes = 0;            // size of the completed file; set on completion
};

// Called with the bytes held so far and the announced total.
using ProgressFunc = std::function<void(std::int64_t held, std::int64_t total)>;

// "STNC 64 B size@16=1000: 00 00 ..." for a header frame.
std::string describeHeader(const Frame& frame);

// Makes the one reservation of room for the announced size; nullptr means
// std::vector::reserve. Tests give their own, to see what would be reserved
// without reserving it.
using ReserveFunc = void (*)(std::vector<std::uint8_t>& partial, std::size_t size);

}  // namespace ombrel::link
