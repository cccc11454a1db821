/*
 * Sends HTTPS requests over loopback to a fake server and checks both ends: the result the client
 * hands back and the request the fake recorded. Each call of send() builds a client and blocks
 * until its coroutine is done, so the tests read as plain sequential code. A result without a
 * value means that no usable answer came, with the reason in error(); an HTTP error status is
 * still a value. The TLS tests depend on which CA the whole process trusts, so a test that changes
 * this has to put the shared test CA back for those after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fake_twitch.hpp"
#include "net/http_client.hpp"
#include "run_task.hpp"
#include "tls_test_server.hpp"

namespace wavelark::net {
namespace {

using fakes::FakeTwitch;
using fakes::run_task;

// The client is a local that lives until run_task returns, so it outlasts the coroutine using it.
// The body limit is 8 MiB unless a test passes a smaller one.
Result<HttpResponse> send(HttpRequest req, std::size_t max_body = 8 * 1024 * 1024) {
  auto client = make_https_client(max_body);
  return run_task(client->send(std::move(req)));
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.start(); }
  FakeTwitch fake;
};

TEST_F(HttpsClientTest, PostsFormAndReadsTheAnswer) {
  auto res = send(HttpRequest::post_form(fake.oauth_url() + "/device",
                                         {{"client_id", "abc 123"}, {"scopes", "chat:read chat:edit"}}));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->ok());
  auto body = nlohmann::json::parse(res->body);
  EXPECT_EQ(body["user_code"], "ABCDEFGH");

  auto sent = fake.requests("/oauth2/device");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Spaces become %20, not '+', and ':' becomes %3A; the pairs keep the order in which they were
  // given.
  EXPECT_EQ(sent[0].body, "client_id=abc%20123&scopes=chat%3Aread%20chat%3Aedit");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("Host"), "127.0.0.1:" + std::to_string(fake.https_port()));
}

TEST_F(HttpsClientTest, SendsJsonHeadersAndEncodedQuery) {
  auto tokens = fake.issue_tokens("twitchdev");
  HttpRequest get = HttpRequest::get(fake.helix_url() + "/streams?first=1");
  // The URL already has "?first=1", so these pairs must be joined with '&' and not a second '?'. A
  // raw '&' or '=' in the value would split it, and the é goes out as its two UTF-8 bytes, %C3%A9.
  get.query = {{"user_login", "a b&c=d/é"}};
  get.header("Client-Id", "cid").header("Authorization", "Bearer " + tokens.access_token);
  auto res = send(get);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  auto sent = fake.requests("/helix/streams");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "first=1&user_login=a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(sent[0].header("Client-Id"), "cid");

  auto gql = send(HttpRequest::post_json(fake.gql_url(),
                                         R"({"query":"query { user(login: \"twitchdev\") { id login displayName } }"})")
                      .header("Client-ID", "x"));
  ASSERT_TRUE(gql) << gql.error();
  EXPECT_EQ(nlohmann::json::parse(gql->body)["data"]["user"]["displayName"], "TwitchDev");
  // The test sets no content type itself: post_json supplies it.
  EXPECT_EQ(fake.requests("/gql").at(0).header("Content-Type"), "application/json");
}

TEST_F(HttpsClientTest, NonSuccessStatusIsAResponse) {
  auto res = send(HttpRequest::get(fake.oauth_url() + "/validate").header("Authorization", "OAuth nope"));
  ASSERT_TRUE(res) << res.error();
  // The exchange itself worked, so the caller gets status, reason and body to look at; ok() is
  // what tells 401 from success.
  EXPECT_EQ(res->status, 401);
  EXPECT_FALSE(res->ok());
  EXPECT_EQ(res->reason, "Unauthorized");
  EXPECT_NE(res->body.find("invalid access token"), std::string::npos);
}

TEST_F(HttpsClientTest, RefusesAnOversizedBody) {
  // 4096 bytes against a limit of 1024. That the body is not valid JSON plays no part, as the
  // client fails on size alone.
  fake.push_reply("GET", "/helix/users", fakes::Reply::json(200, std::string(4096, 'x')));
  auto res = send(HttpRequest::get(fake.helix_url() + "/users"), 1024);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("too large"), std::string::npos) << res.error();
}

TEST_F(HttpsClientTest, TotalTimeLimitEndsAStalledAnswer) {
  fakes::Reply slow = fakes::Reply::json(200, "{}");
  // Far longer than the 300 ms limit below: if the limit were ignored, the answer would arrive in
  // the end and the test would fail on a successful result.
  slow.delay = std::chrono::seconds(20);
  fake.push_reply("GET", "/helix/users", slow);
  HttpRequest req = HttpRequest::get(fake.helix_url() + "/users");
  req.total_timeout = std::chrono::milliseconds(300);
  auto res = send(req);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
}

TEST_F(HttpsClientTest, SecretsStayOutOfErrorTexts) {
  fakes::Reply drop;
  // The request has to fail, as only a failure has an error text to search. Both the query value
  // and the header value contain "secret", so one search covers the two.
  drop.drop = true;
  fake.push_reply("GET", "/helix/users", drop);
  auto res = send(
      HttpRequest::get(fake.helix_url() + "/users?token=querysecret").header("Authorization", "Bearer headersecret"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().find("secret"), std::string::npos) << res.error();
}

TEST(HttpsClientTls, FailsWithoutTheTestCa) {
  FakeTwitch fake;
  fake.start();
  unsetenv("WAVELARK_EXTRA_CA_FILE");
  auto res = send(HttpRequest::get(fake.helix_url() + "/users"));
  // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and later
  // tests would then run without the CA.
  fakes::TestCa::shared().trust();
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("certificate verify failed"), std::string::npos) << res.error();
  // Verification fails during the handshake, before any HTTP is sent, so the fake has no request
  // on record.
  EXPECT_TRUE(fake.requests().empty());
}

// Connections share one client context; it is made again when the extra roots file is replaced.
TEST(HttpsClientTls, TrustFollowsTheExtraRootsFileWhenItIsReplaced) {
  FakeTwitch fake;  // its certificate comes from the shared test CA
  fake.start();
  const auto& ca = fakes::TestCa::shared();
  auto request = [&] { return send(HttpRequest::get(fake.helix_url() + "/users")); };
  ca.trust();
  ASSERT_TRUE(request());
  // A second CA that did not sign the fake's certificate: trusting it instead must turn the same
  // request from accepted to refused.
  fakes::TestCa other;
  other.trust();
  auto refused = request();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate verify failed"), std::string::npos) << refused.error();
  // Replaced the usual way (written beside it, then renamed over it): read again at the next connection.
  const std::string next = other.ca_file() + ".next";
  std::filesystem::copy_file(ca.ca_file(), next);
  // The path stays the same and trust() is not called again, so the next request can succeed only
  // if the client notices the new content. The copy lies beside its target because a rename cannot
  // cross file systems.
  std::filesystem::rename(next, other.ca_file());
  EXPECT_TRUE(request());
  ca.trust();
}

TEST(HttpsClientTls, FailsForAnotherHostName) {
  const auto& ca = fakes::TestCa::shared();
  ca.trust();
  test_support::SilentServer server(ca.issue("other", {"DNS:other.test"}));
  auto res = send(HttpRequest::get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("certificate verify failed"), std::string::npos) << res.error();
}

TEST(HttpsClientTls, ConnectTimeLimitEndsASilentServer) {
  test_support::SilentServer server(std::nullopt);  // accepts TCP, never speaks TLS
  HttpRequest req = HttpRequest::get("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  // The TCP connect succeeds here, so this limit must cover the TLS handshake too. With 200 ms
  // against a total of 60 s, the 30 s bound below tells which of the two fired and leaves room for
  // a slow machine.
  req.connect_timeout = std::chrono::milliseconds(200);
  req.total_timeout = std::chrono::seconds(60);
  auto start = std::chrono::steady_clock::now();
  auto res = send(req);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // the connect limit, not the total
}

TEST(HttpsClientTls, RefusesPlainAddresses) {
  auto res = send(HttpRequest::get("http://127.0.0.1:1/"));
  ASSERT_FALSE(res);
  // The text names the required scheme, which tells a refused address from a mere failure to
  // connect to port 1.
  EXPECT_NE(res.error().find("https://"), std::string::npos) << res.error();
}

TEST(FormEncode, EncodesEveryReservedByte) {
  // Keys are encoded like values: "k=&" becomes k%3D%26. A literal '+' must become %2B, since form
  // decoders read a bare '+' as a space; '~', '-', '.' and '_' pass unchanged.
  EXPECT_EQ(form_encode({{"a", "x y+z"}, {"k=&", "~-._é"}}), "a=x%20y%2Bz&k%3D%26=~-._%C3%A9");
  EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace wavelark::net
