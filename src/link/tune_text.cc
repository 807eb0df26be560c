/*
 * Renders tuning records and API biquads as console text. Each field is formatted with fmt, where
 * doubled braces are literal braces, and lists go through ListText with a per-item formatter.
 */
#include "link/tune_text.h"

#include <fmt/format.h>

#include "core/list_text.h"
#include "link/tune_payload.h"

namespace kelp::link {

std::string BiquadListText(const std::vector<Tuning_Biqaud_U>& list) {
  return ListText(list, [](const Tuning_Biqaud_U& r) {
    const auto& b = r.Biquad;
    return fmt::format(
        "{{Update:{} Channel:{} Ibiquad:{} Biquad:{{Ibiquad:{} Frequency:{} Quality:{} Gain:{} "
        "Type:{} Bypass:{}}}}}",
        r.Update, r.Channel, r.Ibiquad, b.Ibiquad, b.Frequency, b.Quality, b.Gain, b.Type,
        b.Bypass);
  });
}

std::string BiquadsSummaryText(const Biquads& bs) {
  // Quality and Gain are widened to double and cut toward zero by TruncToInt32, so 0.7 shows as 0
  // and -3.5 as -3. Bypass is printed as a fixed 0 because the API biquad has no such field.
  return fmt::format("{{Len:{} Biquads:{}}}", bs.Len, ListText(bs.Biquad, [](const Biquad& b) {
                       return fmt::format("{{Frequency:{} Quality:{} Gain:{} Type:{} Bypass:0}}",
                                          b.Frequency, TruncToInt32(b.Quality),
                                          TruncToInt32(b.Gain), b.Type);
                     }));
}

std::string BiquadText(const Biquad& b) {
  return fmt::format("{{Ibiquad:{} Frequency:{} Gain:{} Quality:{} Type:{}}}", b.Ibiquad,
                     b.Frequency, b.Gain, b.Quality, b.Type);
}

std::string BiquadValuesText(const Biquad& b) {
  // Same field order as BiquadText, without the names.
  return fmt::format("{{{} {} {} {} {}}}", b.Ibiquad, b.Frequency, b.Gain, b.Quality, b.Type);
}

std::string BiquadsText(const Biquads& bs) {
  return fmt::format("{{Channel:{} Len:{} Biquad:{}}}", bs.Channel, bs.Len,
                     ListText(bs.Biquad, BiquadText));
}

}  // namespace kelp::link
