#include "link/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace ombrel::link {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kTrailerSize = 8;
// A steady exchange of 64 KiB pieces fits without growing: up to 64 KiB
// consumed, one frame of 64 KiB + 24 bytes, and one receive.
constexpr std::size_t kInitialBuffer = 256 * 1024;

void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t getU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string summary(const std::string& tag, std::size_t n) {
  return util::Sprintf("%s %lld B", tag.c_str(), static_cast<long long>(n));
}

// Fills only the OutOfStep text; a checksum mismatch in nextView fills Tag, Expected and Got
// instead.
wireError outOfStep(std::string what) {
  FrameError f;
  f.OutOfStep = std::move(what);
  return frameError(std::move(f));
}

}  // namespace

std::string Frame::Summary() const { return summary(Tag, Payload.size()); }

std::string frameView::Summary() const { return summary(Tag, Payload.size()); }

Frame frameView::Copy() const { return Frame{Tag, Flag, std::vector<std::uint8_t>(Payload.begin(), Payload.end())}; }

std::uint16_t Checksum(std::span<const std::uint8_t> data) {
  // Every piece of a download passes through here, so the bytes are added
  // eight at a time: each word's bytes go two to each of four 16-bit lanes
  // (at most 510 a word), which take 128 words before one could overflow;
  // then the lanes are added to the sum. A byte at a time costs four times
  // as much where the compiler does not vectorise the loop itself (-O2).
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FF;
  constexpr std::size_t kWordsPerRound = 128;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  std::uint32_t sum = 0;
  while (left >= 8) {
    const std::size_t words = std::min(left / 8, kWordsPerRound);
    std::uint64_t lanes = 0;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t v;
      std::memcpy(&v, p + 8 * w, 8);
      lanes += (v & kEvenBytes) + ((v >> 8) & kEvenBytes);
    }
    p += 8 * words;
    left -= 8 * words;
    sum += static_cast<std::uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                      (lanes >> 48));
  }
  for (; left > 0; --left) sum += *p++;
  return static_cast<std::uint16_t>(sum);
}

std::vector<std::uint8_t> EncodeFrame(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t flag) {
  // The copies of the tag below take four bytes whatever its size, so a shorter one would be read
  // past its end.
  if (tag.size() != 4) {
    std::fputs("frame tags are four ASCII characters\n", stderr);
    std::abort();
  }
  std::vector<std::uint8_t> out(payload.size() + kHeaderSize + kTrailerSize);
  std::uint8_t* p = out.data();
  p[0] = 0x3C;
  p[1] = 0x68;
  std::memcpy(p + 2, tag.data(), 4);
  putU32(p + 6, static_cast<std::uint32_t>(payload.size()));
  p[10] = flag;
  p[11] = 0x3E;
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(p + kHeaderSize, payload.data(), payload.size());
  std::uint8_t* t = p + kHeaderSize + payload.size();
  t[0] = 0x3C;
  std::memcpy(t + 1, tag.data(), 4);
  putU16(t + 5, Checksum(payload));
  t[7] = 0x3E;
  return out;
}

const std::vector<std::uint8_t>& helloMessage() {
  static const std::vector<std::uint8_t> hello = [] {
    const std::uint8_t payload[8] = {0x00, 0x00, 0x00, 0x00, 0x06, 0x08, 0x00, 0x00};
    return EncodeFrame("STCP", payload);
  }();
  return hello;
}

std::vector<std::uint8_t> commandMessage(const readRequest& request) {
  std::uint8_t payload[64] = {};
  putU16(payload + 8, request.opcode());
  putU16(payload + 10, request.path.empty() ? 0x0002 : 0x0004);
  payload[24] = 0x01;
  // The path starts at byte 32 and takes at most 31, so byte 63 stays zero and a zero always
  // follows the path.
  std::size_t n = std::min(request.path.size(), kRequestPathBytes);
  std::memcpy(payload + 32, request.path.data(), n);
  return EncodeFrame("STNC", payload);
}

std::vector<std::uint8_t> ackMessage(std::int64_t offset) {
  std::uint8_t payload[4];
  putU32(payload, static_cast<std::uint32_t>(offset));
  return EncodeFrame("STCP", payload);
}

frameReader::frameReader(byteSource& src, std::function<void()> onBytes) : src_(src), onBytes_(std::move(onBytes)) {}

void frameReader::reserveReceive() {
  if (cap_ - end_ >= kReceiveSize) return;
  // Grow, moving only the unconsumed bytes: the copy is made anyway. The
  // unconsumed part is always below the largest frame, so the buffer never
  // outgrows one frame plus a consumed stretch and a receive.
  std::size_t held = end_ - start_;
  std::size_t need = held + kReceiveSize;
  // The first call gets 256 KiB; later growth doubles the capacity up to kLargest, but never goes
  // below what the held bytes and one receive need.
  std::size_t grown = std::max(need, std::max(kInitialBuffer, cap_ * 2));
  constexpr std::size_t kLargest = kMaxFramePayload + kHeaderSize + kTrailerSize + 2 * kReceiveSize;
  if (grown > kLargest) grown = std::max(need, kLargest);
  auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
  if (held > 0) std::memcpy(fresh.get(), buf_.get() + start_, held);
  buf_ = std::move(fresh);
  cap_ = grown;
  start_ = 0;
  end_ = held;
}

std::optional<wireError> frameReader::fill(std::size_t count, Duration timeout, const CheckFunc& check) {
  // Bytes already buffered count first: when one receive brought several frames, the later ones
  // are served without touching the source.
  while (end_ - start_ < count) {
    if (start_ > kReceiveSize) {
      std::size_t held = end_ - start_;
      // The held bytes may overlap their new place at the front, hence memmove.
      if (held > 0) std::memmove(buf_.get(), buf_.get() + start_, held);
      start_ = 0;
      end_ = held;
    }
    reserveReceive();
    auto got = src_.receive(std::span(buf_.get() + end_, kReceiveSize), timeout, check);
    if (!got) return std::move(got.error());
    // A source that delivers nothing would spin here: it counts as closed.
    if (*got == 0) return errClosed();
    // The count is capped at the room offered, so end_ cannot pass the buffer even if a source
    // reports more.
    end_ += std::min(*got, kReceiveSize);
    if (onBytes_) onBytes_();
  }
  return std::nullopt;
}

std::span<const std::uint8_t> frameReader::take(std::size_t n) {
  n = std::min(n, available());
  std::span<const std::uint8_t> out(buf_.get() + start_, n);
  start_ += n;
  return out;
}

std::expected<frameView, wireError> frameReader::nextView(Duration timeout, const CheckFunc& check) {
  if (auto err = fill(kHeaderSize, timeout, check)) return std::unexpected(std::move(*err));
  // The header is copied: filling for the payload may move the buffer.
  std::array<std::uint8_t, kHeaderSize> header;
  std::ranges::copy(take(kHeaderSize), header.begin());
  if (header[0] != 0x3C || header[1] != 0x68 || header[11] != 0x3E) {
    return std::unexpected(outOfStep("expected a frame header, got " + util::Hex(header, 32)));
  }
  std::string tag(reinterpret_cast<const char*>(header.data() + 2), 4);
  std::uint32_t n = getU32(header.data() + 6);
  if (n > kMaxFramePayload) {
    return std::unexpected(
        outOfStep(util::Sprintf("%s frame claims %lld bytes", tag.c_str(), static_cast<long long>(n))));
  }
  if (auto err = fill(std::size_t{n} + kTrailerSize, timeout, check)) return std::unexpected(std::move(*err));
  std::span<const std::uint8_t> payload = take(n);
  std::span<const std::uint8_t> trailer = take(kTrailerSize);
  if (trailer[0] != 0x3C || trailer[7] != 0x3E || std::memcmp(trailer.data() + 1, header.data() + 2, 4) != 0) {
    return std::unexpected(
        outOfStep(util::Sprintf("%s frame trailer was %s", tag.c_str(), util::Hex(trailer, 32).c_str())));
  }
  std::uint16_t computed = Checksum(payload);
  std::uint16_t carried = static_cast<std::uint16_t>(trailer[5] | trailer[6] << 8);
  if (computed != carried) {
    FrameError f;
    f.Tag = tag;
    f.Expected = computed;
    f.Got = carried;
    return std::unexpected(frameError(std::move(f)));
  }
  return frameView{std::move(tag), header[10], payload};
}

std::expected<Frame, wireError> frameReader::next(Duration timeout, const CheckFunc& check) {
  auto view = nextView(timeout, check);
  if (!view) return std::unexpected(std::move(view.error()));
  return view->Copy();
}

}  // namespace ombrel::link
