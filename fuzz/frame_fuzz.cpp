// Feeds arbitrary bytes to the frame reader: it must never crash, never spin,
// and never hold more than one largest frame (4 MiB) plus its buffer slack.
//
// The first input byte picks the receive sizes (so frames split at every
// possible point); the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/frame.h"

namespace {

using namespace ombrel::link;

class fuzzSource : public byteSource {
 public:
  fuzzSource(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  std::expected<std::size_t, wireError> receive(std::span<std::uint8_t> into, Duration,
                                                const CheckFunc& check) override {
    if (++receives_ > 1'000'000) std::abort();  // the reader must not spin
    if (data_.empty()) {
      // Silence first (the check runs), then a closed line.
      if (check) {
        if (auto e = check()) return std::unexpected(*e);
      }
      return std::unexpected(errClosed());
    }
    std::size_t n = std::min({into.size(), data_.size(), piece_});
    std::copy_n(data_.begin(), n, into.begin());
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
  std::size_t receives_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::size_t pieces[] = {1, 2, 3, 7, 12, 13, 20, 64, 4096, 65536};
  std::size_t piece = pieces[data[0] % (sizeof pieces / sizeof pieces[0])];
  fuzzSource src(std::span(data + 1, size - 1), piece);
  int checks = 0;
  CheckFunc check = [&]() -> std::optional<wireError> {
    ++checks;
    return std::nullopt;
  };
  frameReader reader(src);
  for (int frames = 0; frames < 100000; ++frames) {
    bool ok;
    if (frames % 2) {
      auto f = reader.nextView(std::chrono::milliseconds(1), check);
      ok = f.has_value() && f->Tag.size() == 4 && f->Payload.size() <= kMaxFramePayload;
    } else {
      auto f = reader.next(std::chrono::milliseconds(1), check);
      ok = f.has_value() && f->Tag.size() == 4 && f->Payload.size() <= kMaxFramePayload;
    }
    if (reader.capacity() > kMaxFramePayload + 20 + 2 * kReceiveSize) std::abort();
    if (!ok) break;
  }
  return 0;
}
