// The benchmarks' common table: for each measure the floor it is compared with, the program's
// figure, their ratio and the goal. Run alone, a benchmark prints its table with a heading.
// With --rows it prints only its rows, each after the number of the group it belongs to, so
// that scripts/bench can print the rows of every benchmark as one table in group order.
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The value below which the given fraction of the values lie (nearest rank).
inline double quantile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// How far a series of ratios spreads about its median: its middle half, from the lower to the
// upper quartile.
struct Spread {
  double low = 0;
  double high = 0;
};
inline std::optional<Spread> spread(const std::vector<double>& values) {
  if (values.size() < 4) return std::nullopt;
  return Spread{quantile(values, 0.25), quantile(values, 0.75)};
}

// A figure and its unit; an empty unit leaves the cell empty.
struct Figure {
  double value = 0;
  std::string_view unit;
};

inline std::string format(const Figure& figure) {
  if (figure.unit.empty()) return "";
  char text[48];
  int digits = figure.value < 10 ? 3 : figure.value < 1000 ? 1 : 0;
  std::snprintf(text, sizeof text, "%.*f %.*s", digits, figure.value, static_cast<int>(figure.unit.size()),
                figure.unit.data());
  return text;
}

class Table {
 public:
  explicit Table(bool rows_only) : rows_only_(rows_only) {}

  static void heading() {
    std::printf("%-50s %12s %12s %7s %11s   %s\n", "measure", "floor", "program", "ratio", "middle half", "goal");
  }

  void start() const {
    if (!rows_only_) heading();
  }

  void row(int group, std::string_view what, Figure floor, Figure program, std::optional<double> ratio,
           std::string_view goal = {}, std::optional<Spread> ratios = std::nullopt) const {
    std::string ratio_text, spread_text;
    if (ratio) {
      char text[16];
      std::snprintf(text, sizeof text, "%.2f", *ratio);
      ratio_text = text;
    }
    if (ratios) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f-%.2f", ratios->low, ratios->high);
      spread_text = text;
    }
    if (rows_only_) std::printf("%d|", group);
    std::printf("%-50.*s %12s %12s %7s %11s   %.*s\n", static_cast<int>(what.size()), what.data(),
                format(floor).c_str(), format(program).c_str(), ratio_text.c_str(), spread_text.c_str(),
                static_cast<int>(goal.size()), goal.data());
    std::fflush(stdout);
  }

 private:
  bool rows_only_;
};

}  // namespace bench
