// The StreamElements reader on an archive of many long-named entries: finding the alert and module
// documents among 4,000 entries whose names are each about 200 bytes. The time per iteration is the time
// to walk the whole archive for alert documents (every entry is one, so every entry is looked up).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "import/se_format.hpp"
#include "support/zip_builder.hpp"

namespace {

std::string long_named_archive(std::size_t entries) {
  std::vector<wavelark::test_support::ZipEntry> list;
  list.reserve(entries);
  const std::string folder = "export/" + std::string(180, 'd') + "/";
  for (std::size_t i = 0; i < entries; ++i)
    list.push_back({folder + "chat-alert-" + std::to_string(i) + ".json", R"({"raid":{"message":"hi"}})"});
  return wavelark::test_support::make_zip(list);
}

void BM_FindAlertDocuments(benchmark::State& state) {
  const std::string bytes = long_named_archive(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto archive = wavelark::backup::ZipReader::from_bytes(bytes);
    if (!archive) {
      state.SkipWithError(archive.error().c_str());
      return;
    }
    auto texts = wavelark::import::se::find_alert_documents(*archive);
    if (!texts) {
      state.SkipWithError(texts.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(texts->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindAlertDocuments)->Arg(500)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
