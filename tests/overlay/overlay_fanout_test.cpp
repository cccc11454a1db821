// Plays reaching overlay pages over real WebSockets: fan-out, no replay, the closing of a page that falls
// behind, a page's reports of plays it could not show, and the hub's wire form.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "net/server_fixture.hpp"
#include "overlay/overlay_server.hpp"
#include "support/eventually.hpp"

namespace wavelark::overlay {
namespace {

using test_support::BlockingWs;

using test_support::eventually;

OverlayPlayEvent sample_event(const std::string& id) {
  OverlayPlayEvent e;
  e.id = id;
  e.name = "Airhorn \"<b>\" ü";
  e.media_type = "image";
  e.url = "/media/" + id + ".png";
  e.duration_ms = 1500;
  e.volume = 1.0;
  e.grid_x = 2;
  e.grid_y = 1;
  e.grid_w = 4;
  e.grid_h = 3;
  e.always_show = true;
  e.chroma_key = "#00FF00";
  e.chroma_tolerance = 48;
  return e;
}

TEST(OverlayHubWire, KeysInOrderCompactAndStable) {
  auto e = sample_event("c1");
  EXPECT_EQ(to_json(e),
            R"({"id":"c1","name":"Airhorn \"<b>\" ü","mediaType":"image","url":"/media/c1.png","durationMs":1500,)"
            R"("volume":1.0,"gridX":2,"gridY":1,"gridW":4,"gridH":3,"alwaysShow":true,"chromaKey":"#00FF00",)"
            R"("chromaTolerance":48})");
  e.volume = 0.0;
  EXPECT_NE(to_json(e).find(R"("volume":0.0,)"), std::string::npos);
  e.name = "bad \xff utf-8";  // never throws; replaced
  EXPECT_NE(to_json(e).find("bad \xEF\xBF\xBD utf-8"), std::string::npos);
}

class Fanout : public ::testing::Test {
 protected:
  Fanout() : hub_(std::make_shared<OverlayHub>("/nonexistent", 0)) {
    hub_->set_play_failure_listener([this](const PagePlayFailure& f) {
      std::lock_guard lock(mu_);
      reports_.push_back(f);
    });
    net::ServerOptions opts = server_options(0);
    run_ = std::make_unique<test_support::ServerRunner>(overlay_routes(hub_), opts, 4);
  }
  std::unique_ptr<BlockingWs> connect() {
    auto ws = std::make_unique<BlockingWs>(run_->port());
    ws->set_read_timeout(std::chrono::seconds(10));
    return ws;
  }
  bool subscribers(std::size_t n) {
    return eventually([&] { return hub_->subscriber_count() == n; });
  }

  std::vector<PagePlayFailure> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

  std::mutex mu_;
  std::vector<PagePlayFailure> reports_;
  std::shared_ptr<OverlayHub> hub_;
  std::unique_ptr<test_support::ServerRunner> run_;
};

TEST_F(Fanout, FiftyPagesGetTheSameFrameAndLateOnesNoReplay) {
  hub_->publish(sample_event("before-anyone"));  // dropped: nobody listens
  std::vector<std::unique_ptr<BlockingWs>> pages;
  for (int i = 0; i < 50; ++i) pages.push_back(connect());
  ASSERT_TRUE(subscribers(50));
  pages[7]->send("hello?");  // a page's own frames get no answer and change nothing

  hub_->publish(sample_event("first"));
  const std::string expected = to_json(sample_event("first"));
  for (auto& p : pages) EXPECT_EQ(p->read(), expected);

  auto late = connect();
  ASSERT_TRUE(subscribers(51));
  hub_->publish(sample_event("second"));
  // The late page sees only what came after it connected.
  EXPECT_EQ(late->read(), to_json(sample_event("second")));
  for (auto& p : pages) EXPECT_EQ(p->read(), to_json(sample_event("second")));

  // Closing a page ends its connection's tasks: its subscription goes.
  pages[0]->close();
  pages.erase(pages.begin());
  EXPECT_TRUE(subscribers(50));
}

TEST_F(Fanout, APageFarBehindIsClosedSoItReconnectsWithoutHarmingOthers) {
  auto slow = connect();
  std::vector<std::unique_ptr<BlockingWs>> fast;
  for (int i = 0; i < 3; ++i) fast.push_back(connect());
  ASSERT_TRUE(subscribers(4));
  // Big frames fill the socket buffers of the page that does not read, so its queue grows past 64.
  constexpr int kBurst = 200;
  const std::string pad(256 * 1024, 'p');
  std::atomic<int> fast_got{0};
  std::vector<std::thread> readers;
  for (auto& f : fast)
    readers.emplace_back([&, ws = f.get()] {
      for (int i = 0; i < kBurst; ++i) {
        auto m = ws->read();
        if (!m || m->find("\"id\":\"" + std::to_string(i) + "\"") == std::string::npos) return;
        ++fast_got;
      }
    });
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kBurst; ++i) {
    auto e = sample_event(std::to_string(i));
    e.name = pad;
    hub_->publish(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(fast_got.load(), 3 * kBurst);  // every fast page got every play, in order

  // The server let the slow page go instead of keeping it connected and deaf.
  ASSERT_TRUE(subscribers(3));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "overlay: a page fell more than 64 plays behind; its connection is closed so it reconnects\n");
  // It reads what was already under way, in order, then its connection ends (which makes a real page
  // reconnect).
  int slow_got = 0;
  while (auto m = slow->read()) {
    EXPECT_NE(m->find("\"id\":\"" + std::to_string(slow_got) + "\""), std::string::npos);
    ++slow_got;
  }
  EXPECT_GT(slow_got, 0);
  EXPECT_LT(slow_got, kBurst - 64);

  hub_->publish(sample_event("after"));
  for (auto& f : fast) EXPECT_EQ(f->read(), to_json(sample_event("after")));

  // Reconnected, it hears the next play.
  slow = connect();
  ASSERT_TRUE(subscribers(4));
  hub_->publish(sample_event("again"));
  EXPECT_EQ(slow->read(), to_json(sample_event("again")));
}

TEST_F(Fanout, APageReportsAPlayItCouldNotShowOncePerPlay) {
  ::testing::internal::CaptureStderr();
  auto page = connect();
  ASSERT_TRUE(subscribers(1));
  const std::string report = R"({"type":"play-failed","id":"c1","mediaType":"video","code":3})";
  page->send(report);  // before any play: nothing to report on, ignored
  hub_->publish(sample_event("c1"));
  ASSERT_EQ(page->read(), to_json(sample_event("c1")));
  page->send(report);
  page->send(report);  // a second report of the one play: ignored
  // The server reads a page's frames in order: once the page is gone, all of them were looked at.
  page->close();
  ASSERT_TRUE(subscribers(0));
  EXPECT_EQ(reports().size(), 1u);

  auto next = connect();
  ASSERT_TRUE(subscribers(1));
  hub_->publish(sample_event("c2"));
  ASSERT_EQ(next->read(), to_json(sample_event("c2")));
  next->send(R"({"type":"play-failed","id":"c2","mediaType":"image","code":0})");
  ASSERT_TRUE(eventually([&] { return reports().size() == 2; }));
  EXPECT_EQ(hub_->subscriber_count(), 1u) << "reporting keeps the page connected";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "overlay: a page could not play clip c1: decoding failed\n"
            "overlay: a page could not play clip c2: the image did not load\n");
  auto got = reports();
  EXPECT_EQ(got[0].clip_id, "c1");
  EXPECT_EQ(got[0].kind, PagePlayFailure::Kind::decode);
  EXPECT_EQ(got[1].clip_id, "c2");
  EXPECT_EQ(got[1].kind, PagePlayFailure::Kind::image);
}

TEST(PageReport, OnlyAWellFormedReportCounts) {
  using Kind = PagePlayFailure::Kind;
  struct Case {
    std::string text;
    std::optional<Kind> kind;  // none: not a report
    std::string id;
  } cases[] = {
      {R"({"type":"play-failed","id":"5e0c-7d1a.clip","mediaType":"video","code":4})", Kind::unsupported,
       "5e0c-7d1a.clip"},
      {R"({"type":"play-failed","id":"a","mediaType":"sound","code":2})", Kind::network, "a"},
      {R"({"type":"play-failed","id":"a","mediaType":"sound","code":3})", Kind::decode, "a"},
      {R"({"type":"play-failed","id":"a","mediaType":"gif","code":4})", Kind::image, "a"},
      {R"({"type":"play-failed","mediaType":"video"})", Kind::unsupported, ""},
      // An id the page could only have made up is not passed on.
      {R"({"type":"play-failed","id":"../../etc","code":4})", Kind::unsupported, ""},
      {R"({"type":"play-failed","id":")" + std::string(65, 'a') + R"(","code":4})", Kind::unsupported, ""},
      {R"({"type":"play-failed","id":7,"code":"4"})", Kind::unsupported, ""},
      {R"({"type":"hello"})", std::nullopt, ""},
      {R"(["play-failed"])", std::nullopt, ""},
      {std::string(R"({"type":"play-failed"})") + '\0' + "{", std::nullopt, ""},
      {R"({"type":"play-failed","x":[[[[1]]]]})", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      {R"({"type":"play-failed","pad":")" + std::string(2000, 'p') + R"("})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto r = read_page_report(c.text);
    ASSERT_EQ(r.has_value(), c.kind.has_value());
    if (!r) continue;
    EXPECT_EQ(r->kind, *c.kind);
    EXPECT_EQ(r->clip_id, c.id);
  }
}

}  // namespace
}  // namespace wavelark::overlay
