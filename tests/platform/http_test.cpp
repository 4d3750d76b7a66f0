/*
 * Runs http_request against a fake server on loopback and checks both sides: what the server
 * received and how the response is classified. A response can fail in two ways: the transport
 * broke, with status 0 or a refused body and a reason in error, or a complete answer came back
 * with an error status. Tests give the server a handler, send one or more requests and then read
 * its recorded requests. Secrets placed in a URL are searched for in the error text, where they
 * must not appear.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include "fakes/http_server.h"
#include "platform/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::FakeHttpRequest;
using ostrel::testing::FakeHttpResponse;
using ostrel::testing::FakeHttpServer;

// A plain GET; the long default limit keeps a slow machine from failing tests that are not about
// time.
HttpRequest get(std::string url, std::chrono::milliseconds timeout = 10s) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

TEST(HttpRequest, GetReachesTheFakeWithQueryAndHeaders) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    if (request.path != "/v1/forecast") return FakeHttpResponse::text(404, "nope");
    return FakeHttpResponse::json(200, R"({"city": "İzmir"})");
  });
  HttpRequest request;
  request.url = server.base_url() + "/v1/forecast?q=%C4%B0zmir+merkez&format=j1";
  request.headers = {{"Accept", "application/json"}, {"X-Goog-Api-Key", "k"}};
  HttpResponse response = http_request(request);
  EXPECT_TRUE(response.success()) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"city": "İzmir"})");

  ASSERT_EQ(server.request_count(), 1u);
  FakeHttpRequest seen = server.requests().front();
  EXPECT_EQ(seen.method, "GET");
  // The target is recorded as sent, while query_param decodes it: %C4%B0 is the UTF-8 form of İ
  // and the plus sign becomes a space.
  EXPECT_EQ(seen.target, "/v1/forecast?q=%C4%B0zmir+merkez&format=j1");
  EXPECT_EQ(seen.query_param("q"), "İzmir merkez");
  EXPECT_EQ(seen.query_param("format"), "j1");
  EXPECT_FALSE(seen.has_query_param("missing"));
  // Header names are matched without regard to case, so lower and upper case both find what was
  // sent.
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("X-GOOG-API-KEY"), "k");
}

TEST(HttpRequest, PostBodyAndErrorStatuses) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    if (request.method == "POST") return FakeHttpResponse::json(500, "{\"echo\": " + request.body + "}");
    return FakeHttpResponse::text(404, "not here");
  });
  HttpRequest post;
  post.method = "POST";
  post.url = server.base_url() + "/v1beta/models/m:generateContent";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = R"({"contents": [{"parts": [{"text": "ç"}]}]})";
  HttpResponse response = http_request(post);
  // A 500 is still a complete answer: the transport worked and the body is kept, but success() is
  // false.
  EXPECT_TRUE(response.transport_ok());
  EXPECT_FALSE(response.success());
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "{\"echo\": " + post.body + "}");
  EXPECT_EQ(server.requests().front().body, post.body);
  EXPECT_EQ(server.requests().front().header("Content-Type"), "application/json");

  HttpResponse missing = http_request(get(server.base_url() + "/x"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not here");
  EXPECT_FALSE(missing.success());
}

TEST(HttpRequest, FollowsRedirects) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    if (request.path == "/start") {
      FakeHttpResponse response;
      response.status = 302;
      // The location has no host, so the client must resolve it against the address it asked
      // first; the query has to survive the hop.
      response.headers = {{"Location", "/final?x=1"}};
      return response;
    }
    return FakeHttpResponse::text(200, "arrived " + request.query);
  });
  HttpResponse response = http_request(get(server.base_url() + "/start"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "arrived x=1");
}

TEST(HttpRequest, TimeOutIsReportedWithoutTheSecretQuery) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpResponse response = FakeHttpResponse::text(200, "late");
    response.delay = 5s;
    return response;
  });
  HttpRequest request;
  request.url = server.base_url() + "/slow?key=SECRET-123&part=statistics";
  request.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  HttpResponse response = http_request(request);
  // The limit is 300 ms and the answer takes 5 s. Anything under 4 s shows the call did not wait
  // for the answer, with room left for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_TRUE(response.timed_out);
  // Status 0 means no answer arrived, so callers can tell a time-out from an HTTP error.
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.transport_ok());
  EXPECT_FALSE(response.error.empty());
  EXPECT_EQ(response.error.find("SECRET"), std::string::npos) << response.error;
  server.stop();  // cuts the pending delay short
}

TEST(HttpRequest, RefusedConnectionIsATransportError) {
  int port = 0;
  {
    // The inner scope ends the server before the request is sent, which leaves a port number that
    // was just free and now has no listener.
    FakeHttpServer closed;
    port = closed.port();
  }
  HttpResponse response = http_request(get("http://127.0.0.1:" + std::to_string(port) + "/x?key=SECRET-123", 3s));
  EXPECT_FALSE(response.transport_ok());
  EXPECT_FALSE(response.timed_out);
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error.find("SECRET"), std::string::npos) << response.error;

  // If the client accepted this scheme, it would return the content of a local file as a body.
  HttpResponse bad_scheme = http_request(get("file:///etc/passwd"));
  EXPECT_FALSE(bad_scheme.transport_ok());
  EXPECT_TRUE(bad_scheme.body.empty());
}

TEST(HttpRequest, OversizedAnswerIsRefusedNotHeld) {
  FakeHttpServer server([](const FakeHttpRequest& request) {
    // 64 * 1024 * 1024 + 1 is 67108865 bytes, one more than the limit; other paths get 1 KiB to
    // show that normal answers still pass.
    return FakeHttpResponse::text(200, std::string(request.path == "/huge" ? 64 * 1024 * 1024 + 1 : 1024, 'x'));
  });
  HttpResponse huge = http_request(get(server.base_url() + "/huge", 30s));
  EXPECT_FALSE(huge.transport_ok());
  EXPECT_FALSE(huge.success());
  // The part that did arrive is dropped too, so a caller cannot take a cut body for a whole one.
  EXPECT_TRUE(huge.body.empty());
  EXPECT_NE(huge.error.find("64 MiB"), std::string::npos) << huge.error;

  HttpResponse normal = http_request(get(server.base_url() + "/normal"));
  EXPECT_TRUE(normal.success()) << normal.error;
  EXPECT_EQ(normal.body.size(), 1024u);
}

TEST(HttpRequest, CallerCanLowerTheSizeLimit) {
  FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse::text(200, std::string(5000, 'x')); });
  HttpRequest request = get(server.base_url() + "/page");
  request.max_body_bytes = 4096;
  const HttpResponse capped = http_request(request);
  EXPECT_FALSE(capped.transport_ok());
  EXPECT_TRUE(capped.body.empty());
  EXPECT_NE(capped.error.find("4096 bytes"), std::string::npos) << capped.error;
  // The limit is inclusive: 5000 bytes pass at 5000, while the same answer was refused at 4096.
  request.max_body_bytes = 5000;
  EXPECT_EQ(http_request(request).body.size(), 5000u);
}

TEST(FakeHttpServer, KeepAliveConnectionsAndParallelClients) {
  FakeHttpServer server([](const FakeHttpRequest& request) { return FakeHttpResponse::text(200, request.path); });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop changes it while the threads run. Each path is
    // unique, such as /t2/4, so an answer delivered to the wrong client would not be counted.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        std::string path = "/t" + std::to_string(i) + "/" + std::to_string(round);
        if (http_request(get(server.base_url() + path)).body == path) ++good;
      }
    });
  }
  // The joins come before the count is read and before server and good, both captured by
  // reference, go out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 30);
  // Six threads with five rounds each make 30 requests, and the server must have recorded them
  // all.
  EXPECT_TRUE(server.wait_for_requests(30, 1s));
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace ostrel
