// What the simulated logger holds: session files and the CSV list of them.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mychron-sim/simulator.h"
#include "mychron-sim/wire.h"

namespace ombrel::sim {
namespace {

// splitmix64: small, fast and the same on every platform (the standard
// distributions are not).
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

void put16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A tagged block "<h" TAG LENGTH 0 ">" body, the logger's own file framing.
void putBlock(std::vector<std::uint8_t>& out, std::string_view tag, std::span<const std::uint8_t> body) {
  std::uint8_t head[12] = {'<', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0, '>'};
  std::memcpy(head + 2, tag.data(), 4);
  Put32(head + 6, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), head, head + 12);
  out.insert(out.end(), body.begin(), body.end());
  std::uint16_t sum = PayloadSum(body);
  std::uint8_t tail[8] = {'<', 0, 0, 0, 0, static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8), '>'};
  std::memcpy(tail + 1, tag.data(), 4);
  out.insert(out.end(), tail, tail + 8);
}

// The logger's inner data: a configuration block, then sample blocks of four
// channels that wander like a kart's (engine speed, speed, water temperature,
// lateral acceleration) with a lap marker now and then.
std::vector<std::uint8_t> inflatedSession(std::string_view name, std::size_t size, std::uint32_t seed) {
  Rng rng{fnv1a(name) ^ (std::uint64_t{seed} * 0x2545F4914F6CDD1Dull)};
  std::vector<std::uint8_t> out;
  out.reserve(size + 4096);

  std::string cnf = "device=MyChron 5S\nsession=" + std::string(name) + "\nseed=" + std::to_string(seed) +
                    "\nchannels=RPM,SPEED,WATER_TEMP,LAT_ACC\nrate=20Hz\n";
  putBlock(out, "CNF ", {reinterpret_cast<const std::uint8_t*>(cnf.data()), cnf.size()});

  int rpm = 9000 + rng.below(2000), speed = 600 + rng.below(300), water = 500 + rng.below(100), lat = 0;
  int lap = 1;
  std::vector<std::uint8_t> block;
  while (out.size() < size) {
    block.clear();
    for (int i = 0; i < 128; ++i) {
      rpm += rng.below(201) - 100;
      rpm = rpm < 4000 ? 4000 : rpm > 15000 ? 15000 : rpm;
      speed += rng.below(21) - 10;
      speed = speed < 100 ? 100 : speed > 1400 ? 1400 : speed;
      if (rng.below(64) == 0) water += rng.below(3) - 1;
      lat += rng.below(41) - 20;
      lat = lat < -2000 ? -2000 : lat > 2000 ? 2000 : lat;
      put16(block, rpm);
      put16(block, speed);
      put16(block, water);
      put16(block, lat);
    }
    putBlock(out, "SMP ", block);
    if (rng.below(24) == 0) {
      char text[48];
      int n = std::snprintf(text, sizeof text, "lap=%d time=%d.%03d", lap++, 40 + rng.below(20), rng.below(1000));
      putBlock(out, "LAP ", {reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(n)});
    }
  }
  out.resize(size);
  return out;
}

// A list field: quoted when it holds a comma; the list cannot carry quotes.
std::string field(std::string_view value) {
  std::string v;
  for (char c : value) {
    if (c != '"' && c != '\r' && c != '\n') v += c;
  }
  if (v.find(',') != std::string::npos) return "\"" + v + "\"";
  return v;
}

}  // namespace

std::vector<std::uint8_t> MakeSessionFile(std::string_view name, std::size_t inflatedSize, std::uint32_t seed) {
  std::vector<std::uint8_t> raw = inflatedSession(name, inflatedSize, seed);
  uLongf bound = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(bound);
  if (compress(out.data(), &bound, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return {};
  out.resize(bound);
  return out;
}

std::string MakeSessionList(const std::vector<SessionFile>& sessions, bool header) {
  // The columns of the 5S order; a header row names them.
  std::string out;
  if (header) out += "name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,campionato,venue_type,mode,trk\r\n";
  for (const SessionFile& s : sessions) {
    out += field(s.name);
    out += ',';
    if (s.listSize) out += std::to_string(s.listedSize.value_or(s.data.size()));
    out += ',' + field(s.date) + ',' + field(s.hour) + ',' + field(s.laps) + ',' + field(s.bestLapNumber) + ',' +
           field(s.bestLap) + ',' + field(s.driver) + ',' + field(s.track) + ",,,,,\r\n";
  }
  return out;
}

}  // namespace ombrel::sim
