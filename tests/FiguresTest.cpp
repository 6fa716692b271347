// The figures a pilot looks for, per flight: checked on small flights by
// hand through every format, and on many made-up flights against a plain
// reading of the same samples.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "FlightImages.h"

using namespace FlightImages;
using namespace FlightLog;
using namespace Platform;

namespace {

FlightFigures OnlyFlightsFigures(const Bytes& image) {
  std::vector<FlightFigures> all;
  WalkFlights(image, [&](const Flight& f) { all.push_back(FiguresOf(f)); });
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? FlightFigures{} : all.front();
}

std::vector<std::uint16_t> Stored(std::initializer_list<int> values) {
  std::vector<std::uint16_t> stored;
  for (const int v : values) stored.push_back(static_cast<std::uint16_t>(v + 10000));
  return stored;
}

std::vector<std::uint16_t> Climbing(int samples, int step) {
  std::vector<std::uint16_t> stored;
  for (int i = 0; i < samples; ++i) stored.push_back(static_cast<std::uint16_t>(10000 + step * i));
  return stored;
}

}  // namespace

TEST(FlightFigures, SmallFlightsThroughEveryFormat) {
  struct Case {
    const char* name;
    Bytes image;
    // The flights row's figures, from the duration on; and the page's cells.
    std::string row;
    std::vector<std::string> cells;
  };
  // The samples run into the image's end: no end mark, an odd last byte.
  Bytes cut = OneFlight(2, Stored({100, 300, 200, 250}));
  cut.resize(cut.size() - 2);
  cut.push_back(0x11);
  const Case cases[] = {
      {"the highest before the lowest",
       OneFlight(2, Stored({500, 900, 100, 400, 300})),
       "0:00:05,100,900,400,0:00:00,0:00:01,800,0:00:01,0:00:02,,",
       {"400", "0:00:00–0:00:01", "800", "0:00:01–0:00:02", "–", "–"}},
      {"flat",
       OneFlight(2, Stored({7, 7, 7, 7})),
       "0:00:04,7,7,0,0:00:00,0:00:00,0,0:00:00,0:00:00,,",
       {"0", "0:00:00–0:00:00"}},
      {"one sample",
       OneFlight(4, Stored({42})),
       "0:00:02,42,42,0,0:00:00,0:00:00,0,0:00:00,0:00:00,,",
       {"0", "0:00:00–0:00:00"}},
      {"interval 0",
       OneFlight(0, Climbing(40, 1)),
       "0:00:00,0,39,39,0:00:00,0:00:00,0,0:00:00,0:00:00,,",
       {"39", "–"}},
      // Every second for 30 s: one window exactly, 90 over 30 s.
      {"a 30 s climb at the window",
       OneFlight(2, Climbing(31, 3)),
       "0:00:31,0,90,90,0:00:00,0:00:30,0,0:00:00,0:00:00,3.00,3.00",
       {"90", "3.00"}},
      {"one sample short of the window",
       OneFlight(2, Climbing(30, 3)),
       "0:00:30,0,87,87,0:00:00,0:00:29,0,0:00:00,0:00:00,,",
       {"87"}},
      // Every 1.5 s: 20 samples make the 30 s; the half seconds shown.
      {"half seconds",
       OneFlight(3, Climbing(21, -2)),
       "0:00:31,-40,0,0,0:00:00,0:00:00,40,0:00:00,0:00:30,-1.33,-1.33",
       {"-1.33", "0:00:00–0:00:30"}},
      {"cut off by the end of the image",
       cut,
       "0:00:04,100,300,200,0:00:00,0:00:01,100,0:00:01,0:00:02,,",
       {"200", "100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = Table(c.image);
    const auto second = table.find("\r\n") + 2;
    const std::string row = table.substr(second, table.size() - second - 2);
    // flight, pressure, hill, interval, samples, then the figures.
    std::size_t field = 0, at = 0;
    while (field < 5 && at != std::string::npos) {
      at = row.find(',', at) + 1;
      ++field;
    }
    EXPECT_EQ(row.substr(at), c.row) << row;
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
    const std::string page = Html(c.image, "lety.bin");
    for (const std::string& cell : c.cells)
      EXPECT_NE(page.find("<td>" + cell + "</td>"), std::string::npos) << cell;
  }
}

// Both markers of the gain stand on points of the line, also where the
// thinning alone would not keep them: here the gain ends in a column whose
// highest comes before its lowest, so that the end is neither.
TEST(FlightFigures, TheGainsMarkersStandOnTheLine) {
  std::vector<std::uint16_t> stored(7200, 14000);
  stored[3600] = 15000;
  stored[3601] = 10100;
  stored[3602] = 12000;
  for (std::size_t i = 3603; i < stored.size(); ++i) stored[i] = 11000;
  const Bytes image = OneFlight(2, stored);
  const FlightFigures figures = OnlyFlightsFigures(image);
  EXPECT_EQ(figures.gain.amount, 1900);
  EXPECT_EQ(figures.gain.from, 3601u);
  EXPECT_EQ(figures.gain.to, 3602u);
  const std::string page = Html(image, "lety.bin");
  const auto polyline = page.find("points=\"");
  const std::string points = " " + page.substr(polyline + 8, page.find('"', polyline + 8) - polyline - 8);
  const auto markers = page.find("<g class=\"gain\">");
  ASSERT_NE(markers, std::string::npos);
  std::size_t circles = 0;
  for (auto at = page.find("<circle cx=\"", markers);
       at != std::string::npos && at < page.find("</g>", markers); at = page.find("<circle cx=\"", at + 1)) {
    const auto x = page.substr(at + 12, page.find('"', at + 12) - at - 12);
    const auto cy = page.find("cy=\"", at) + 4;
    const auto y = page.substr(cy, page.find('"', cy) - cy);
    EXPECT_NE(points.find(" " + x + "," + y + " "), std::string::npos) << x << "," << y;
    ++circles;
  }
  EXPECT_EQ(circles, 2u);
  EXPECT_NE(page.find(">zisk 1900</text>"), std::string::npos);
}

TEST(FlightFigures, NoSamplesNoFigures) {
  const Bytes image = Cat({Header(P225, 3, 2), {0xFF, 0xFF}});
  EXPECT_FALSE(OnlyFlightsFigures(image).any);
  const std::string table = Table(image);
  EXPECT_NE(table.find("\r\n1,2.25,3,1.0,0,0:00:00,,,,,,,,,,\r\n"), std::string::npos) << table;
}

// The rates: halves rounded away from zero, never a division by zero.
TEST(FlightFigures, RatesOverThirtySeconds) {
  EXPECT_EQ(SamplesIn30s(0), 0u);
  EXPECT_EQ(SamplesIn30s(1), 60u);
  EXPECT_EQ(SamplesIn30s(2), 30u);
  EXPECT_EQ(SamplesIn30s(7), 9u);    // 31.5 s
  EXPECT_EQ(SamplesIn30s(255), 1u);  // one sample is 127.5 s
  EXPECT_EQ(Rate(0), "0.00");
  EXPECT_EQ(Rate(5), "0.05");
  EXPECT_EQ(Rate(-250), "-2.50");
  EXPECT_EQ(Rate(123456), "1234.56");
  // 1 over 9 samples of 3.5 s: 0.0317...; 5 over 4 of 0.5 s: 2.5 exactly.
  std::vector<std::uint16_t> slow(10, 10000);
  slow[9] = 10001;
  EXPECT_EQ(OnlyFlightsFigures(OneFlight(7, slow)).climb, 3);
  const auto half = OnlyFlightsFigures(OneFlight(255, Stored({0, -1})));
  EXPECT_EQ(half.climb, -1);  // -1 / 127.5 s = -0.0078...: -0.01
  EXPECT_EQ(half.sink, -1);
}

// Flights of every length and shape, against the plain reading: noisy
// climbs and glides, flats with spikes, saw teeth and plain noise.
TEST(FlightFigures, AgreeWithAPlainReadingOfTheSamples) {
  std::mt19937 random(20261216);
  const std::size_t lengths[] = {1,   2,   7,   8,    9,    15,   16,   17,   100,
                                 511, 512, 513, 1023, 1024, 1025, 3000, 4104, 9999};
  int checked = 0;
  for (const std::size_t n : lengths) {
    for (int shape = 0; shape < 5; ++shape) {
      std::vector<std::uint16_t> stored(n);
      int v = 20000;
      for (std::size_t i = 0; i < n; ++i) {
        const int noise = static_cast<int>(random() % 7) - 3;
        switch (shape) {
          case 0:  // climb, then glide
            v += (i < n * 2 / 5 ? 3 : -2) + noise;
            break;
          case 1:  // flat with a spike now and then
            v = 30000 + (random() % 97 == 0 ? 5000 : 0);
            break;
          case 2:  // saw teeth
            v = 30000 + static_cast<int>(i % 37) * 11;
            break;
          case 3:  // any word a sample may hold
            v = static_cast<int>(random() % 65534);
            break;
          default:  // glide all the way
            v -= 1 + noise;
        }
        v = std::clamp(v, 0, 65533);
        stored[i] = static_cast<std::uint16_t>(v);
      }
      for (const std::uint8_t interval : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{7}}) {
        SCOPED_TRACE("length " + std::to_string(n) + ", shape " + std::to_string(shape) + ", interval " +
                     std::to_string(interval));
        const FlightFigures got = OnlyFlightsFigures(OneFlight(interval, stored));
        const FlightFigures want = PlainFigures(stored, interval);
        EXPECT_EQ(got.lowest, want.lowest);
        EXPECT_EQ(got.highest, want.highest);
        EXPECT_EQ(got.gain.amount, want.gain.amount);
        EXPECT_EQ(got.gain.from, want.gain.from);
        EXPECT_EQ(got.gain.to, want.gain.to);
        EXPECT_EQ(got.loss.amount, want.loss.amount);
        EXPECT_EQ(got.loss.from, want.loss.from);
        EXPECT_EQ(got.loss.to, want.loss.to);
        EXPECT_EQ(got.climb, want.climb);
        EXPECT_EQ(got.sink, want.sink);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 18 * 5 * 3);
}
