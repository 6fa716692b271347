// Calibration charts: how they are read, what altitude a reading gets, and
// each flight's figures on those altitudes, in the flights table, the page
// and against a plain interpolation of the same chart.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "FlightImages.h"
#include "app/Commands.h"
#include "flightlog/Calibration.h"
#include "flightlog/FlightOverview.h"
#include "platform/Files.h"
#include "platform/Time.h"

using namespace FlightImages;
using namespace FlightLog;

namespace {

std::vector<std::uint16_t> Stored(std::initializer_list<int> values) {
  std::vector<std::uint16_t> stored;
  for (const int v : values) stored.push_back(static_cast<std::uint16_t>(v + SampleOffset));
  return stored;
}

std::string Table(const Bytes& image, const Calibration& chart) {
  MemorySink sink;
  WriteFlightTable(image, sink, &chart);
  return sink.text;
}

std::string Page(const Bytes& image, const Calibration& chart, std::chrono::year_month_day today) {
  MemorySink sink;
  WriteFlightHtml(image, "lety.bin", sink, &chart, today);
  return sink.text;
}

// The calibrated fields of the table's only flight.
std::string CalibratedFields(const std::string& table) {
  const auto row = table.find("\r\n") + 2;
  std::size_t at = row;
  for (int field = 0; field < 16; ++field) at = table.find(',', at) + 1;
  return table.substr(at, table.find("\r\n", row) - at);
}

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    const auto comma = row.find(',', at);
    fields.push_back(row.substr(at, comma - at));
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

// UTF-16 without a byte-order mark, as some programs save it, in either order.
std::string Utf16Bare(std::u16string_view text, bool little) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes += static_cast<char>(little ? c & 0xFF : c >> 8);
    bytes += static_cast<char>(little ? c >> 8 : c & 0xFF);
  }
  return bytes;
}

// A chart as "Unicode text" saves it: UTF-16 LE after its byte-order mark.
std::string Utf16Le(std::u16string_view text) { return "\xFF\xFE" + Utf16Bare(text, true); }

constexpr auto Day(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

}  // namespace

TEST(Calibration, ChartsAndTheFiguresOfAFlightOnThem) {
  struct Case {
    const char* name;
    std::string chart;
    // Readings and the altitude each gets, or none.
    std::vector<std::pair<double, std::optional<double>>> altitudes;
    std::vector<std::uint16_t> flight;  // a sample a second
    // The flights row's raw gain and its calibrated fields.
    std::string raw, calibrated;
  };
  const Case cases[] = {
      {"on a row, between rows, outside",
       "0,100\n100,300\n200,400\n",
       {{0, 100}, {100, 300}, {200, 400}, {50, 200}, {150, 350}, {-1, {}}, {200.5, {}}},
       Stored({0, 150, 50, 200}),
       "200,0:00:00,0:00:03",
       "100.0,400.0,300.0,0:00:00,0:00:03,"},
      {"a sample off the chart",
       "0,100\n100,300\n",
       {},
       Stored({10, 50, 101}),
       "91,0:00:00,0:00:02",
       "–,–,–,–,–,vzorky mimo kalibraci"},
      // The raw gain becomes a fall; the gain is the last sample's rise
      // from the lowest altitude, at the highest reading.
      {"falling with the reading",
       "0,1000\n100,500\n",
       {{0, 1000}, {100, 500}, {20, 900}},
       Stored({0, 50, 100, 20}),
       "100,0:00:00,0:00:02",
       "500.0,1000.0,400.0,0:00:02,0:00:03,"},
      // Raw, the later rise (10 to 150) is the larger; the chart is steep
      // between 100 and 200, which makes the first one (100 to 200) larger.
      {"not straight: the gain at other points",
       "0,0\n100,100\n200,1100\n",
       {{150, 600}, {10, 10}},
       Stored({100, 200, 10, 150}),
       "140,0:00:02,0:00:03",
       "10.0,1100.0,1000.0,0:00:00,0:00:01,"},
      {"semicolons and decimal commas",
       "\xEF\xBB\xBF"
       "date;2026-03-01\r\n0;0,5\r\n\r\n100,5;200,25\r\n",
       {{0, 0.5}, {100.5, 200.25}, {50.25, 100.375}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "0.5,199.3,198.8,0:00:00,0:00:01,"},
      {"signs and decimal points",
       "-10.5,-20\n+20,40.3\n",
       {{-10.5, -20}, {20, 40.3}},
       Stored({-10, 20}),
       "30,0:00:00,0:00:01",
       "-19.0,40.3,59.3,0:00:00,0:00:01,"},
      {"a heading line, spaces around the fields",
       "\xC3\x9A"
       "daj, V\xC3\xBD\xC5\xA1ka [m]\n0, 100\n 100 ,  300 \n",
       {{50, 200}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "100.0,300.0,200.0,0:00:00,0:00:01,"},
      {"Unicode text: UTF-16 with tabs and decimal commas",
       Utf16Le(u"date\t2026-03-01\r\n\u00DAdaj\tV\u00FD\u0161ka [m]\r\n0\t0,5\r\n100\t200,5\r\n"),
       {{0, 0.5}, {100, 200.5}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "0.5,200.5,200.0,0:00:00,0:00:01,"},
      {"UTF-16 LE without its mark, a Czech heading",
       Utf16Bare(u"\u00DAdaj\tV\u00FD\u0161ka [m]\r\n0\t0,5\r\n100\t200,5\r\n", true),
       {{0, 0.5}, {100, 200.5}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "0.5,200.5,200.0,0:00:00,0:00:01,"},
      {"UTF-16 BE without its mark",
       Utf16Bare(u"date,2026-03-01\n0,0\n100,200\n", false),
       {{0, 0}, {100, 200}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "0.0,200.0,200.0,0:00:00,0:00:01,"},
      {"CR alone ends a line",
       "date;2026-03-01\r\xDA"
       "daj;V\xFD\x9Aka [m]\r0;0\r\r100;1000\r",
       {{0, 0}, {100, 1000}, {50, 500}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "0.0,1000.0,1000.0,0:00:00,0:00:01,"},
      {"Windows-1250 with a Czech heading",
       "\xDA"
       "daj;V\xFD\x9Aka [m]\r\n0;0\r\n100;1000\r\n",
       {{50, 500}},
       Stored({0, 100}),
       "100,0:00:00,0:00:01",
       "0.0,1000.0,1000.0,0:00:00,0:00:01,"},
      // Two gains the chart makes equal, 2000/7 m: the first pair, as the
      // raw gain takes it, though the later one is the larger in its last bit.
      {"a tie between equal gains",
       "0,0\n7,1000\n",
       {},
       Stored({1, 3, 0, 2}),
       "2,0:00:00,0:00:01",
       "0.0,428.6,285.7,0:00:00,0:00:01,"},
      {"metres on an exact half",
       "0,0\n4,2625\n",
       {{1, 656.25}},
       Stored({0, 1}),
       "1,0:00:00,0:00:01",
       "0.0,656.3,656.3,0:00:00,0:00:01,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Calibration chart = Calibration::Parse(c.chart);
    for (const auto& [reading, altitude] : c.altitudes)
      EXPECT_EQ(chart.AltitudeOf(reading), altitude) << reading;
    const Bytes image = OneFlight(2, c.flight);
    const std::string table = Table(image, chart);
    EXPECT_NE(table.find("," + c.raw + ","), std::string::npos) << table;
    EXPECT_EQ(CalibratedFields(table), c.calibrated);
    // The page: the same figures in the table's row and on the flight's sheet.
    const std::vector<std::string> f = Fields(c.calibrated);
    const std::string page = Page(image, chart, Day(2026, 7, 14));
    const bool off = !f[5].empty();
    const std::string times = off ? "–" : f[3] + "–" + f[4];
    const std::string cells =
        "<td>" + f[0] + "</td><td>" + f[1] + "</td><td>" + f[2] + "</td><td>" + times + "</td>";
    EXPECT_NE(page.find(cells + "</tr>"), std::string::npos) << cells;
    EXPECT_NE(page.find("<tr><th>Největší zisk výšky [m]</th><td>" + f[2] + "</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th>Zisk výšky od–do</th><td>" + times + "</td></tr>"), std::string::npos);
    EXPECT_EQ(page.find("Let 1: vzorky mimo kalibraci.") != std::string::npos, off);
    EXPECT_EQ(page.find("Výšky: vzorky mimo kalibraci.") != std::string::npos, off);
  }
}

TEST(Calibration, AChartThatIsNoChartNamesItsLine) {
  struct Case {
    std::string chart;
    std::size_t line;
    const char* says;
  };
  const Case cases[] = {
      {"0,0\n1000,1100;5\n", 2, "\";\" in a chart whose first row is separated by \",\""},
      {"0;0\n10;5\t7\n", 2, "a tab in a chart whose first row is separated by \";\""},
      {"0\t0\n10;5\n", 2, "\";\" in a chart whose first row is separated by a tab"},
      {"0\t0\n1\t5\t300\n", 2, "3 fields"},
      {"0\t0\n1,5\n", 2, "1 fields"},
      {"Údaj;Výška [m]\nKalibrace\n0;0\n", 2, "1 fields"},
      {"date,2026-07-15\n0,0\n10,10\n", 1, "2026-07-15: datum kalibrace je v budoucnosti"},
      {"date,1899-12-31\n0,0\n10,10\n", 1, "1899-12-31: datum kalibrace je před rokem 1900"},
      {"date,0000-01-01\n0,0\n10,10\n", 1, "datum kalibrace je před rokem 1900"},
      {"0;0\n1;v\xFD\x9Aka\n", 2, "altitude \"výška\" is no number"},
      {"0,0\n1,\x01\x1B[2J\n", 2, "altitude \"\u2039U+0001\u203A\u2039U+001B\u203A[2J\" is no number"},
      {Utf16Le(u"0\t0\r\nten\t5\r\n"), 2, "reading \"ten\" is no number"},
      {"0,0\n100,10\n50,20\n", 3, "reading 50 does not follow 100; the readings must increase"},
      {"0,0\n0,5\n", 2, "reading 0 does not follow 0"},
      {"0,0\n1,5,300\n", 2, "3 fields"},
      {"0;0\n1;5;300\n", 2, "3 fields"},
      {"0,0\nten,100\n", 2, "reading \"ten\" is no number"},
      {"0,0\n10,1e3\n", 2, "altitude \"1e3\" is no number"},
      {"0,0\n10,\n", 2, "altitude \"\" is no number"},
      {"0;0\n10;1000000000,5\n", 2, "altitude \"1000000000,5\" is out of range"},
      {"-999999999,0\n-1000000000,5\n", 2, "reading \"-1000000000\" is out of range"},
      {"date,2026-02-30\n0,0\n10,10\n", 1, "\"2026-02-30\" is no date; write date,YYYY-MM-DD"},
      {"date,26-02-03\n0,0\n10,10\n", 1, "is no date"},
      {"0,0\ndate,2026-01-01\n10,10\n", 2, "the date belongs on the first line"},
      {"date,2026-01-01\n0,0\n\n", 2, "one row only; a chart needs at least two"},
      {"", 1, "no rows"},
      // CR alone ends a line: the failing line is named as such.
      {"0,0\r10,10\r5,20\r", 3, "reading 5 does not follow 10"},
      // NULs that are no UTF-16: the bytes of no text chart.
      {std::string("0,0\n10,10\n\0\0\0\x01", 15), 3, "a NUL character: no chart in text"},
      {std::string("0\0\0\0,\0\0\0"
                   "0\0\0\0\n\0\0\0",
                   16),
       1, "a NUL character"},  // UTF-32
      {std::string("\0", 1), 1, "a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      Calibration::Parse(c.chart, Day(2026, 7, 14));
      ADD_FAILURE() << "read as a chart";
    } catch (const CalibrationError& error) {
      EXPECT_EQ(error.Line(), c.line);
      // Nothing raw in the message: no byte that is no character, nothing invisible.
      EXPECT_EQ(ShownText(error.what()), error.what());
      EXPECT_NE(std::string(error.what()).find("line " + std::to_string(c.line) + ": "), std::string::npos);
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

// The chart from its file, as the converter and the console download read
// it: what is no file is refused at once, and the date is held against today.
TEST(Calibration, AChartFileIsAFileAndNotDatedAhead) {
  const auto refused = [](const std::string& path) -> std::string {
    try {
      MainUnit::LoadCalibration(path, Platform::LocalDate(std::time(nullptr)));
    } catch (const Platform::FileFailure& failure) {
      return failure.what();
    } catch (const CalibrationError& error) {
      return error.what();
    }
    return "read";
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  EXPECT_EQ(refused(dir.string()), "a folder, not a file");
#ifdef _WIN32
  EXPECT_EQ(refused("NUL"), "a device, not a file");
#else
  EXPECT_EQ(refused("/dev/null"), "a device, not a file");
  // Endless, or waiting for a writer that never comes: refused, not read.
  EXPECT_EQ(refused("/dev/zero"), "a device, not a file");
  const std::filesystem::path fifo = dir / ("climbotrix-chart-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refused(fifo.string()), "a pipe, not a file");
  std::filesystem::remove(fifo);
#endif
  const std::filesystem::path chart =
      dir / ("climbotrix-chart-" + std::to_string(std::random_device{}()) + ".csv");
  std::ofstream(chart) << "date,2999-01-01\n0,0\n10,10\n";
  EXPECT_NE(refused(chart.string()).find("line 1: 2999-01-01: datum kalibrace je v budoucnosti"),
            std::string::npos);
  std::ofstream(chart) << "date,2000-01-01\n0,0\n10,10\n";
  EXPECT_EQ(refused(chart.string()), "read");
  // Dated today by the clock the programs read: taken. Today is taken
  // before the chart is read, so midnight between can only make it older.
  std::ofstream(chart) << "date," << IsoDate(Platform::LocalDate(std::time(nullptr))) << "\n0,0\n10,10\n";
  EXPECT_EQ(refused(chart.string()), "read");
  // The documented limit: 1 MiB is read, a byte more is not.
  const std::string rows = "0,0\n10,10\n";
  std::ofstream(chart, std::ios::binary) << rows << std::string((std::size_t{1} << 20) - rows.size(), '\n');
  EXPECT_EQ(refused(chart.string()), "read");
  std::ofstream(chart, std::ios::app | std::ios::binary) << '\n';
  EXPECT_EQ(refused(chart.string()), "longer than 1048576 bytes");
  std::filesystem::remove(chart);
}

TEST(Calibration, ThePageShowsTheChartItsDateAndItsAge) {
  const Bytes image = OneFlight(2, Stored({0, 100}));
  struct Case {
    const char* chart;
    std::chrono::year_month_day today;
    const char* says;
  };
  const Case cases[] = {
      {"date,2026-03-01\n0,0\n100,1000\n", Day(2026, 7, 14),
       "Datum kalibrace: 2026-03-01, stáří ke dni 2026-07-14: 135 dní."},
      {"date,2024-02-28\n0,0\n100,1000\n", Day(2024, 3, 1), "stáří ke dni 2024-03-01: 2 dny."},
      {"date,2026-07-13\n0,0\n100,1000\n", Day(2026, 7, 14), ": 1 den."},
      {"0,0\n100,1000\n", Day(2026, 7, 14), "Kalibrační list neuvádí datum."},
      // Dated today: taken, of no age.
      {"date,2026-07-14\n0,0\n100,1000\n", Day(2026, 7, 14), "stáří ke dni 2026-07-14: 0 dní."},
      {"date,1900-01-01\n0,0\n100,1000\n", Day(1900, 1, 5), "stáří ke dni 1900-01-05: 4 dny."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chart);
    // Read against the day it is made, as the programs read it.
    const std::string page = Page(image, Calibration::Parse(c.chart, c.today), c.today);
    EXPECT_NE(page.find(c.says), std::string::npos);
    EXPECT_NE(page.find("<tr><td>0</td><td>0</td></tr>\n<tr><td>100</td><td>1000</td></tr>"),
              std::string::npos);
    // The axis in metres beside the raw one, labelled from the chart.
    EXPECT_NE(page.find("viewBox=\"0 0 856 260\""), std::string::npos);
    EXPECT_NE(page.find(">výška [m]</text>"), std::string::npos);
    EXPECT_NE(page.find(">1000</text>"), std::string::npos);
  }
}

// The axis in metres: each round height where the chart puts its reading,
// so unevenly where the chart is not straight, upside down where it falls.
TEST(Calibration, TheAxisInMetresStandsWhereTheChartPutsEachHeight) {
  // Readings 0 to 200 on a plot from 0 (y 220) to 200 (y 12): 1.04 a reading;
  // six round heights on each.
  const Bytes image = OneFlight(2, Stored({0, 200}));
  const auto label = [](const char* y, const char* metres) {
    return std::string("<text x=\"792.0\" y=\"") + y + "\">" + metres + "</text>";
  };
  struct Case {
    const char* chart;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      // 0 at reading 0, then 200 to 1000 on the steep piece, at 110 to 190.
      {"0,0\n100,100\n200,1100\n",
       {label("224.0", "0"), label("109.6", "200"), label("88.8", "400"), label("26.4", "1000")}},
      {"0,1000\n200,0\n", {label("224.0", "1000"), label("182.4", "800"), label("16.0", "0")}},
      // Only where the chart reaches: from reading 100 up, every 20 m.
      {"100,500\n300,700\n", {label("120.0", "500"), label("16.0", "600")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chart);
    const std::string page = Page(image, Calibration::Parse(c.chart), Day(2026, 7, 14));
    const auto axis = page.find("<g class=\"metres\">");
    ASSERT_NE(axis, std::string::npos);
    const std::string ticks = page.substr(axis, page.find("</g>", axis) - axis);
    for (const std::string& l : c.labels) EXPECT_NE(ticks.find(l), std::string::npos) << l << "\n" << ticks;
    std::size_t count = 0;
    for (auto at = ticks.find("<line "); at != std::string::npos; at = ticks.find("<line ", at + 1)) ++count;
    EXPECT_EQ(count, 6u);
  }
}

// Many flights over many charts, straight and not, rising and falling:
// the figures agree with a plain reading of the samples through a plain
// interpolation of the chart.
TEST(Calibration, AgreesWithAPlainInterpolation) {
  std::mt19937 random(20261217);
  int checked = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    std::vector<std::pair<double, double>> rows;
    double reading = -200.0 + static_cast<int>(random() % 100);
    const std::size_t n = 2 + random() % 8;
    for (std::size_t i = 0; i < n; ++i) {
      const double altitude = static_cast<int>(random() % 4000) - 500 + (random() % 4) * 0.25;
      rows.push_back({reading, altitude});
      text += std::to_string(static_cast<int>(reading)) + "," + NumberText(altitude) + "\n";
      reading += 1 + static_cast<int>(random() % 400);
    }
    const Calibration chart = Calibration::Parse(text);
    const auto plain = [&](int value) -> std::optional<double> {
      for (const auto& [r, altitude] : rows)
        if (value == r) return altitude;
      for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        if (value >= rows[i].first && value <= rows[i + 1].first)
          return rows[i].second + (value - rows[i].first) * (rows[i + 1].second - rows[i].second) /
                                      (rows[i + 1].first - rows[i].first);
      return std::nullopt;
    };
    std::vector<std::uint16_t> stored;
    const std::size_t samples = 1 + random() % 300;
    // One round in four reaching past the chart's ends.
    const int past = round % 4 == 0 ? 20 : 0;
    const int span = static_cast<int>(rows.back().first - rows.front().first) + 1 + 2 * past;
    for (std::size_t i = 0; i < samples; ++i)
      stored.push_back(static_cast<std::uint16_t>(SampleOffset + rows.front().first - past +
                                                  static_cast<int>(random() % span)));
    std::vector<FlightLog::CalibratedFigures> got;
    const Bytes image = OneFlight(2, stored);
    WalkFlights(image, [&](const Flight& f) { got.push_back(CalibratedFiguresOf(f, FiguresOf(f), chart)); });
    ASSERT_EQ(got.size(), 1u);
    bool inside = true;
    std::vector<double> a;
    for (const std::uint16_t s : stored) {
      const auto altitude = plain(static_cast<int>(s) - SampleOffset);
      inside = inside && altitude.has_value();
      a.push_back(altitude.value_or(0));
    }
    ASSERT_EQ(got[0].inside, inside);
    if (!inside) continue;
    double best = -1, lowest = a[0], highest = a[0];
    std::size_t from = 0, to = 0;
    for (std::size_t j = 0; j < a.size(); ++j) {
      lowest = std::min(lowest, a[j]);
      highest = std::max(highest, a[j]);
      for (std::size_t i = 0; i <= j; ++i)
        if (a[j] - a[i] > best) {
          best = a[j] - a[i];
          from = i;
          to = j;
        }
    }
    EXPECT_EQ(got[0].lowest, lowest);
    EXPECT_EQ(got[0].highest, highest);
    EXPECT_EQ(got[0].gain.amount, best);
    EXPECT_EQ(got[0].gain.from, from);
    EXPECT_EQ(got[0].gain.to, to);
    ++checked;
  }
  EXPECT_GT(checked, 140);
}

TEST(Calibration, DaysBetweenDates) {
  EXPECT_EQ(DaysBetween(Day(2026, 3, 1), Day(2026, 7, 14)), 135);
  EXPECT_EQ(DaysBetween(Day(2026, 7, 14), Day(2026, 3, 1)), -135);
  EXPECT_EQ(DaysBetween(Day(2023, 12, 31), Day(2025, 1, 1)), 367);
  EXPECT_EQ(IsoDate(Day(987, 1, 2)), "0987-01-02");
  EXPECT_EQ(Metres(-0.04), "0.0");
  EXPECT_EQ(Metres(1234.56), "1234.6");
  // Halves away from zero, as every other figure.
  EXPECT_EQ(Metres(656.25), "656.3");
  EXPECT_EQ(Metres(-656.25), "-656.3");
  EXPECT_EQ(Metres(0.05), "0.1");
  EXPECT_EQ(Metres(999.95), "1000.0");
  EXPECT_EQ(Metres(656.2499), "656.2");
  EXPECT_EQ(Metres(2), "2.0");
}
