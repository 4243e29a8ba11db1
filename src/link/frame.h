// The logger's frame codec: the three messages this helper sends (HELLO, the
// command that asks for a file or the session list, the acknowledgement that
// asks for the next piece) and a strict reader of frames from a byte stream.
//
// Frame on the wire (little-endian, n = payload length, n + 20 bytes):
//   "<" "h" tag[4] n[4] flag[1] ">"  payload[n]  "<" tag[4] checksum[2] ">"
//
// Thread safety: the free functions are pure; a frameReader belongs to one
// device connection and is used by one thread at a time (it has no lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/config.h"
#include "link/wire_error.h"

namespace ombrel::link {

// The largest payload a frame may announce (4 MiB).
inline constexpr std::uint32_t kMaxFramePayload = 4194304;
// Frames are read in receives of at most this many bytes, and consumed bytes
// are dropped from the reader's buffer only once more than this many piled up.
inline constexpr std::size_t kReceiveSize = 65536;

// A received frame, owned by the caller.
struct Frame {
  std::string Tag;
  std::uint8_t Flag = 0;
  std::vector<std::uint8_t> Payload;

  // "STCP 8 B": the tag and the payload length.
  std::string Summary() const;
};

// A received frame whose payload still lies in the reader's buffer: valid only
// until the reader is used again. Lets the transfer copy a piece straight into
// the file.
struct frameView {
  std::string Tag;
  std::uint8_t Flag = 0;
  std::span<const std::uint8_t> Payload;

  std::string Summary() const;
  Frame Copy() const;
};

// The sum of the bytes modulo 65536.
std::uint16_t Checksum(std::span<const std::uint8_t> data);

// The whole frame. The tag must be exactly four bytes: anything else is a
// programming error and stops the program.
std::vector<std::uint8_t> EncodeFrame(std::string_view tag, std::span<const std::uint8_t> payload,
                                      std::uint8_t flag = 0);

// What a command asks for: a logger path ("1:/mem/a_0012.xrz"), or the empty
// path for the session list.
struct readRequest {
  std::string path;

  // 0x0002 for a file, 0x0024 for the session list.
  std::uint16_t opcode() const { return path.empty() ? 0x0024 : 0x0002; }
  // The path, or "session list", for messages.
  std::string label() const { return path.empty() ? std::string("session list") : path; }
};

// The 28-byte HELLO frame, built once.
const std::vector<std::uint8_t>& helloMessage();
// The most bytes of a path the command carries; a longer path is cut.
inline constexpr std::size_t kRequestPathBytes = 31;
// Where the logger keeps its sessions, in front of every session's name.
inline constexpr std::string_view kMemPrefix = "1:/mem/";
// The longest session name the command carries whole (24 characters).
inline constexpr std::size_t kMaxSessionName = kRequestPathBytes - kMemPrefix.size();
// Whether a session's name fits the command whole: a cut name would ask the
// logger for another file, or none.
inline bool NameFitsRequest(std::string_view name) { return name.size() <= kMaxSessionName; }
// The logger's path of a session.
inline std::string SessionPath(std::string_view name) { return std::string(kMemPrefix) + std::string(name); }

// The 84-byte STNC command for the request (the path cut to kRequestPathBytes).
std::vector<std::uint8_t> commandMessage(const readRequest& request);
// The 24-byte STCP acknowledgement asking for the piece at `offset` (its low 32 bits).
std::vector<std::uint8_t> ackMessage(std::int64_t offset);

// Anything that can deliver received bytes: the TCP socket, or a fake.
class byteSource {
 public:
  virtual ~byteSource() = default;
  // Receives 1 to into.size() bytes into `into`, waiting at most `timeout`
  // overall and running `check` (when set) while the line is silent; returns
  // the count, or the error (a time-out, a closed line, or the check's error).
  virtual std::expected<std::size_t, wireError> receive(std::span<std::uint8_t> into, Duration timeout,
                                                        const CheckFunc& check) = 0;
};

// Reads frames from a byteSource. The source must outlive the reader.
class frameReader {
 public:
  explicit frameReader(byteSource& src, std::function<void()> onBytes = {});

  // The next frame, its payload copied out. Errors: the source's, unchanged,
  // or a FrameError (then the stream is out of step for good).
  std::expected<Frame, wireError> next(Duration timeout, const CheckFunc& check);
  // As next, but the payload stays in the buffer until the reader is used again.
  std::expected<frameView, wireError> nextView(Duration timeout, const CheckFunc& check);

  // Receives until at least `count` unconsumed bytes are buffered. `timeout`
  // bounds each receive separately. On error nothing is appended.
  [[nodiscard]] std::optional<wireError> fill(std::size_t count, Duration timeout, const CheckFunc& check);
  std::size_t available() const { return end_ - start_; }
  // The next n bytes (n <= available()), marked consumed; valid until the next fill.
  std::span<const std::uint8_t> take(std::size_t n);

  // Bytes allocated for the buffer (for tests of the memory bound).
  std::size_t capacity() const { return cap_; }

 private:
  // Makes room for one receive of kReceiveSize bytes after end_.
  void reserveReceive();

  byteSource& src_;
  std::function<void()> onBytes_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::size_t start_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last received byte
};

}  // namespace ombrel::link
