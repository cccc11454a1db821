// The libsecret store against a real Secret Service (scripts/test runs ctest inside a private D-Bus
// session with an unlocked gnome-keyring), and the in-memory store that unit tests use in its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/uuid.hpp"
#include "platform/secret_store.hpp"

namespace wavelark::platform {
namespace {

// Runs a shell command and returns its standard output (with `merge_stderr`, both streams: secret-tool
// prints the attributes of `search` results on stderr).
std::string run(const std::string& command, const std::string& input = {}, bool merge_stderr = false) {
  std::string out;
  std::string full = input.empty() ? command : "printf '%s' '" + input + "' | " + command;
  FILE* p = popen((full + (merge_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return out;
  std::array<char, 512> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no D-Bus session: run through scripts/test (private session with gnome-keyring)";
    // A fresh account per test so a developer's own keychain entries are never touched.
    account_ = "wavelark_test_" + new_uuid_v4().substr(0, 8);
  }
  void TearDown() override {
    if (!account_.empty()) (void)store_->remove(account_);
  }
  std::shared_ptr<SecretStore> store_ = make_libsecret_store();
  std::string account_;
};

TEST_F(LibsecretStoreTest, StoresReadsReplacesAndDeletes) {
  auto missing = store_->read(account_);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store_->write(account_, "first-tökén"));
  ASSERT_TRUE(store_->write(account_, "second-token"));
  auto back = store_->read(account_);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->value_or("<none>"), "second-token");

  // Replacing must not leave a second item behind.
  const std::string listing = run("secret-tool search --all service Wavelark account " + account_);
  std::size_t items = 0;
  for (std::size_t pos = 0; (pos = listing.find("secret = ", pos)) != std::string::npos; ++pos) ++items;
  EXPECT_EQ(items, 1u) << listing;

  ASSERT_TRUE(store_->remove(account_));
  auto gone = store_->read(account_);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(store_->remove(account_)) << "deleting a missing item is not a failure";
}

TEST_F(LibsecretStoreTest, ItemsCarryExactlyServiceAndAccountAttributes) {
  ASSERT_TRUE(store_->write(account_, "tok-123"));
  EXPECT_EQ(run("secret-tool lookup service Wavelark account " + account_), "tok-123");

  const std::string listing = run("secret-tool search --all service Wavelark account " + account_, {}, true);
  // No schema name of our own. gnome-keyring itself files every item of its on-disk keyring as a generic
  // secret and reports that type as the schema once it has reloaded the file (another writer in the same
  // session is enough), so that one is the keyring's, not ours.
  const auto schema_at = listing.find("schema = ");
  if (schema_at != std::string::npos) {
    EXPECT_EQ(listing.substr(schema_at, listing.find('\n', schema_at) - schema_at),
              "schema = org.freedesktop.Secret.Generic")
        << listing;
  }
  std::vector<std::string> attributes;
  for (std::size_t pos = 0; (pos = listing.find("attribute.", pos)) != std::string::npos;) {
    const auto end = listing.find(" = ", pos);
    attributes.push_back(listing.substr(pos + 10, end - pos - 10));
    pos = end;
  }
  EXPECT_THAT(attributes, ::testing::UnorderedElementsAre("service", "account")) << listing;
}

TEST_F(LibsecretStoreTest, ReadsAnItemStoredBySecretTool) {
  run("secret-tool store --label=external service Wavelark account " + account_, "from-outside");
  auto r = store_->read(account_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->value_or("<none>"), "from-outside");
  ASSERT_TRUE(store_->remove(account_));
  EXPECT_EQ(run("secret-tool lookup service Wavelark account " + account_), "");
}

TEST(LibsecretStoreNoServiceTest, FailsWithTheKeychainsTextInsteadOfFallingBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wavelark-bus", 1);
        auto store = make_libsecret_store();
        auto r = store->read("twitch_access_token");
        auto w = store->write("twitch_access_token", "x");
        auto d = store->remove("twitch_access_token");
        const bool all_failed = !r && !w && !d && !r.error().empty() && !w.error().empty();
        if (all_failed) std::fprintf(stderr, "keychain said: %s\n", w.error().c_str());
        std::exit(all_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "keychain said: .+");
}

TEST(LibsecretStoreNoServiceTest, ABusWithoutASecretServiceIsNamedWithWhatToInstall) {
  if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A session bus of our own that can start nothing: nobody provides org.freedesktop.secrets.
        char dir[] = "/tmp/wavelark-bus-XXXXXX";
        if (!mkdtemp(dir)) std::exit(2);
        const std::string config = std::string(dir) + "/bus.conf";
        FILE* f = std::fopen(config.c_str(), "w");
        std::fprintf(
            f,
            "<busconfig><type>session</type><listen>unix:dir=%s</listen><servicedir>%s</servicedir>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>",
            dir, dir);
        std::fclose(f);
        const std::string out = run("dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config);
        const auto nl = out.find('\n');
        if (nl == std::string::npos) std::exit(3);
        setenv("DBUS_SESSION_BUS_ADDRESS", out.substr(0, nl).c_str(), 1);
        auto store = make_libsecret_store();
        auto r = store->read("twitch_access_token");
        auto w = store->write("twitch_access_token", "x");
        const std::string pid = out.substr(nl + 1, out.find_first_not_of("0123456789", nl + 1) - nl - 1);
        (void)std::system(("kill " + pid + "; rm -rf " + dir).c_str());
        const bool named = !r && !w && r.error() == kNoSecretService && w.error() == kNoSecretService;
        std::fprintf(stderr, "keychain said: %s\n", w ? "ok" : w.error().c_str());
        std::exit(named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "keychain said: No keychain is available");
}

// A keychain that does not answer until released, as one behind an unlock prompt.
class StuckStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view a) override {
    wait();
    return inner.read(a);
  }
  Status write(std::string_view a, std::string_view s) override {
    wait();
    return inner.write(a, s);
  }
  Status remove(std::string_view a) override {
    wait();
    return inner.remove(a);
  }
  void release() {
    {
      std::lock_guard lock(mu);
      stuck = false;
    }
    cv.notify_all();
  }
  // Whether a call has reached the keychain (and so waits behind the prompt).
  bool entered() const { return entered_.load(); }
  MemorySecretStore inner;

 private:
  void wait() {
    entered_.store(true);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !stuck; });
  }
  std::atomic<bool> entered_{false};
  std::mutex mu;
  std::condition_variable cv;
  bool stuck = true;
};

TEST(TimeLimitedStoreTest, AStuckKeychainAnswersInTimeAndCallsNotBegunNeverRun) {
  auto stuck = std::make_shared<StuckStore>();
  ASSERT_TRUE(stuck->inner.write("a", "1"));
  auto store = with_time_limit(stuck, std::chrono::milliseconds(20));
  const std::string timeout = keychain_timeout_text(std::chrono::milliseconds(20));
  EXPECT_EQ(timeout,
            "The keychain did not answer within 1 second. If your login keyring is locked, unlock it (its "
            "prompt may be waiting behind other windows), then try again.");

  // A read that reaches the keychain waits behind the prompt. On a loaded machine a read may still sit in
  // the queue when its short limit passes: given up, it never runs, so reads are tried until one has begun.
  for (int i = 0; i < 1000 && !stuck->entered(); ++i) EXPECT_EQ(store->read("a").error(), timeout);
  ASSERT_TRUE(stuck->entered());
  EXPECT_EQ(store->write("a", "2").error(), timeout);  // queued behind it: given up, never to run
  EXPECT_EQ(store->remove("a").error(), timeout);

  // Once the keychain answers, the same store works again, in order (on a loaded machine a try may still
  // miss the short limit; each is given up like the ones above).
  stuck->release();
  Status written = fail("not tried");
  for (int i = 0; i < 1000 && !written; ++i) written = store->write("b", "3");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(stuck->inner.peek("b"), "3");
  EXPECT_EQ(stuck->inner.peek("a"), "1");  // the write and the removal that were given up never ran
}

TEST(MemorySecretStoreTest, BehavesLikeTheKeychain) {
  MemorySecretStore store;
  EXPECT_FALSE(store.read("a").value().has_value());
  ASSERT_TRUE(store.write("a", "1"));
  ASSERT_TRUE(store.write("a", "2"));
  EXPECT_EQ(store.read("a").value(), "2");
  EXPECT_TRUE(store.remove("a"));
  EXPECT_TRUE(store.remove("a"));
  EXPECT_FALSE(store.read("a").value().has_value());

  store.fail_with("Keychain locked");
  EXPECT_EQ(store.read("a").error(), "Keychain locked");
  EXPECT_EQ(store.write("a", "3").error(), "Keychain locked");
  EXPECT_EQ(store.remove("a").error(), "Keychain locked");
}

}  // namespace
}  // namespace wavelark::platform
