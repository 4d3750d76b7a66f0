// The content generation client against the HTTP fake on loopback.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/http_server.h"
#include "platform/gemini_content.h"
#include "platform/base64.h"

namespace ostrel {
namespace {

using ostrel::testing::FakeHttpRequest;
using ostrel::testing::FakeHttpResponse;
using ostrel::testing::FakeHttpServer;
using namespace std::chrono_literals;

class GeminiContentTest : public ::testing::Test {
 protected:
  // The fixture's server is already listening when SetUp runs, so its address can go into the
  // variable before a test uses a client. gtest builds a new fixture for each test, which is why
  // request counts start at zero.
  void SetUp() override { setenv("OSTREL_GEMINI_URL", server.base_url().c_str(), 1); }
  void TearDown() override { unsetenv("OSTREL_GEMINI_URL"); }
  FakeHttpServer server;
};

TEST_F(GeminiContentTest, PostsTheDocumentedRequestAndReadsTheText) {
  // The answer mixes a thought part, two text parts and a second candidate. The thought is left
  // out of both results; text joins the parts of the first candidate only, while part_texts goes
  // on into the second.
  server.set_handler([](const FakeHttpRequest&) {
    return FakeHttpResponse::json(200, R"({"candidates":[
      {"content":{"parts":[{"text":"düşünce","thought":true},{"text":"Ekranda "},{"text":"bir hata var."}]}},
      {"content":{"parts":[{"text":"ikinci"}]}}]})");
  });
  GeminiContentClient client("gizli-anahtar");
  // The length is given because the bytes hold a NUL: without it the string would end after the
  // eight bytes before it, and the encoded image would not cover binary data.
  std::string image("\x89PNG\r\n\x1a\n\x00\x01", 10);
  GeneratedContent answer = client.generate_content("models/gemini-2.0-flash", "Bu hatayi oku", image, "image/png");
  EXPECT_EQ(answer.text, "Ekranda bir hata var.");
  EXPECT_EQ(answer.part_texts, (std::vector<std::string>{"Ekranda ", "bir hata var.", "ikinci"}));

  // Exactly one request also shows that a good answer is not asked for twice.
  ASSERT_EQ(server.request_count(), 1u);
  const FakeHttpRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(request.header("x-goog-api-key"), "gizli-anahtar");
  // The body is compared as text, so key order, the lack of spaces and the temperature of 0.2 are
  // all fixed by this test.
  EXPECT_EQ(
      request.body,
      R"({"contents":[{"role":"user","parts":[{"text":"Bu hatayi oku"},{"inlineData":{"mimeType":"image/png","data":")" +
          base64_encode(image) + R"("}}]}],"generationConfig":{"temperature":0.2}})");
}

TEST_F(GeminiContentTest, ModelIdWithoutItsPrefixIsCompleted) {
  // An empty candidate list is a valid answer and must not throw; only the path matters here.
  server.set_handler([](const FakeHttpRequest&) { return FakeHttpResponse::json(200, R"({"candidates":[]})"); });
  GeminiContentClient("k").generate_content("gemini-2.5-flash", "p", "x", "image/jpeg");
  EXPECT_EQ(server.requests().at(0).path, "/v1beta/models/gemini-2.5-flash:generateContent");
}

TEST_F(GeminiContentTest, ErrorsAreToldApartByType) {
  struct Case {
    int status;
    const char* body;
    std::chrono::milliseconds delay;
    const char* kind;
    const char* message;
  };
  // 5xx counts as a server error, while 429 and 400 count as API errors. A body that is not the
  // JSON error form is quoted after the status, as in "500: oops". The last case would succeed but
  // answers after 1500 ms, well past the client's 400 ms.
  const Case cases[] = {
      {503, R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})", 0ms, "server",
       "503 UNAVAILABLE: The model is overloaded."},
      {500, "oops", 0ms, "server", "500: oops"},
      {429, R"({"error":{"code":429,"message":"Quota exceeded for metric","status":"RESOURCE_EXHAUSTED"}})", 0ms, "api",
       "429 RESOURCE_EXHAUSTED: Quota exceeded for metric"},
      {400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})", 0ms, "api",
       "400 INVALID_ARGUMENT: API key not valid."},
      {200, R"({"candidates":[]})", 1500ms, "timeout", "timed out"},
  };
  for (const auto& c : cases) {
    server.set_handler([&c](const FakeHttpRequest&) {
      FakeHttpResponse response = FakeHttpResponse::json(c.status, c.body);
      response.delay = c.delay;
      return response;
    });
    GeminiContentClient client("sir-anahtar", 400ms);
    std::string kind, message;
    try {
      client.generate_content("models/m", "p", "x", "image/png");
      // Reached only if nothing was thrown; "none" matches no case, so a missing error fails
      // below.
      kind = "none";
    } catch (const GeminiTimeoutError& e) {
      kind = "timeout", message = e.what();
    } catch (const GeminiServerError& e) {
      kind = "server", message = e.what();
      EXPECT_EQ(e.status(), c.status);
    } catch (const GeminiApiError& e) {
      // Keep this handler last: handlers are tried in order, and one for a base class would take
      // the types derived from it.
      kind = "api", message = e.what();
      EXPECT_EQ(e.status(), c.status);
    }
    EXPECT_EQ(kind, c.kind) << c.body;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // The key travels in a header and must not turn up in a message that may be shown or logged.
    EXPECT_EQ(message.find("sir-anahtar"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace ostrel
