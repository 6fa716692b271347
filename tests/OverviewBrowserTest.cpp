// The flight overview opened in a real browser (headless Chromium): its DOM
// holds a barogram per flight, the line is drawn inside the plot area, and
// the gain's markers stand on the line; printed, it fills A4 sheets as an
// observer wants them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "FlightImages.h"
#include "archive/Archive.h"
#include "flightlog/FlightOverview.h"
#include "platform/Sha256.h"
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

// Chromium as a user's browser would run, but alone: no network, no profile.
std::string Chromium(const fs::path& dir) {
  return "/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
         "--no-first-run --disable-background-networking --disable-component-update "
         "--disable-sync --hide-scrollbars --user-data-dir='" +
         (dir / "profile").string() + "' ";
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
    // A name that a right-to-left override would show as let-2026-07-14exe.bin.
    FlightLog::WriteFlightHtml(image, "let-2026-07-14\u202Enib.exe", page);
  }
  const std::string chromium = Chromium(dir);
  const std::string url = "'file://" + (dir / "lety.html").string() + "'";
  const std::string dom = Shell(chromium + "--dump-dom " + url + " 2>/dev/null");
  EXPECT_EQ(Count(dom, "<svg class=\"barogram\""), flights);
  EXPECT_EQ(Count(dom, "<polyline class=\"line\""), flights);
  // The browser's heading and title hold the override as a visible escape, not the override.
  EXPECT_EQ(Count(dom, "<h1>let-2026-07-14\u2039U+202E\u203Anib.exe</h1>"), 1u) << dom.substr(0, 600);
  EXPECT_EQ(Count(dom, "<title>Lety – let-2026-07-14\u2039U+202E\u203Anib.exe</title>"), 1u);
  EXPECT_EQ(Count(dom, "\u202E"), 0u);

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

namespace {

// A word of a PDF as pdftotext -bbox finds it, in points from the sheet's top left.
struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};
struct Sheet {
  double width = 0, height = 0;
  std::vector<Word> words;
};

std::vector<Sheet> SheetsOf(const std::string& bbox) {
  std::vector<Sheet> sheets;
  const auto number = [&](std::size_t at, const char* name) {
    const auto from = bbox.find(name, at) + std::string(name).size();
    return std::stod(bbox.substr(from, bbox.find('"', from) - from));
  };
  for (auto at = bbox.find("<page "); at != std::string::npos; at = bbox.find("<page ", at + 1)) {
    Sheet sheet{number(at, "width=\""), number(at, "height=\""), {}};
    const auto end = bbox.find("</page>", at);
    for (auto w = bbox.find("<word ", at); w < end; w = bbox.find("<word ", w + 1)) {
      const auto text = bbox.find('>', w) + 1;
      sheet.words.push_back({number(w, "xMin=\""), number(w, "yMin=\""), number(w, "xMax=\""),
                             number(w, "yMax=\""), bbox.substr(text, bbox.find('<', text) - text)});
    }
    sheets.push_back(sheet);
  }
  return sheets;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The words of a text, also cut after each en dash, where a line may break.
std::vector<std::string> WordsOf(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    for (auto dash = w.find("–"); dash != std::string::npos && dash + 3 < w.size(); dash = w.find("–")) {
      words.push_back(w.substr(0, dash + 3));
      w.erase(0, dash + 3);
    }
    words.push_back(w);
  }
  return words;
}

}  // namespace

// Printed to PDF: A4 portrait, a sheet for the table and one per flight
// with its barogram, its figures and a line for the observer; the table in
// the sheet's width at the type it is set in (not shrunk to fit), every
// column heading on it, and no word outside the margins.
TEST(OverviewInABrowser, PrintsOnA4WithASheetPerFlight) {
  if (!fs::exists("/usr/bin/chromium") || !fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "no chromium";
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-print-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<Sim::Flight> laidOut = {Sim::ClimbAndGlide(1, 900), Sim::ClimbAndGlide(2, 2400),
                                      Sim::ClimbAndGlide(3, 300)};
  laidOut[2].recordInterval = 130;  // 65 s: too seldom for a badge
  const std::vector<std::uint8_t> image = Sim::LayOutFlights(laidOut, 16383);
  const FlightLog::Calibration chart =
      FlightLog::Calibration::Parse("date,2026-03-01\n-1000,-1010\n0,5\n1000,1020\n3000,3080\n");
  for (const bool calibrated : {false, true}) {
    SCOPED_TRACE(calibrated ? "calibrated" : "raw");
    const fs::path html = dir / "lety.html", pdf = dir / "lety.pdf";
    {
      FileOut page(html);
      FlightLog::WriteFlightHtml(image, "lety.bin", page, calibrated ? &chart : nullptr,
                                 std::chrono::year_month_day{std::chrono::year{2026} / 7 / 14});
    }
    fs::remove(pdf);
    Shell(Chromium(dir) + "--no-pdf-header-footer --print-to-pdf='" + pdf.string() + "' 'file://" +
          html.string() + "' >/dev/null 2>&1");
    // The table's headings as the page gives them: 14, and 4 more in metres.
    std::vector<std::string> headings;
    {
      const std::string page = ReadFile(html);
      const auto head = page.find("<table class=\"flights\">\n<thead>");
      ASSERT_NE(head, std::string::npos);
      for (auto at = page.find("<th>", head); at < page.find("</thead>", head);
           at = page.find("<th>", at + 1))
        headings.push_back(page.substr(at + 4, page.find("</th>", at) - at - 4));
    }
    ASSERT_EQ(headings.size(), calibrated ? 18u : 14u);
    const std::string info = Shell("pdfinfo '" + pdf.string() + "'");
    EXPECT_NE(info.find("Pages:           4\n"), std::string::npos) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    const std::vector<Sheet> sheets = SheetsOf(Shell("pdftotext -bbox '" + pdf.string() + "' -"));
    ASSERT_EQ(sheets.size(), 4u);
    std::vector<std::string> layout;
    std::istringstream pages(Shell("pdftotext -layout '" + pdf.string() + "' -"));
    for (std::string sheet; std::getline(pages, sheet, '\f');) layout.push_back(sheet);
    ASSERT_GE(layout.size(), 4u);

    // No word past the 12 mm margins, on any sheet.
    const double margin = 12 / 25.4 * 72 - 1;
    for (const Sheet& sheet : sheets)
      for (const Word& w : sheet.words) {
        EXPECT_GE(w.xMin, margin) << w.text;
        EXPECT_LE(w.xMax, sheet.width - margin) << w.text;
      }

    // The first sheet: the evidence, and the table at its own size.
    const Sheet& first = sheets[0];
    EXPECT_NE(layout[0].find("SHA-256 výpisu: " + Platform::Sha256Hex(image)), std::string::npos);
    EXPECT_NE(layout[0].find("Velikost výpisu: 16383 bajtů. Počet letů: 3."), std::string::npos);
    EXPECT_EQ(layout[0].find("Datum kalibrace: 2026-03-01") != std::string::npos, calibrated);
    const auto sized = std::find_if(first.words.begin(), first.words.end(),
                                    [](const Word& w) { return w.text == "Velikost"; });
    ASSERT_NE(sized, first.words.end());
    EXPECT_GT(sized->yMax - sized->yMin, 10.5);  // 10 pt type, not shrunk
    // Every heading's words between the table's top and its first row, as
    // many times as the headings hold them.
    const auto let =
        std::find_if(first.words.begin(), first.words.end(), [](const Word& w) { return w.text == "Let"; });
    ASSERT_NE(let, first.words.end());
    const auto row = std::find_if(first.words.begin(), first.words.end(), [&](const Word& w) {
      return w.text == "1" && w.yMin > let->yMin && std::fabs(w.xMax - let->xMax) < 8;
    });
    ASSERT_NE(row, first.words.end());
    std::map<std::string, int> wanted, found;
    for (const auto& heading : headings)
      for (const std::string& w : WordsOf(heading)) ++wanted[w];
    const auto top = std::find_if(first.words.begin(), first.words.end(),
                                  [](const Word& w) { return w.text == "SHA-256"; });
    ASSERT_NE(top, first.words.end());
    for (const Word& w : first.words)
      if (w.yMin > top->yMax && w.yMax < row->yMin)
        for (const std::string& part : WordsOf(w.text)) ++found[part];
    for (const auto& [w, n] : wanted) EXPECT_GE(found[w], n) << w;

    // A sheet per flight: its barogram's axes, its figures under their
    // headings, the interval and its warning, the observer's line.
    for (std::size_t k = 1; k < 4; ++k) {
      SCOPED_TRACE("sheet " + std::to_string(k + 1));
      const std::string& sheet = layout[k];
      EXPECT_EQ(WordsOf(sheet).at(0) + " " + WordsOf(sheet).at(1), "Let " + std::to_string(k));
      EXPECT_NE(sheet.find("čas [min]"), std::string::npos);
      EXPECT_EQ(sheet.find("výška [m]") != std::string::npos, calibrated);
      for (std::size_t h = 1; h < headings.size(); ++h)
        EXPECT_NE(sheet.find(headings[h]), std::string::npos) << headings[h];
      EXPECT_NE(sheet.find(k == 3 ? "Interval záznamu: 65.0 s" : "Interval záznamu: 1.0 s"),
                std::string::npos);
      EXPECT_EQ(sheet.find("Interval záznamu delší než 60 s") != std::string::npos, k == 3);
      for (const char* field : {"Jméno pozorovatele:", "Datum:", "Podpis:"})
        EXPECT_NE(sheet.find(field), std::string::npos) << field;
    }
  }
  fs::remove_all(dir);
}

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The desktop's entry as it runs: climbotrix-reader --archive with its own
// data and cache folders and a stand-in for xdg-open on PATH, which says
// what it was given. The program's status.
struct DesktopRun {
  fs::path dir;
  explicit DesktopRun(const std::string& name)
      : dir(fs::temp_directory_path() / ("climbotrix-desktop-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + (dir / "opened").string() + "'\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  ~DesktopRun() { fs::remove_all(dir); }
  int Run() const {
    const std::string command = "env XDG_CACHE_HOME='" + (dir / "cache").string() + "' PATH='" +
                                (dir / "bin").string() + ":/usr/bin:/bin' '" CLIMBOTRIX_READER "' --archive";
    return std::system(command.c_str());
  }
  fs::path Page() const { return dir / "cache" / "climbotrix-reader" / "archiv.html"; }
};

}  // namespace

// Three downloads, the later ones holding the earlier flights again: the
// page is written whole where the program keeps it and handed to the
// opener; it names every download's digest and draws each flight once,
// also as the browser reads it.
TEST(ArchivePageFromTheDesktop, EveryDownloadAndEachFlightOnceInTheBrowser) {
  const DesktopRun run("kept");
  const std::string folder = (run.dir / "data" / "climbotrix-reader").string();
  const std::time_t first = 1784030400;
  Archive::Keep(folder, FlightImages::MemoryWith({100, 400}),
                {.time = first, .received = 4095, .whole = true});
  Archive::Keep(folder, FlightImages::MemoryWith({100, 200}), {.time = first + 60, .received = 2000});
  Archive::Keep(folder, FlightImages::MemoryWith({100, 200, 300}),
                {.time = first + 120, .received = 4095, .whole = true});
  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(ReadText(run.dir / "opened"), run.Page().string() + "\n");
  const std::string page = ReadText(run.Page());
  ASSERT_TRUE(page.ends_with("</body>\n</html>\n"));
  // Each digest in the list of downloads, and on each sheet of a flight
  // first found in that download: the newest's three, none of the middle
  // one's, the oldest's one not seen since.
  const std::vector<Archive::Kept> kept = Archive::List(folder);
  ASSERT_EQ(kept.size(), 3u);
  const std::size_t named[] = {4, 1, 2};
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(Count(page, kept[i].sha256), named[i]) << kept[i].name;
  EXPECT_EQ(Count(page, "<svg class=\"barogram\""), 4u);
  EXPECT_EQ(Count(page, "přerušené, přišlo 2000 bajtů"), 1u);

  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  const std::string dom =
      Shell(Chromium(run.dir) + "--dump-dom 'file://" + run.Page().string() + "' 2>/dev/null");
  EXPECT_EQ(Count(dom, "<svg class=\"barogram\""), 4u);
  EXPECT_EQ(Count(dom, "<section class=\"flight\""), 4u);
  EXPECT_NE(dom.find("id=\"let-4\""), std::string::npos);
}

TEST(ArchivePageFromTheDesktop, AnEmptyArchiveSaysSoAndWhereItIs) {
  const DesktopRun run("empty");
  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(ReadText(run.dir / "opened"), run.Page().string() + "\n");
  const std::string page = ReadText(run.Page());
  EXPECT_NE(
      page.find("Archiv je prázdný: ve složce <code>" + (run.dir / "data" / "climbotrix-reader").string() +
                "</code> není uschováno žádné stažení."),
      std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}
