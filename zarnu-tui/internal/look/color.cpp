#include "zarnu-tui/internal/look/color.h"

#include <atomic>

namespace tui::look {
namespace {

// The output packed into one word: profile in the low byte, dark in bit 8.
std::atomic<unsigned> g_output{static_cast<unsigned>(Profile::kTrueColor) | 0x100u};

struct Rgb {
  int r, g, b;
};

Rgb unpack(uint32_t v) {
  return Rgb{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}

int distance(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// xterm's values of the sixteen ANSI colours.
constexpr Rgb kAnsiRgb[16] = {
    {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// The nearest of the sixteen ANSI colours.
int nearestAnsi(Rgb c) {
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    if (distance(c, kAnsiRgb[i]) < distance(c, kAnsiRgb[best])) best = i;
  }
  return best;
}

// The step of the 6x6x6 cube nearest to a component, and the cube's values.
constexpr int kCubeValue[6] = {0, 95, 135, 175, 215, 255};
int cubeStep(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

// The nearer of the nearest cube colour and the nearest grey of the xterm
// 256-colour palette.
int nearest256(Rgb c) {
  int r = cubeStep(c.r), g = cubeStep(c.g), b = cubeStep(c.b);
  Rgb cube{kCubeValue[r], kCubeValue[g], kCubeValue[b]};
  int cube_index = 16 + 36 * r + 6 * g + b;
  int average = (c.r + c.g + c.b) / 3;
  int grey_step = average > 238 ? 23 : (average - 3) / 10;
  if (grey_step < 0) grey_step = 0;
  int grey_value = 8 + 10 * grey_step;
  Rgb grey{grey_value, grey_value, grey_value};
  return distance(c, grey) < distance(c, cube) ? 232 + grey_step : cube_index;
}

std::string ansiSgr(Layer layer, int n) {
  int base = layer == kForeground ? 30 : 40;
  return std::to_string(n < 8 ? base + n : base + 60 + (n - 8));
}

}  // namespace

void SetOutput(Output out) {
  g_output.store(static_cast<unsigned>(out.profile) | (out.dark ? 0x100u : 0u), std::memory_order_relaxed);
}

Output CurrentOutput() {
  unsigned v = g_output.load(std::memory_order_relaxed);
  return Output{static_cast<Profile>(v & 0xFF), (v & 0x100u) != 0};
}

Profile ProfileFromEnv(std::string_view term, std::string_view colorterm) {
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::kTrueColor;
  if (term.find("256color") != std::string_view::npos) return Profile::kANSI256;
  if (term == "dumb") return Profile::kNone;
  return Profile::kANSI;
}

std::string Color::Sgr(Layer layer, Output out) const {
  if (kind_ == Kind::kNone || out.profile == Profile::kNone) return "";
  if (kind_ == Kind::kAnsi) return ansiSgr(layer, ansi_);
  Rgb c = unpack(out.dark ? dark_ : light_);
  const char* lead = layer == kForeground ? "38" : "48";
  switch (out.profile) {
    case Profile::kTrueColor:
      return std::string(lead) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
    case Profile::kANSI256:
      return std::string(lead) + ";5;" + std::to_string(nearest256(c));
    default:
      return ansiSgr(layer, nearestAnsi(c));
  }
}

}  // namespace tui::look
