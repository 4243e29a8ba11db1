// Where a download's bytes go as they arrive: a sink takes each piece at its
// offset and tells how many bytes it holds, which is where a resumed
// transfer asks the logger to go on. The sink lives across the attempts of
// one download, so a later attempt resumes into the same sink. MemorySink
// keeps the bytes for callers that need them whole; the session folder's
// PartFile (folder.h) writes them to the ".part" file.
//
// Thread safety: one thread at a time per sink (the transfer's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace ombrel::link {

class PieceSink {
 public:
  virtual ~PieceSink() = default;
  // The bytes held so far, from offset 0 on.
  virtual std::int64_t Held() const = 0;
  // Told the file's announced size once it has passed its checks, before
  // the first piece of each attempt.
  virtual void Expect(std::int64_t size) { (void)size; }
  // Stores `bytes` at `offset`, which is at most Held(): an offset below it
  // first drops what was held from there on (a logger that starts again from
  // 0, a file that changed size). A failure ends the transfer with a
  // failure of that file alone.
  [[nodiscard]] virtual std::error_code Write(std::int64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// Keeps the bytes in memory, reserving room for the announced size once.
class MemorySink final : public PieceSink {
 public:
  std::int64_t Held() const override { return static_cast<std::int64_t>(bytes_.size()); }
  void Expect(std::int64_t size) override { bytes_.reserve(static_cast<std::size_t>(size)); }
  [[nodiscard]] std::error_code Write(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    bytes_.resize(static_cast<std::size_t>(offset));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // The bytes held, leaving the sink empty.
  std::vector<std::uint8_t> Take() {
    std::vector<std::uint8_t> taken = std::move(bytes_);
    bytes_.clear();
    return taken;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ombrel::link
