// Fakes for the device link's tests: a byte source that plays a script of
// byte pieces, silences and errors.
//
// Thread safety: used by one test thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "link/frame.h"

namespace ombrel::link::test {

class scriptedSource : public byteSource {
 public:
  struct step {
    std::vector<std::uint8_t> bytes;   // delivered, cut to the receive's size
    std::optional<wireError> error;    // returned instead of bytes
    int silentSlices = 0;              // runs the check this many times first
  };

  void Bytes(std::vector<std::uint8_t> b) { steps.push_back({std::move(b), std::nullopt, 0}); }
  void Error(wireError e) { steps.push_back({{}, std::move(e), 0}); }
  // Silence that runs the check `slices` times and then times out.
  void Silence(int slices) { steps.push_back({{}, errTimedOut(), slices}); }
  // Splits every later Bytes delivery into receives of at most n bytes.
  void MaxPiece(std::size_t n) { maxPiece = n; }

  std::expected<std::size_t, wireError> receive(std::span<std::uint8_t> into, Duration,
                                                const CheckFunc& check) override {
    ++receives;
    if (steps.empty()) return std::unexpected(errClosed());
    step& s = steps.front();
    if (s.error) {
      for (int i = 0; i < s.silentSlices; ++i) {
        ++checks;
        if (check) {
          if (auto e = check()) {
            steps.pop_front();
            return std::unexpected(*e);
          }
        }
      }
      wireError e = *s.error;
      steps.pop_front();
      return std::unexpected(e);
    }
    std::size_t n = std::min({into.size(), s.bytes.size(), maxPiece});
    std::memcpy(into.data(), s.bytes.data(), n);
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (s.bytes.empty()) steps.pop_front();
    return n;
  }

  std::deque<step> steps;
  std::size_t maxPiece = static_cast<std::size_t>(-1);
  int receives = 0;
  int checks = 0;
};

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ombrel::link::test
