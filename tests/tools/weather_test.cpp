// get_weather_summary against the loopback HTTP fake standing in for the weather service.
#include <gtest/gtest.h>

#include "fakes/http_server.h"
#include "tool_test_support.h"
#include "tools/weather.h"

namespace ostrel {
namespace {

using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::ScopedEnv;

// Drives the weather sentence end to end over HTTP: the fixture starts a local server, points
// OSTREL_WEATHER_URL at it and lets each test choose the reply. The tests compare the sentence
// returned and then, where it matters, the request the server recorded. Every failure, whether a
// bad status, an unusable body, a refused connection or a time-out, must end in this one sentence.
// The server's handler reads the shared reply_ at request time, so a test has to set it before it
// calls.
constexpr const char* FAILURE = "Hava durumu bilgisi şu anda alınamadı.";

// Pastes the values into the JSON unescaped, so they must not hold quotes or backslashes. The area
// name differs from the places asked for, which shows that the sentence repeats the caller's place
// and not the service's.
std::string condition(const char* temp, const char* feels, const char* desc, const char* humidity) {
  return std::string(R"({"current_condition": [{"temp_C": ")") + temp + R"(", "FeelsLikeC": ")" + feels +
         R"(", "weatherDesc": [{"value": ")" + desc + R"("}], "humidity": ")" + humidity +
         R"("}], "nearest_area": [{"areaName": [{"value": "Somewhere"}]}]})";
}

// Member order matters. reply_ comes before server_ because the handler reads it through this, so
// it is built first and destroyed last; url_ comes after server_ because it needs the base
// address.
class Weather : public ::testing::Test {
 protected:
  Weather()
      : server_([this](const FakeHttpRequest&) { return reply_; }),
        url_("OSTREL_WEATHER_URL", server_.base_url()),
        location_("OSTREL_WEATHER_LOCATION", std::nullopt) {}

  // The size check does not stop the test, so an empty list is answered with a blank request
  // instead of calling front() on it.
  FakeHttpRequest only_request() {
    const auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? FakeHttpRequest{} : requests.front();
  }

  FakeHttpResponse reply_ = FakeHttpResponse::json(200, condition("12", "12", "Clear", "40"));
  FakeHttpServer server_;
  ScopedEnv url_;
  // Unset for each test, so a location configured on the machine cannot change the default place.
  ScopedEnv location_;
};

TEST_F(Weather, SentenceForAPlace) {
  EXPECT_EQ(get_weather_summary("Ankara").text, "Ankara için hava durumu: 12 derece, clear, nem yüzde 40.");
  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/Ankara");
  EXPECT_EQ(request.query, "format=j1&lang=tr");
  EXPECT_EQ(request.header("User-Agent"), "OSTREL macOS");
}

TEST_F(Weather, Pieces) {
  struct Case {
    std::string body;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {condition("12", "9", "Clear", "40"),
       "Ankara için hava durumu: 12 derece, clear, hissedilen 9 derece, nem yüzde 40."},
      {condition("-3", "-8", "Light Snow Showers", "93"),
       "Ankara için hava durumu: -3 derece, light snow showers, hissedilen -8 derece, nem yüzde 93."},
      // Empty values leave their piece out; the felt temperature alone still counts.
      {condition("", "5", "", ""), "Ankara için hava durumu: hissedilen 5 derece."},
      {R"({"current_condition": [{"temp_C": "20", "humidity": "55"}]})",
       "Ankara için hava durumu: 20 derece, nem yüzde 55."},
      {R"({"current_condition": [{"temp_C": 7, "FeelsLikeC": 7, "weatherDesc": [], "humidity": 81}]})",
       "Ankara için hava durumu: 7 derece, nem yüzde 81."},
      // The Turkish description asked for (lang=tr) wins; the English one only stands in for it.
      {R"({"current_condition": [{"temp_C": "14", "lang_tr": [{"value": "Parçalı Bulutlu"}],)"
       R"( "weatherDesc": [{"value": "Partly cloudy"}]}]})",
       "Ankara için hava durumu: 14 derece, parçalı bulutlu."},
      {R"({"current_condition": [{"temp_C": "14", "lang_tr": [{"value": "  "}],)"
       R"( "weatherDesc": [{"value": "Partly cloudy"}]}]})",
       "Ankara için hava durumu: 14 derece, partly cloudy."},
      {R"({"current_condition": [{"temp_C": "14", "lang_tr": "bozuk", "weatherDesc": [{"value": "Mist"}]}]})",
       "Ankara için hava durumu: 14 derece, mist."},
      // Nothing to say: the failure sentence.
      {condition("", "", "", ""), FAILURE},
      {R"({"current_condition": []})", FAILURE},
      {R"({"weather": []})", FAILURE},
      {R"({"current_condition": "sunny"})", FAILURE},
      {R"([1, 2, 3])", FAILURE},
      {"<html>Service Unavailable</html>", FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reply_ = FakeHttpResponse::json(200, c.body);
    const ToolResult result = get_weather_summary("Ankara");
    EXPECT_EQ(result.text, c.sentence);
    EXPECT_EQ(result.is(ToolOutcome::failed), c.sentence == FAILURE);
  }
}

TEST_F(Weather, DefaultPlace) {
  const auto expected = "Istanbul için hava durumu: 12 derece, clear, nem yüzde 40.";
  EXPECT_EQ(get_weather_summary().text, expected);
  EXPECT_EQ(get_weather_summary("").text, expected);
  EXPECT_EQ(get_weather_summary("   ").text, expected);
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/Istanbul");

  ScopedEnv configured("OSTREL_WEATHER_LOCATION", " Izmir ");
  EXPECT_EQ(get_weather_summary(std::nullopt).text, "Izmir için hava durumu: 12 derece, clear, nem yüzde 40.");
  EXPECT_EQ(server_.requests().back().path, "/Izmir");
  EXPECT_EQ(get_weather_summary("  Bursa ").text, "Bursa için hava durumu: 12 derece, clear, nem yüzde 40.");
  EXPECT_EQ(server_.requests().back().path, "/Bursa");

  ScopedEnv blank("OSTREL_WEATHER_LOCATION", "");
  get_weather_summary().text;
  EXPECT_EQ(server_.requests().back().path, "/Istanbul");
}

TEST_F(Weather, PlaceIsEscapedInThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"New York", "/New%20York"},
      {"Şanlıurfa", "/%C5%9Eanl%C4%B1urfa"},
      // Characters that would change the request stay part of the name.
      {"a/b?format=xml#x", "/a%2Fb%3Fformat%3Dxml%23x"},
  };
  for (const auto& [place, path] : cases) {
    server_.clear_requests();
    EXPECT_EQ(get_weather_summary(place).text, place + " için hava durumu: 12 derece, clear, nem yüzde 40.");
    const auto request = only_request();
    EXPECT_EQ(request.path, path);
    EXPECT_EQ(request.query, "format=j1&lang=tr");
  }
}

TEST_F(Weather, ServiceFailures) {
  reply_ = FakeHttpResponse::json(500, condition("12", "12", "Clear", "40"));
  EXPECT_EQ(get_weather_summary("Ankara").text, FAILURE);
  reply_ = FakeHttpResponse::text(404, "Unknown location");
  EXPECT_EQ(get_weather_summary("Ankara").text, FAILURE);

  server_.stop();
  EXPECT_EQ(get_weather_summary("Ankara").text, FAILURE);  // connection refused
}

TEST_F(Weather, SlowServiceTimesOut) {
  reply_.delay = std::chrono::seconds(30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_weather_summary("Ankara", std::chrono::milliseconds(300)).text, FAILURE);
  // The request waits out its time-out, not less, and gives up long before the late answer.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

}  // namespace
}  // namespace ostrel
