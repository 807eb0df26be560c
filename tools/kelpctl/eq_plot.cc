/*
 * Builds one SVG document of stacked panels, one per channel. Each panel plots every stage's
 * magnitude curve and their sum from 20 Hz to 20 kHz. Panel samples each stage with MagnitudeDb at
 * LogFrequencies points and adds the dB values into a cascade total. It then picks the vertical
 * scale from all the curves with DbRange. X and the y mapping turn frequency and dB into
 * coordinates, Polyline joins the points, and Escape guards each piece of user text written into
 * the markup.
 */
#include "eq_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kelp::kelpctl {
namespace {

constexpr double kFrom = 20, kTo = 20000;
// 481 points give 160 steps per decade across the three decades from 20 Hz to 20 kHz.
constexpr int kPoints = 481;
constexpr double kWidth = 960;
constexpr double kPlotLeft = 70, kPlotRight = kWidth - 30;
constexpr double kPanelHead = 58;  // title and notes above the plot area
constexpr double kPlotHeight = 300;
constexpr double kPanelFoot = 44;  // frequency labels and axis title below it
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// Replaces the four characters that would break XML text or a double-quoted attribute; other
// characters, single quotes included, pass through unchanged.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Log mapping onto the plot's width: 20 Hz gives 70, 20 kHz gives 930, and their geometric mean,
// about 632 Hz, lands halfway at 500.
double X(double f) {
  return kPlotLeft + (kPlotRight - kPlotLeft) * std::log(f / kFrom) / std::log(kTo / kFrom);
}

struct Range {
  double low, high, step;
};

// At least +-12 dB, grown in 6 dB steps to hold the curves, at most -60..+36 dB.
Range DbRange(const std::vector<std::vector<double>>& curves) {
  double lo = -12, hi = 12;
  for (const auto& c : curves) {
    for (double v : c) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  // Rounded outward to multiples of 6 dB, then clamped; a lowest value of -20.3 dB gives
  // floor(-3.38) * 6 = -24.
  lo = std::max(-60.0, std::floor(lo / 6) * 6);
  hi = std::min(36.0, std::ceil(hi / 6) * 6);
  // Grid step from the span: the default -12..+12 (span 24) gives 3 dB, -24..+12 gives 6 dB, and
  // any span over 48 gives 12 dB.
  return {lo, hi, hi - lo > 48 ? 12.0 : hi - lo > 24 ? 6.0 : 3.0};
}

std::string Polyline(const std::vector<double>& freqs, const std::vector<double>& db,
                     const Range& r, double top) {
  std::string points;
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    // Non-finite values and values beyond the range are held 6 dB outside it, so the line just
    // leaves the plot area and the clip path cuts it.
    const double v = std::isfinite(db[i]) ? std::clamp(db[i], r.low - 6, r.high + 6) : r.low - 6;
    const double y = top + kPlotHeight * (r.high - v) / (r.high - r.low);
    points += fmt::format("{:.1f},{:.1f} ", X(freqs[i]), y);
  }
  // Drops the space after the last pair.
  if (!points.empty()) points.pop_back();
  return points;
}

// Axis label text: 200 gives "200", 2000 gives "2k", 20000 gives "20k".
std::string FrequencyText(double f) {
  return f >= 1000 ? fmt::format("{:g}k", f / 1000) : fmt::format("{:g}", f);
}

// Draws one channel's panel with its top edge at `top`: title, notes, frame, both grids, axis
// titles, then the clipped curves.
std::string Panel(const ChannelPlot& ch, int index, double top, double rate) {
  const auto freqs = LogFrequencies(kFrom, kTo, kPoints);
  std::vector<std::vector<double>> curves;
  std::vector<double> sum(freqs.size(), 0.0);
  for (const auto& s : ch.stages) {
    std::vector<double> c;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
      c.push_back(MagnitudeDb(s.stage, freqs[i], rate));
      // Gains in dB add, so the running total is the response of all the stages in cascade.
      sum[i] += c.back();
    }
    curves.push_back(std::move(c));
  }
  // The sum joins the curves only so that the range fits it too; the curve loop below indexes
  // curves by stage, so the sum must stay last.
  curves.push_back(sum);
  const Range r = DbRange(curves);
  const double plotTop = top + kPanelHead;
  const double bottom = plotTop + kPlotHeight;
  const auto y = [&](double db) {
    return plotTop + kPlotHeight * (r.high - db) / (r.high - r.low);
  };

  std::string out =
      fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"18\" font-weight=\"bold\">{}</text>\n",
                  kPlotLeft, top + 24, Escape(ch.title));
  std::string notes;
  for (const auto& n : ch.notes) notes += (notes.empty() ? "" : "; ") + n;
  if (!notes.empty())
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#555\">{}</text>\n",
                       kPlotLeft, top + 44, Escape(notes));
  out += fmt::format(
      "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fff\" stroke=\"#999\"/>\n",
      kPlotLeft, plotTop, kPlotRight - kPlotLeft, kPlotHeight);
  // Grid: every decade's 1-9 multiples, labels at 2, 5 and 10.
  for (double decade = 10; decade < kTo; decade *= 10) {
    // Decades run 10 to 10000, so multiples below 20 Hz or above 20 kHz are skipped, and 20 Hz and
    // 20 kHz both come out as labelled lines.
    for (int m = 1; m <= 9; ++m) {
      const double f = decade * m;
      if (f < kFrom || f > kTo) continue;
      const bool labelled = m == 1 || m == 2 || m == 5;
      out += fmt::format(
          "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"{3}\" "
          "stroke-width=\"1\"/>\n",
          X(f), plotTop, bottom, labelled ? "#ccc" : "#eee");
      if (labelled)
        out += fmt::format(
            "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" text-anchor=\"middle\">{}</text>\n", X(f),
            bottom + 16, FrequencyText(f));
    }
  }
  for (double db = r.low; db <= r.high + 1e-9; db += r.step) {
    out += fmt::format(
        "<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"{}\" "
        "stroke-width=\"{}\"/>\n",
        kPlotLeft, y(db), kPlotRight, y(db), db == 0 ? "#333" : "#ddd", db == 0 ? 1.5 : 1);
    out +=
        fmt::format("<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" text-anchor=\"end\">{}</text>\n",
                    kPlotLeft - 6, y(db) + 4, db == 0 ? "0" : fmt::format("{:+g}", db));
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" text-anchor=\"middle\">Frequency (Hz)</text>\n",
      (kPlotLeft + kPlotRight) / 2, bottom + 34);
  out += fmt::format(
      "<text x=\"18\" y=\"{0:.1f}\" font-size=\"12\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 18 {0:.1f})\">Gain (dB)</text>\n",
      (plotTop + bottom) / 2);
  // Curves, clipped to the plot area.
  out += fmt::format(
      "<clipPath id=\"plot{0}\"><rect x=\"{1}\" y=\"{2}\" width=\"{3}\" "
      "height=\"{4}\"/></clipPath>\n"
      "<g clip-path=\"url(#plot{0})\" fill=\"none\">\n",
      index, kPlotLeft, plotTop, kPlotRight - kPlotLeft, kPlotHeight);
  // Colours repeat after ten stages; the clip path id carries the panel index, so no two panels
  // share one.
  for (std::size_t i = 0; i < ch.stages.size(); ++i) {
    out += fmt::format(
        "<polyline stroke=\"{}\" stroke-width=\"1\" points=\"{}\"><title>{}</title></polyline>\n",
        kColours[i % std::size(kColours)], Polyline(freqs, curves[i], r, plotTop),
        Escape(ch.stages[i].label));
  }
  // The bold sum is written last so it draws over the stage lines; it also closes the clipped
  // group.
  out += fmt::format(
      "<polyline stroke=\"#000\" stroke-width=\"3\" points=\"{}\"><title>sum of {} "
      "stages</title></polyline>\n</g>\n",
      Polyline(freqs, sum, r, plotTop), ch.stages.size());
  return out;
}

}  // namespace

std::string RenderSvg(const std::vector<ChannelPlot>& channels, double rate) {
  const double panel = kPanelHead + kPlotHeight + kPanelFoot + 16;
  // Each panel is 418 high (58 + 300 + 44 + 16), and panel i starts at 418 * i; with no channels
  // the picture still gets one panel's height.
  const double height = panel * static_cast<double>(std::max<std::size_t>(channels.size(), 1));
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n",
      kWidth, height);
  for (std::size_t i = 0; i < channels.size(); ++i)
    out += Panel(channels[i], static_cast<int>(i), panel * static_cast<double>(i), rate);
  out += "</svg>\n";
  return out;
}

}  // namespace kelp::kelpctl
