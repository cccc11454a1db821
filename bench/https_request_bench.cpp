// One Helix request's whole cost on the streamer's machine: the client's TLS set-up, a new connection with
// its handshake (every Helix call opens one), the request and the answer, against the fake Twitch over
// loopback. The fake's work is in the figure too; what the bot's side adds is the difference between builds.
#include <benchmark/benchmark.h>

#include "fake_twitch.hpp"
#include "net/http_client.hpp"
#include "run_task.hpp"

namespace {

using namespace wavelark;

void BM_HelixRequest(benchmark::State& state) {
  fakes::FakeTwitch fake;
  fake.start();
  auto client = net::make_https_client();
  const auto request = net::HttpRequest::get(fake.helix_url() + "/users").header("Authorization", "Bearer t");
  for (auto _ : state) {
    auto answer = fakes::run_task(client->send(request));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->status);
  }
}
BENCHMARK(BM_HelixRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
