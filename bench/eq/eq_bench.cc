// Encode and decode of a full 3114-byte EQ image. The floor is a plain parse and compact
// dump of the same JSON document with the JSON library, measured in the same run.
#include <benchmark/benchmark.h>

#include <random>

#include "core/console.h"
#include "eq/eq_layout.h"
#include "eq/eq_service.h"

namespace kelp::eq {
namespace {

// A full image with varied bytes (gain flags limited to mute and invert).
Bytes fullImage() {
  std::mt19937 rng(42);
  Bytes image(layout::kImageSize);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  for (std::uint32_t a = layout::kGainBase; a < layout::kMixerBase; a += layout::kGainSize) {
    image[a] &= 0x03;
  }
  return image;
}

// The EQ document that covers every byte of the image: the decoded image, with the
// limiter and mixer blocks in the encoder's form.
std::string fullDocument() {
  console::Capture quiet;
  const Bytes image = fullImage();
  Json doc = Json::parse(*EqService().EqDecode(image));
  doc["Limit"] = doc["Limiter"];
  doc.erase("Limiter");
  Json rows = Json::object();
  for (std::size_t r = 0; r < layout::kMixerRows; ++r) {
    rows[std::to_string(r)] = doc["Mixer"][0]["param"]["mixer"][r];
  }
  doc["Mixer"][0]["param"]["mixer"] = rows;
  return JsonText(doc);
}

void BM_EqEncodeFullImage(benchmark::State& state) {
  const std::string doc = fullDocument();
  std::size_t bytes = 0;
  for (auto _ : state) {
    console::Capture quiet;  // console text is formatted but not written to the terminal
    EqService eq;
    hex::MemImage image;
    benchmark::DoNotOptimize(eq.EqEncode(ToBytes(doc), image));
    bytes = image.Segments().at(0).Data.size();
  }
  if (bytes != layout::kImageSize) state.SkipWithError("document does not fill the image");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_EqEncodeFullImage)->Unit(benchmark::kMicrosecond);

void BM_EqDecodeFullImage(benchmark::State& state) {
  const Bytes image = fullImage();
  for (auto _ : state) {
    console::Capture quiet;
    EqService eq;
    benchmark::DoNotOptimize(eq.EqDecode(image));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_EqDecodeFullImage)->Unit(benchmark::kMicrosecond);

void BM_FloorParseAndDumpDocument(benchmark::State& state) {
  const std::string doc = fullDocument();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Json::parse(doc).dump());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_FloorParseAndDumpDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelp::eq

BENCHMARK_MAIN();
