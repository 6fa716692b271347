// The flight overview opened in a real browser (headless Chromium): its DOM
// holds a barogram per flight, the line is drawn inside the plot area, and
// the gain's markers stand on the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "flightlog/FlightOverview.h"
#include "sim/FlightMemory.h"

namespace fs = std::filesystem;

namespace {

class FileOut final : public FlightLog::ByteSink {
 public:
  explicit FileOut(const fs::path& p) : out_(p, std::ios::binary) {}
  void Write(const char* data, std::size_t n) override { out_.write(data, static_cast<std::streamsize>(n)); }

 private:
  std::ofstream out_;
};

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(OverviewInABrowser, OneBarogramPerFlightAndTheLineInsideItsPlot) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-browser-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<std::uint8_t> image = Sim::DemoMemory(3);
  unsigned flights = 0;
  FlightLog::WalkFlights(image, [&](const FlightLog::Flight&) { ++flights; });
  ASSERT_GE(flights, 2u);
  {
    FileOut page(dir / "lety.html");
    FlightLog::WriteFlightHtml(image, "lety.bin", page);
  }
  // As a user's browser would, but alone: no network, no profile.
  const std::string chromium =
      "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
      "--no-first-run --disable-background-networking --disable-component-update "
      "--disable-sync --hide-scrollbars --user-data-dir='" +
      (dir / "profile").string() + "' ";
  const std::string url = "'file://" + (dir / "lety.html").string() + "'";
  const std::string dom = Shell(chromium + "--dump-dom " + url + " 2>/dev/null");
  EXPECT_EQ(Count(dom, "<svg class=\"barogram\""), flights);
  EXPECT_EQ(Count(dom, "<polyline class=\"line\""), flights);

  Shell(chromium + "--window-size=900,1300 --screenshot='" + (dir / "shot.png").string() + "' " + url +
        " >/dev/null 2>&1");
  QImage shot((dir / "shot.png").string().c_str());
  ASSERT_FALSE(shot.isNull());
  // The first plot on the screen: its line's extent, and the frame found by
  // looking outward from the line's middle across the light grid.
  const auto red = [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110; };
  const auto blue = [](QRgb p) {
    return qBlue(p) > 130 && qRed(p) < 90 && qGreen(p) > 60 && qGreen(p) < 140;
  };
  const auto frame = [](QRgb p) {
    return std::abs(qRed(p) - qGreen(p)) < 8 && std::abs(qGreen(p) - qBlue(p)) < 8 && qRed(p) < 215;
  };
  int firstRed = -1;
  for (int y = 0; y < shot.height() && firstRed < 0; ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (red(shot.pixel(x, y))) firstRed = y;
  ASSERT_GE(firstRed, 0);
  // A plot's area is 208 pixels high: what lies below belongs to the next.
  const int plotRows = std::min(shot.height(), firstRed + 210);
  int left = shot.width(), right = -1, top = shot.height(), bottom = -1, dots = 0;
  for (int y = firstRed; y < plotRows; ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (red(shot.pixel(x, y))) {
        ++dots;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_GT(dots, 300);
  const int cx = (left + right) / 2, cy = (top + bottom) / 2;
  const auto walk = [&](int x, int y, int dx, int dy) {
    while (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() && !frame(shot.pixel(x, y))) {
      x += dx;
      y += dy;
    }
    return dx != 0 ? x : y;
  };
  const int frameLeft = walk(left - 1, cy, -1, 0), frameRight = walk(right + 1, cy, 1, 0);
  const int frameTop = walk(cx, top - 1, 0, -1), frameBottom = walk(cx, bottom + 1, 0, 1);
  EXPECT_GT(frameLeft, 0);
  EXPECT_LT(frameRight, shot.width());
  EXPECT_GT(frameTop, 0);
  EXPECT_LT(frameBottom, shot.height());
  // A frame, not the page's edge: about the plot's 720 x 208 pixels.
  EXPECT_NEAR(frameRight - frameLeft, 720, 12);
  EXPECT_NEAR(frameBottom - frameTop, 208, 12);

  // The gain's two markers, blue rings, each with the line through its middle.
  std::vector<std::vector<QPoint>> rings;
  std::vector<std::vector<bool>> seen(static_cast<std::size_t>(shot.height()),
                                      std::vector<bool>(static_cast<std::size_t>(shot.width())));
  for (int y = frameTop; y <= frameBottom; ++y)
    for (int x = frameLeft; x <= frameRight; ++x) {
      if (seen[y][x] || !blue(shot.pixel(x, y))) continue;
      std::vector<QPoint> ring, todo{{x, y}};
      seen[y][x] = true;
      while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        ring.push_back(p);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = p.x() + dx, ny = p.y() + dy;
            if (nx < 0 || ny < 0 || nx >= shot.width() || ny >= shot.height() || seen[ny][nx]) continue;
            if (!blue(shot.pixel(nx, ny))) continue;
            seen[ny][nx] = true;
            todo.push_back({nx, ny});
          }
      }
      if (ring.size() > 6) rings.push_back(ring);
    }
  ASSERT_EQ(rings.size(), 2u);
  for (const auto& ring : rings) {
    double mx = 0, my = 0;
    for (const QPoint& p : ring) mx += p.x(), my += p.y();
    mx /= static_cast<double>(ring.size());
    my /= static_cast<double>(ring.size());
    double nearest = 1e9;
    for (int y = static_cast<int>(my) - 8; y <= static_cast<int>(my) + 8; ++y)
      for (int x = static_cast<int>(mx) - 8; x <= static_cast<int>(mx) + 8; ++x)
        if (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() && red(shot.pixel(x, y)))
          nearest = std::min(nearest, std::hypot(x - mx, y - my));
    EXPECT_LE(nearest, 3.0) << "marker at " << mx << "," << my;
  }
  fs::remove_all(dir);
}
