// The logger's frame format as the simulator writes and reads it: a 12-byte
// header "<h" TAG LENGTH FLAG ">", the payload, and an 8-byte trailer "<" TAG
// SUM ">" where SUM is the 16-bit sum of the payload bytes. Written apart from
// the program's own codec on purpose, so that each checks the other.
//
// Thread safety: free functions are pure; a FrameWriter or FrameParser belongs
// to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::sim {

inline constexpr std::size_t kFrameOverhead = 20;  // header 12 + trailer 8

inline void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The sum of the bytes modulo 65536.
std::uint16_t PayloadSum(std::span<const std::uint8_t> bytes);

// One whole frame. `tag` must be four characters.
std::vector<std::uint8_t> EncodeFrame(std::string_view tag, std::span<const std::uint8_t> payload,
                                      std::uint8_t flag = 0);

// Builds frames into one buffer that is kept between frames, so that serving
// a file costs one copy of each piece and one pass to sum it. The returned
// span is valid until the next call.
class FrameWriter {
 public:
  // A frame whose payload is `prefix` followed by `body`; `sumDelta` is added
  // to the checksum written (0 for a correct frame).
  std::span<const std::uint8_t> Build(std::string_view tag, std::uint8_t flag, std::span<const std::uint8_t> prefix,
                                      std::span<const std::uint8_t> body, std::uint16_t sumDelta = 0);

 private:
  std::vector<std::uint8_t> buf_;
};

struct WireFrame {
  std::string tag;
  std::uint8_t flag = 0;
  std::vector<std::uint8_t> payload;
};

// Cuts frames out of a byte stream that arrives in any pieces.
class FrameParser {
 public:
  explicit FrameParser(std::size_t maxPayload) : maxPayload_(maxPayload) {}

  void Append(std::span<const std::uint8_t> bytes);

  // The next whole frame, or nullopt when more bytes are needed. After a
  // failure (Failed() true) the stream is out of step for good.
  std::optional<WireFrame> Next();
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  std::size_t maxPayload_;
  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;
  std::string error_;
};

}  // namespace ombrel::sim
