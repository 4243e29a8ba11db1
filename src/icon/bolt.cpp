#include "icon/bolt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "icon/argb.h"
#include "icon/ico.h"

namespace ombrel::icon {
namespace {

struct point {
  double x;
  double y;
};

// A colour with channels from 0 to 1, straight alpha.
struct color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
};

constexpr color rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

constexpr color kStopA = rgb(0xC7, 0xB6, 0xFF);  // pale lilac, top left
constexpr color kStopB = rgb(0x8B, 0x5C, 0xF6);  // violet; also the outline bolt
constexpr color kStopC = rgb(0x5F, 0x3D, 0xB5);  // deep violet, bottom right
constexpr color kGreenDot = rgb(0x22, 0xC5, 0x5E);
constexpr color kRedDot = rgb(0xEF, 0x44, 0x44);
constexpr double kStopBAt = 0.55;

// The bolt's 44 design units of height fill 0.92 of the icon, in a box
// centred in it.
constexpr double kScale = 0.92 / 44;
constexpr double kBoxW = 32 * kScale;
constexpr double kBoxH = 0.92;
constexpr double kBoxL = (1 - kBoxW) / 2;
constexpr double kBoxT = (1 - 0.92) / 2;

constexpr point kDotCentre{0.78, 0.8};
constexpr double kDotRadius = 0.2;
constexpr double kClearRadius = 0.27;

constexpr point mapped(double x, double y) { return {kBoxL + (x - 8) * kScale, kBoxT + (y - 2) * kScale}; }

// The bolt polygon in icon coordinates (0 to 1, y downward); closed.
constexpr std::array<point, 6> kBolt{
    mapped(29.5, 2), mapped(8, 27.5), mapped(21.5, 27.5), mapped(17.5, 46), mapped(40, 18.5), mapped(26.5, 18.5),
};

// Even-odd crossing rule.
bool inside(point p) {
  bool in = false;
  for (std::size_t i = 0, j = kBolt.size() - 1; i < kBolt.size(); j = i++) {
    const point a = kBolt[i];
    const point b = kBolt[j];
    if ((p.y < a.y) != (p.y < b.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Written out rather than std::hypot, whose last bit differs between
// C libraries.
double length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

double distanceToEdges(point p) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0, j = kBolt.size() - 1; i < kBolt.size(); j = i++) {
    const point a = kBolt[i];
    const point b = kBolt[j];
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double t = std::clamp(((p.y - b.y) * dy + (p.x - b.x) * dx) / (dy * dy + dx * dx), 0.0, 1.0);
    best = std::min(best, length(p.x - (b.x + dx * t), p.y - (b.y + dy * t)));
  }
  return best;
}

// The share of the pixel's 8 × 8 sample points that pass the test.
template <typename Test>
double coverage(int x, int y, int size, Test test) {
  int passed = 0;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const point p{(x + (j + 0.5) * 0.125) / size, (y + (i + 0.5) * 0.125) / size};
      if (test(p)) ++passed;
    }
  }
  return passed / 64.0;
}

color mix(const color& a, const color& b, double c) {
  return {a.r + (b.r - a.r) * c, a.g + (b.g - a.g) * c, a.b + (b.b - a.b) * c, 1};
}

// The gradient at the pixel's centre, along the box's diagonal.
color boltColor(int x, int y, int size) {
  const double u = ((x + 0.5) / size - kBoxL) / kBoxW;
  const double v = ((y + 0.5) / size - kBoxT) / kBoxH;
  const double t = std::clamp(0.5 * (u + v), 0.0, 1.0);
  if (t < kStopBAt) return mix(kStopA, kStopB, t / kStopBAt);
  return mix(kStopB, kStopC, (t - kStopBAt) / 0.45);
}

// s drawn with coverage k onto d.
color over(const color& s, double k, const color& d) {
  const double sa = s.a * k;
  const double ra = d.a * (1 - sa) + sa;
  if (ra == 0) return {};
  const auto channel = [&](double dc, double sc) { return (dc * d.a * (1 - sa) + sc * sa) / ra; };
  return {channel(d.r, s.r), channel(d.g, s.g), channel(d.b, s.b), ra};
}

bool filled(Kind kind) { return kind == Kind::Found || kind == Kind::Working; }
bool dotted(Kind kind) { return kind == Kind::Working || kind == Kind::Failed; }

color pixel(Kind kind, int x, int y, int size) {
  color c;
  if (filled(kind)) {
    c = over(boltColor(x, y, size), coverage(x, y, size, inside), color{});
  } else {
    const double halfWidth = std::max(0.75, 0.045 * size) / size;
    c = over(kStopB, coverage(x, y, size, [&](point p) { return distanceToEdges(p) <= halfWidth; }), color{});
  }
  if (dotted(kind)) {
    const auto within = [](double radius) {
      return [radius](point p) { return length(p.x - kDotCentre.x, p.y - kDotCentre.y) <= radius; };
    };
    // A transparent ring between bolt and dot; the colour stays.
    const double clear = coverage(x, y, size, within(kClearRadius));
    if (clear > 0) c.a *= 1 - clear;
    c = over(kind == Kind::Working ? kGreenDot : kRedDot, coverage(x, y, size, within(kDotRadius)), c);
  }
  return c;
}

// Halves round away from zero.
std::uint8_t byte(double channel) {
  return static_cast<std::uint8_t>(std::clamp(std::round(channel * 255), 0.0, 255.0));
}

}  // namespace

Picture Tray(Kind kind, int size) {
  Picture picture(size, size);
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const color c = pixel(kind, x, y, size);
      picture.Set(x, y, {byte(c.r), byte(c.g), byte(c.b), byte(c.a)});
    }
  }
  return picture;
}

std::vector<std::uint8_t> TrayICO(Kind kind) {
  std::vector<Picture> pictures;
  for (int size : kTraySizes) pictures.push_back(Tray(kind, size));
  return ICO(pictures);
}

std::vector<std::uint8_t> TrayARGB(Kind kind) {
  std::vector<Picture> pictures;
  for (int size : kPixmapSizes) pictures.push_back(Tray(kind, size));
  return ARGB32(pictures);
}

}  // namespace ombrel::icon
