/*
 * Turns tagged payloads into framed bytes and cuts such frames back out of a byte stream. Both
 * builders check the tag, write the header, copy the payload and close with a trailer carrying its
 * sum; one returns a fresh vector, the other a view of a reused buffer. On the reading side, bytes
 * are appended as they arrive and frames are then taken until none is complete. The first
 * malformed frame sets an error that stops all further parsing.
 */
#include "mychron-sim/wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ombrel::sim {
namespace {

// The writers copy exactly four tag bytes, so a shorter tag would be read past its end and a
// longer one silently cut.
void checkTag(std::string_view tag) {
  if (tag.size() != 4) {
    std::fprintf(stderr, "mychron-sim: frame tags are four characters\n");
    std::abort();
  }
}

std::uint8_t* writeHeader(std::uint8_t* p, std::string_view tag, std::uint32_t n, std::uint8_t flag) {
  p[0] = '<';
  p[1] = 'h';
  std::memcpy(p + 2, tag.data(), 4);
  Put32(p + 6, n);
  p[10] = flag;
  p[11] = '>';
  return p + 12;
}

void writeTrailer(std::uint8_t* p, std::string_view tag, std::uint16_t sum) {
  p[0] = '<';
  std::memcpy(p + 1, tag.data(), 4);
  // Low byte first, as Get16 reads it back: a sum of 0x1234 goes out as 34 12.
  p[5] = static_cast<std::uint8_t>(sum);
  p[6] = static_cast<std::uint8_t>(sum >> 8);
  p[7] = '>';
}

std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, i ? " %02x" : "%02x", p[i]);
    out += two;
  }
  return out;
}

}  // namespace

std::uint16_t PayloadSum(std::span<const std::uint8_t> bytes) {
  // A 32-bit accumulator overflows only past 16 MiB of 0xFF; fold in blocks
  // well below that so the loop stays simple enough to vectorise.
  std::uint32_t total = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t block = left < (1u << 20) ? left : (1u << 20);
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < block; ++i) s += p[i];
    // Dropping the high bits after each block leaves the result modulo 65536 unchanged.
    total = (total + s) & 0xFFFFu;
    p += block;
    left -= block;
  }
  return static_cast<std::uint16_t>(total);
}

std::vector<std::uint8_t> EncodeFrame(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t flag) {
  checkTag(tag);
  std::vector<std::uint8_t> out(payload.size() + kFrameOverhead);
  std::uint8_t* p = writeHeader(out.data(), tag, static_cast<std::uint32_t>(payload.size()), flag);
  if (!payload.empty()) std::memcpy(p, payload.data(), payload.size());
  writeTrailer(p + payload.size(), tag, PayloadSum(payload));
  return out;
}

// Neither prefix nor body may point into a frame returned earlier, since the resize can move the
// buffer and memcpy forbids overlap.
std::span<const std::uint8_t> FrameWriter::Build(std::string_view tag, std::uint8_t flag,
                                                 std::span<const std::uint8_t> prefix,
                                                 std::span<const std::uint8_t> body, std::uint16_t sumDelta) {
  checkTag(tag);
  std::size_t n = prefix.size() + body.size();
  // Grown only, so that a buffer of the piece size is zero-filled once.
  if (buf_.size() < n + kFrameOverhead) buf_.resize(n + kFrameOverhead);
  std::uint8_t* p = writeHeader(buf_.data(), tag, static_cast<std::uint32_t>(n), flag);
  if (!prefix.empty()) std::memcpy(p, prefix.data(), prefix.size());
  if (!body.empty()) std::memcpy(p + prefix.size(), body.data(), body.size());
  auto sum = static_cast<std::uint16_t>(PayloadSum({p, n}) + sumDelta);
  writeTrailer(p + n, tag, sum);
  // The length comes from this frame, because the buffer may still hold the tail of a longer one.
  return {buf_.data(), n + kFrameOverhead};
}

void FrameParser::Append(std::span<const std::uint8_t> bytes) {
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<WireFrame> FrameParser::Next() {
  if (Failed()) return std::nullopt;
  std::size_t avail = buf_.size() - start_;
  if (avail < 12) return std::nullopt;
  const std::uint8_t* h = buf_.data() + start_;
  if (h[0] != '<' || h[1] != 'h' || h[11] != '>') {
    error_ = "expected a frame header, got " + hex(h, 12);
    return std::nullopt;
  }
  std::uint32_t n = Get32(h + 6);
  // Checked before waiting for the payload, so a corrupt length fails at once instead of stalling
  // the stream.
  if (n > maxPayload_) {
    error_ = "a frame claims " + std::to_string(n) + " bytes";
    return std::nullopt;
  }
  // Nothing is consumed yet; the next call reads the same header again. With n = 4, 24 bytes must
  // be there.
  if (avail < n + kFrameOverhead) return std::nullopt;
  const std::uint8_t* t = h + 12 + n;
  if (t[0] != '<' || t[7] != '>' || std::memcmp(t + 1, h + 2, 4) != 0) {
    error_ = "a frame trailer was " + hex(t, 8);
    return std::nullopt;
  }
  WireFrame f;
  f.tag.assign(reinterpret_cast<const char*>(h + 2), 4);
  f.flag = h[10];
  f.payload.assign(h + 12, h + 12 + n);
  std::uint16_t sum = Get16(t + 5);
  if (sum != PayloadSum(f.payload)) {
    error_ = "a " + f.tag + " frame failed its checksum";
    return std::nullopt;
  }
  start_ += n + kFrameOverhead;
  return f;
}

}  // namespace ombrel::sim
