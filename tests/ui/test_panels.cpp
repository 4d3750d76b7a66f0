// The side panels: card geometry, focus emphasis, colours and texts of the cards, weather card
// parsing and refresh, location detection, the statistics poll, and the painted left column of
// a real window (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/http_server.h"
#include "session/dispatcher.h"
#include "tools/tool_test_support.h"
#include "ui/hud_canvas.h"
#include "ui/ostrel_ui.h"
#include "ui/panel_model.h"
#include "ui/sound_manager.h"

namespace ostrel {
namespace {

using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

using testing::ScopedEnv;
using testing::TempDir;

std::string weather_json(const char* temp, const char* feels, const char* desc, const char* humidity) {
  return std::string(R"({"current_condition": [{"temp_C": ")") + temp + R"(", "FeelsLikeC": ")" + feels +
         R"(", "weatherDesc": [{"value": ")" + desc + R"("}], "humidity": ")" + humidity + R"("}]})";
}

// ---------------------------------------------------------------- geometry and emphasis

TEST(CardHeights, ShareTheColumnByWeight) {
  EXPECT_EQ(panels::card_heights(900, {0, 0, 0, 0}), (std::array<int, 4>{162, 148, 207, 223}));
  EXPECT_EQ(panels::card_heights(900, {0, 0.5, 0, 0}), (std::array<int, 4>{145, 211, 185, 199}));
  // At or below the threshold the card keeps its base weight.
  EXPECT_EQ(panels::card_heights(900, {0, 0.08, 0, 0}), (std::array<int, 4>{162, 148, 207, 223}));
  for (int h : {520, 777, 1320, 2160}) {
    const auto heights = panels::card_heights(h, {0.9, 0, 0, 0});
    EXPECT_EQ(heights[0] + heights[1] + heights[2] + heights[3], h - 72 - 26 - 20 - 3 * 14) << h;
  }
}

TEST(FocusBoost, EnvelopeAndPulse) {
  const double now = 1000.0;
  const double until = now + 5.6;  // a weather focus of 5600 ms, just started
  // sin(0.12 t) = 1 at t = pi / 0.24, = -1 at t = 3 pi / 0.24; ticks are whole, so look near them.
  auto extremes = [&](double remaining) {
    double low = 1, high = 0;
    for (long t = 0; t < 200; ++t) {
      const double b = panels::focus_boost("weather", "weather", now + remaining, now, t);
      low = std::min(low, b);
      high = std::max(high, b);
    }
    return std::pair{low, high};
  };
  auto [low, high] = extremes(5.6);
  EXPECT_NEAR(high, 1.0, 1e-3);
  EXPECT_NEAR(low, 0.3, 1e-3);
  EXPECT_NEAR(panels::focus_boost("weather", "weather", until, now, 0), 0.65, 1e-12);
  // Full until the last 4 s, then a linear fade.
  EXPECT_NEAR(panels::focus_boost("weather", "weather", now + 4.0, now, 0), 0.65, 1e-12);
  EXPECT_NEAR(panels::focus_boost("weather", "weather", now + 2.0, now, 0), 0.325, 1e-12);
  // The pulse dips to 0.08 or below from about 1.07 s before the end, and stays there in the last 0.32 s.
  EXPECT_GT(extremes(1.1).first, panels::FOCUS_THRESHOLD);
  EXPECT_LE(extremes(1.0).first, panels::FOCUS_THRESHOLD);
  EXPECT_GT(extremes(1.0).second, panels::FOCUS_THRESHOLD);
  EXPECT_LE(extremes(0.32).second, panels::FOCUS_THRESHOLD + 1e-12);
  // Over, or another card's focus.
  EXPECT_EQ(panels::focus_boost("weather", "weather", now, now, 13), 0.0);
  EXPECT_EQ(panels::focus_boost("weather", "weather", now - 1, now, 13), 0.0);
  EXPECT_EQ(panels::focus_boost("time", "weather", until, now, 13), 0.0);

  EXPECT_TRUE(panels::focus_active("nosuchcard", until, now));
  EXPECT_FALSE(panels::focus_active("weather", now, now));
  EXPECT_FALSE(panels::focus_active("", until, now));
}

// ---------------------------------------------------------------- colours and texts

TEST(CardValues, Colours) {
  struct Case {
    double percent;
    bool battery;
    const char* normal;
    const char* dimmed;
  };
  for (const Case& c : {Case{56, false, "#ff6600", "#8d7f77"}, Case{55, false, "#00d4c0", "#8ea19d"},
                        Case{80, false, "#ff6600", "#8d7f77"}, Case{81, false, "#ff3344", "#8a7779"},
                        Case{0, false, "#00d4c0", "#8ea19d"}, Case{19, true, "#ff3344", "#8a7779"},
                        Case{20, true, "#00ff88", "#85a393"}, Case{100, true, "#00ff88", "#85a393"}}) {
    const auto role = c.battery ? panels::battery_value_role(c.percent) : panels::load_value_role(c.percent);
    EXPECT_STREQ(panels::value_hex(role, false), c.normal) << c.percent << (c.battery ? " battery" : " load");
    EXPECT_STREQ(panels::value_hex(role, true), c.dimmed) << c.percent << (c.battery ? " battery" : " load");
  }
  EXPECT_STREQ(panels::role_hex(panels::ColorRole::Warning, false), "#ff9900");  // upload line: C_ORG2
  EXPECT_STREQ(panels::role_hex(panels::ColorRole::CardFill, true), "#071111");
}

TEST(CardValues, RatesAndUptime) {
  EXPECT_EQ(panels::rate_text(999.9), "999.9 KB/s");
  EXPECT_EQ(panels::rate_text(1000), "1.0 MB/s");
  EXPECT_EQ(panels::rate_text(0), "0.0 KB/s");
  EXPECT_EQ(panels::rate_text(25600), "25.0 MB/s");
  EXPECT_EQ(panels::uptime_text(100 * 3600 + 2 * 60 + 3), "UPTIME  100:02:03");
  EXPECT_EQ(panels::uptime_text(59.99), "UPTIME  00:00:59");
  EXPECT_EQ(panels::uptime_text(-3), "UPTIME  00:00:00");  // clock set back
}

// ---------------------------------------------------------------- weather card

TEST(WeatherCardParsing, Cases) {
  using Card = panels::WeatherCard;
  const Card failure{"", "--", {"Hava durumu alınamadı."}};
  const std::vector<std::pair<std::string, Card>> cases = {
      {"Ankara için hava durumu: 12 derece, clear, nem yüzde 40.", {"Ankara", "12°C", {"clear", "nem yüzde 40"}}},
      {"Ankara için hava durumu: 12 derece, clear, hissedilen 9 derece, nem yüzde 40.",
       {"Ankara", "12°C", {"clear", "hissedilen 9 derece", "nem yüzde 40"}}},
      {"Hava durumu bilgisi şu anda alınamadı.", failure},
      {"Bilgi alınamadi", failure},
      {"", failure},
      {"Ankara için hava durumu", {"Ankara", "--", {"Anlık veri hazır."}}},
      {"new york için hava durumu: 3 derece.", {"New York", "3°C", {"Anlık veri hazır."}}},
      {"İSTANBUL için hava durumu: 8 derece", {"İstanbul", "8°C", {"Anlık veri hazır."}}},
      {"şanlıurfa için hava durumu: 30 derece, sunny", {"Şanlıurfa", "30°C", {"sunny"}}},
      {"Weather: 5 derece, sunny", {"", "5°C", {"sunny"}}},
      {"X için hava durumu: 1 derece, a, b, c, d.", {"X", "1°C", {"a", "b", "c"}}},
      {"X için hava durumu:  ,  , 4 derece ,", {"X", "4°C", {"Anlık veri hazır."}}},
  };
  for (const auto& [summary, card] : cases) {
    SCOPED_TRACE(summary);
    const Card parsed = panels::parse_weather_card(summary);
    EXPECT_EQ(parsed.city, card.city);
    EXPECT_EQ(parsed.primary, card.primary);
    EXPECT_EQ(parsed.details, card.details);
  }
}

TEST(WeatherCardRefresh, PlaceAndFailures) {
  std::vector<std::string> asked;
  int detections = 0;
  auto fetch = [&](const std::string& place) {
    asked.push_back(place);
    return place + " için hava durumu: 12 derece, clear, nem yüzde 40.";
  };
  auto detect = [&](std::optional<std::string> answer) {
    return [&detections, answer] {
      ++detections;
      return answer;
    };
  };

  auto card = panels::refresh_weather_card([] { return false; }, detect("Ankara"), fetch);
  EXPECT_EQ(card, (panels::WeatherCard{"Istanbul", "12°C", {"clear", "nem yüzde 40"}}));
  EXPECT_EQ(detections, 0) << "auto-detection off: no lookup";

  card = panels::refresh_weather_card([] { return true; }, detect("Ankara"), fetch);
  EXPECT_EQ(card.city, "Ankara");
  card = panels::refresh_weather_card([] { return true; }, detect(std::nullopt), fetch);
  EXPECT_EQ(card.city, "Istanbul");
  EXPECT_EQ(asked, (std::vector<std::string>{"Istanbul", "Ankara", "Istanbul"}));

  const panels::WeatherCard failed{"Istanbul", "--", {"Hava durumu alınamadı."}};
  EXPECT_EQ(panels::refresh_weather_card([] { return false; }, detect(std::nullopt),
                                         [](const std::string&) -> std::string { throw std::runtime_error("x"); }),
            failed);
  EXPECT_EQ(panels::refresh_weather_card([]() -> bool { throw std::runtime_error("bad config"); }, detect(std::nullopt),
                                         fetch),
            failed);
}

TEST(LocationDetection, FirstNonEmptyOfCityRegionCountry) {
  FakeHttpResponse reply = FakeHttpResponse::json(200, "{}");
  FakeHttpServer server([&](const FakeHttpRequest&) { return reply; });
  ScopedEnv geo("OSTREL_GEO_URL", server.base_url() + "/");

  const std::vector<std::pair<FakeHttpResponse, std::optional<std::string>>> cases = {
      {FakeHttpResponse::json(200,
                              R"({"ip": "192.0.2.1", "city": "Izmir", "region": "Aegean", "country_name": "Turkey"})"),
       "Izmir"},
      {FakeHttpResponse::json(200, R"({"city": "", "region": "Marmara", "country_name": "Turkey"})"), "Marmara"},
      {FakeHttpResponse::json(200, R"({"city": null, "region": "  ", "country_name": "Turkey"})"), "Turkey"},
      {FakeHttpResponse::json(200, R"({"error": true, "reason": "RateLimited"})"), std::nullopt},
      {FakeHttpResponse::json(429, R"({"city": "Izmir"})"), std::nullopt},
      {FakeHttpResponse::json(500, R"({"city": "Izmir"})"), std::nullopt},
      {FakeHttpResponse::text(200, "<html>nope</html>"), std::nullopt},
      {FakeHttpResponse::json(200, R"(["Izmir"])"), std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer.body);
    reply = answer;
    EXPECT_EQ(panels::detect_system_location(), expected);
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/json/");

  server.stop();
  EXPECT_EQ(panels::detect_system_location(), std::nullopt);
}

// ---------------------------------------------------------------- statistics poll

TEST(StatsPoll, FillsTheRecordAndTheNetworkRate) {
  TempDir dir;
  auto net_dev = [&](std::uint64_t recv, std::uint64_t sent) {
    dir.write("proc/net/dev", "Inter-|   Receive\n face |bytes\n  eth0: " + std::to_string(recv) + " 1 0 0 0 0 0 0 " +
                                  std::to_string(sent) + " 1 0 0 0 0 0 0\n");
  };
  dir.write("proc/stat", "cpu  100 0 50 800 50 0 0 0 0 0\n");
  dir.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
  dir.write("sys/class/power_supply/BAT0/type", "Battery\n");
  dir.write("sys/class/power_supply/BAT0/capacity", "19\n");
  net_dev(1'000'000, 100'000);

  double clock = 5000.0;
  panels::StatsPoller poller({dir.path() / "proc", dir.path() / "sys"}, [&] { return clock; });
  EXPECT_EQ(poller.snapshot(), (panels::StatsRecord{0, 0, 0, 100, 0, 0}));
  poller.prime();

  dir.write("proc/stat", "cpu  140 0 60 830 60 10 0 0 0 0\n");
  net_dev(1'000'000 + 2 * 1024 * 300, 100'000 + 2 * 1024 * 12);  // 300 KB/s down, 12 KB/s up over 2 s
  clock += 2.0;
  ASSERT_TRUE(poller.poll());
  auto record = poller.snapshot();
  EXPECT_NEAR(record.cpu, 60.0, 1e-9);
  EXPECT_NEAR(record.ram, 75.0, 1e-9);
  EXPECT_GT(record.disk, 0.0);  // the real root file system
  EXPECT_NEAR(record.battery, 19.0, 1e-9);
  EXPECT_NEAR(record.net_down, 300.0, 1e-9);
  EXPECT_NEAR(record.net_up, 12.0, 1e-9);

  // A failing step ends the poll: the processor reading before it is kept, the rest stays,
  // and the next poll measures the network over the whole time since the last good reading.
  fs::remove(dir.path() / "proc/meminfo");
  dir.write("proc/stat", "cpu  150 0 60 920 60 10 0 0 0 0\n");  // 100 ticks, 10 busy
  net_dev(5'000'000'000, 5'000'000'000);
  clock += 3.0;
  ASSERT_TRUE(poller.poll());
  record = poller.snapshot();
  EXPECT_NEAR(record.cpu, 10.0, 1e-9);
  EXPECT_NEAR(record.ram, 75.0, 1e-9);
  EXPECT_NEAR(record.net_down, 300.0, 1e-9);

  dir.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
  fs::remove_all(dir.path() / "sys/class/power_supply/BAT0");
  net_dev(1'000'000 + 2 * 1024 * 300 + 5 * 1024 * 100, 50);  // counters reset (interface re-created)
  clock += 2.0;
  ASSERT_TRUE(poller.poll());
  record = poller.snapshot();
  EXPECT_NEAR(record.ram, 50.0, 1e-9);
  EXPECT_NEAR(record.battery, 100.0, 1e-9) << "no battery reads as full";
  EXPECT_NEAR(record.net_down, 100.0, 1e-9);
  EXPECT_EQ(record.net_up, 0.0) << "a counter that went back is no negative rate";
}

TEST(StatsPoll, APollStartingWhileAnotherRunsIsSkipped) {
  TempDir dir;
  testing::write_sample_machine(dir);
  // The clock is read once by the baseline and once near the end of each poll; the first poll
  // is held there, inside its work, until the test lets it go.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, release = false;
  int clock_reads = 0;
  panels::StatsPoller poller(testing::roots_of(dir), [&] {
    std::unique_lock lock(mutex);
    if (++clock_reads == 2) {
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    return 100.0 * clock_reads;
  });
  poller.prime();
  dir.write("proc/net/dev",
            "Inter-|\n face |\n  eth0: 5103400 1 0 0 0 0 0 0 303400 1 0 0 0 0 0 0\n");  // +100 KB each way

  bool first_result = false;
  std::thread first([&] { first_result = poller.poll(); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  // The second poll runs aside, so one that waited for the first could not hang the test.
  auto second = std::async(std::launch::async, [&] { return poller.poll(); });
  const bool second_returned = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(second_returned) << "the second poll waited for the first";
  EXPECT_EQ(poller.snapshot(), panels::StatsRecord{}) << "the record changed before the poll ended";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  EXPECT_FALSE(second.get()) << "a second poll ran beside the first";
  EXPECT_TRUE(first_result);
  const auto record = poller.snapshot();
  EXPECT_NEAR(record.ram, 75.0, 1e-9);
  EXPECT_NEAR(record.battery, 57.0, 1e-9);
  EXPECT_NEAR(record.net_down, 1.0, 1e-9);  // 100 KB over the 100 s between the clock readings
  EXPECT_NEAR(record.net_up, 1.0, 1e-9);
  EXPECT_EQ(clock_reads, 2) << "the skipped poll touched the previous network reading";
}

// ---------------------------------------------------------------- the window

// The writing end of a named pipe that a reader waits on. feed() waits (bounded) for the reader
// to open it, writes and closes. When nothing was fed after `watchdog`, a watchdog releases the
// reader and puts a plain file in the pipe's place (a frame stuck on the read would otherwise
// hang the test); the destructor releases a reader that was never fed.
class PipeFeeder {
 public:
  explicit PipeFeeder(fs::path path, std::chrono::seconds watchdog = std::chrono::seconds(30))
      : path_(std::move(path)), watchdog_([this, watchdog] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, watchdog, [this] { return cancelled_; })) return;
          lock.unlock();
          fired_ = true;
          write_when_open("", std::chrono::seconds(2));
          // Later reads find a plain empty file instead of waiting again.
          std::ofstream(path_.string() + ".plain");
          std::error_code ec;
          fs::rename(path_.string() + ".plain", path_, ec);
        }) {}
  ~PipeFeeder() {
    cancel_watchdog();
    if (!fed_) write_when_open("", std::chrono::seconds(2));
  }

  bool feed(const std::string& text) {
    cancel_watchdog();
    fed_ = true;
    return write_when_open(text, std::chrono::seconds(20));
  }
  bool watchdog_fired() const { return fired_; }

 private:
  void cancel_watchdog() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  bool write_when_open(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int fd = -1;
    // Opening without blocking succeeds only once a reader has the pipe open.
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }

  fs::path path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  std::atomic<bool> fired_{false};
  bool fed_ = false;
  std::thread watchdog_;  // last: starts once the fields above exist
};

// A window on a private data folder, a silent sound manager and a fake weather service.
class PanelWindow : public ::testing::Test {
 protected:
  PanelWindow()
      : appdata_("APPDATA", data_.path().string()),
        weather_url_("OSTREL_WEATHER_URL", weather_.base_url()),
        geo_url_("OSTREL_GEO_URL", weather_.base_url()) {}

  std::unique_ptr<OstrelUI> make_window() {
    OstrelUI::Options options;
    options.sound = std::make_unique<SoundManager>(data_.path() / "no-sfx");
    options.exit_process = [](int) {};
    auto window = std::make_unique<OstrelUI>(std::move(options));
    return window;
  }

  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // One frame as the animation runs it, the frame counter standing at `tick` before it.
  static void frame_after(OstrelUI& window, long tick) {
    window.canvas()->clock().go_to_frame(tick);
    window.canvas()->advance_frame();
  }

  // The current frame at 1440 x 900 with frames stopped.
  QImage frame_at_1440x900(OstrelUI& window) {
    window.canvas()->stop_frames();
    window.lay_out_for(1440, 900);
    return window.render_frame();
  }

  TempDir data_;
  FakeHttpResponse reply_ = FakeHttpResponse::json(200, weather_json("12", "9", "Clear", "40"));
  FakeHttpServer weather_{[this](const FakeHttpRequest&) { return reply_; }};
  ScopedEnv appdata_;
  ScopedEnv weather_url_;
  ScopedEnv geo_url_;
};

TEST_F(PanelWindow, RefreshDueWhileBusyDoesNothing) {
  reply_.delay = std::chrono::milliseconds(800);
  auto window = make_window();  // the construction's refresh; frame 1 asks again and is skipped
  window->canvas()->stop_frames();
  EXPECT_TRUE(window->canvas()->panels().weather_refresh_running());
  frame_after(*window, 1800);  // frames 1801 and 3601 are due while it still runs
  frame_after(*window, 3600);
  EXPECT_EQ(window->canvas()->panels().weather_card(), panels::initial_weather_card());

  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));
  EXPECT_EQ(weather_.request_count(), 1u);
  EXPECT_EQ(weather_.requests().front().path, "/Istanbul");
  EXPECT_EQ(window->canvas()->panels().weather_card(),
            (panels::WeatherCard{"Istanbul", "12°C", {"clear", "hissedilen 9 derece", "nem yüzde 40"}}));

  // A frame that is not due starts nothing; once the refresh is done, the next due one runs.
  reply_ = FakeHttpResponse::json(500, "{}");
  frame_after(*window, 1801);
  EXPECT_FALSE(window->canvas()->panels().weather_refresh_running());
  frame_after(*window, 5400);
  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));
  EXPECT_EQ(weather_.request_count(), 2u);
  EXPECT_EQ(window->canvas()->panels().weather_card(), (panels::WeatherCard{"", "--", {"Hava durumu alınamadı."}}));
}

TEST_F(PanelWindow, FramesBringLiveValuesToTheCards) {
  auto window = make_window();
  window->canvas()->stop_frames();
  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));

  // The statistics of a fixture machine, with its baseline taken now; then two seconds of load.
  TempDir machine;
  testing::write_sample_machine(machine);
  double clock = 1000.0;
  auto poller = std::make_shared<panels::StatsPoller>(testing::roots_of(machine), [&] { return clock; });
  poller->prime();
  window->canvas()->panels().set_stats_poller(poller);
  machine.write("proc/stat", "cpu  160 0 50 810 50 0 0 0 0 0\n");  // 60 busy of 70 ticks
  machine.write("sys/class/power_supply/BAT0/capacity", "19\n");
  machine.write("proc/net/dev", "Inter-|\n face |\n  eth0: " + std::to_string(5001000 + 2 * 1024 * 1000) +
                                    " 1 0 0 0 0 0 0 " + std::to_string(201000 + 2 * 1024 * 300) + " 1 0 0 0 0 0 0\n");
  clock += 2.0;

  const QImage before = frame_at_1440x900(*window);
  frame_after(*window, 88);  // frame 89: no poll yet
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(window->canvas()->panels().stats(), panels::StatsRecord{});
  frame_after(*window, 89);  // frame 90 starts the poll on a background thread
  ASSERT_TRUE(wait_until([&] { return window->canvas()->panels().stats().ram > 0; }));
  const auto stats = window->canvas()->panels().stats();
  EXPECT_NEAR(stats.cpu, 60.0 / 70.0 * 100.0, 1e-9);
  EXPECT_NEAR(stats.ram, 75.0, 1e-9);
  EXPECT_NEAR(stats.battery, 19.0, 1e-9);
  EXPECT_NEAR(stats.net_down, 1000.0, 1e-9);
  EXPECT_NEAR(stats.net_up, 300.0, 1e-9);

  // Frame 1801 refreshes the weather card from the service.
  reply_ = FakeHttpResponse::json(200, weather_json("21", "21", "Sunny", "30"));
  frame_after(*window, 1800);
  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));
  EXPECT_EQ(window->canvas()->panels().weather_card(),
            (panels::WeatherCard{"Istanbul", "21°C", {"sunny", "nem yüzde 30"}}));

  // The painted cards follow: bars in their new colours, other texts in the weather card.
  const QImage after = frame_at_1440x900(*window);
  const int system_top = 72 + 10 + 162 + 14 + 148 + 14;
  auto bar_fill = [&](const QImage& frame, int row) {
    return frame.pixelColor(10 + 14 + 2, system_top + 66 + 30 * row + 14 + 3);
  };
  EXPECT_EQ(bar_fill(after, 0), QColor(C_RED)) << "CPU at 86 %";
  EXPECT_EQ(bar_fill(after, 1), QColor(C_ORG)) << "RAM at 75 %";
  EXPECT_EQ(bar_fill(after, 3), QColor(C_RED)) << "battery at 19 %";
  EXPECT_EQ(bar_fill(before, 3), QColor(C_GREEN)) << "no reading yet: battery 100 %";
  // The CPU bar now reaches past its first tenth.
  EXPECT_EQ(after.pixelColor(10 + 14 + 100, system_top + 66 + 14 + 3), QColor(C_RED));
  EXPECT_NE(before.pixelColor(10 + 14 + 100, system_top + 66 + 14 + 3), QColor(C_RED));
  const int weather_top = 72 + 10 + 162 + 14;
  const QRect primary(10 + 14, weather_top + 40, 150, 36);
  EXPECT_NE(before.copy(primary), after.copy(primary)) << "the temperature text did not change";
  const QRect rates(10 + 14, system_top + 188, 300, 16);
  EXPECT_NE(before.copy(rates), after.copy(rates)) << "the network rates did not change";
  after.copy(0, 0, window->layout().LEFT_W + 30, 900)
      .save(QString::fromStdString((fs::path(PANELS_ARTIFACT_DIR) / "left_column_live.png").string()), "PNG");
}

TEST_F(PanelWindow, AHungStatisticsReadHoldsNoFrame) {
  auto window = make_window();
  window->canvas()->stop_frames();
  TempDir machine;
  testing::write_sample_machine(machine);
  auto poller = std::make_shared<panels::StatsPoller>(testing::roots_of(machine));
  poller->prime();
  window->canvas()->panels().set_stats_poller(poller);
  // /proc/stat as a pipe nobody writes: the poll's read waits until the test feeds it.
  const fs::path stat = machine.path() / "proc/stat";
  fs::remove(stat);
  ASSERT_EQ(::mkfifo(stat.c_str(), 0600), 0);
  PipeFeeder feeder(stat);

  frame_after(*window, 89);          // frame 90: the poll starts and hangs on the read
  for (long t = 90; t < 200; ++t) {  // frame 180's poll is due meanwhile
    window->canvas()->advance_frame();
    window->render_frame();
  }
  ASSERT_FALSE(feeder.watchdog_fired()) << "a frame waited for the statistics read";
  EXPECT_EQ(window->canvas()->panels().stats(), panels::StatsRecord{});

  ASSERT_TRUE(feeder.feed("cpu  100 0 50 800 50 0 0 0 0 0\n"));
  ASSERT_TRUE(wait_until([&] { return window->canvas()->panels().stats().ram > 0; }));
  const auto stats = window->canvas()->panels().stats();
  EXPECT_NEAR(stats.ram, 75.0, 1e-9);
  EXPECT_NEAR(stats.battery, 57.0, 1e-9);
}

TEST_F(PanelWindow, ToolCallsBringTheirCardForward) {
  auto window = make_window();
  window->canvas()->stop_frames();
  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));
  struct Case {
    const char* tool;
    const char* args;
    const char* section;
    double seconds;
  };
  for (const Case& c : {Case{"get_weather", R"({"location": "Ankara"})", "weather", 5.6},
                        Case{"sys_info", R"({"query": "saat"})", "time", 5.2},
                        Case{"sys_info", R"({"query": "ram"})", "system", 5.2}}) {
    SCOPED_TRACE(c.tool + std::string(" ") + c.args);
    // The tool runs off the UI thread, as on the session's workers; its window calls are posted.
    auto call = std::async(std::launch::async,
                           [&] { return run_tool_once(c.tool, ordered_json::parse(c.args), *window).text; });
    ASSERT_TRUE(wait_until([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const std::string result = call.get();
    ASSERT_TRUE(wait_until([&] { return window->canvas()->panels().focus().section == c.section; }));
    EXPECT_NEAR(window->canvas()->panels().focus().until - wall_seconds(), c.seconds, 1.0);
    const LeftPanelSnapshot shown =
        window->canvas()->panels().snapshot(window->layout(), 13);  // frame 13: the pulse at its top
    for (std::size_t i = 0; i < panels::CARDS.size(); ++i) {
      const auto& card = panels::CARDS[i];
      const double boost = shown.boosts[i];
      if (card.section == std::string(c.section)) {
        EXPECT_GT(boost, panels::FOCUS_THRESHOLD) << card.section;
      } else {
        EXPECT_EQ(boost, 0.0) << card.section;
      }
    }
    if (c.section == std::string("weather")) {
      EXPECT_EQ(result, "Ankara için hava durumu: 12 derece, clear, hissedilen 9 derece, nem yüzde 40.");
      EXPECT_EQ(weather_.requests().back().path, "/Ankara");
    }
  }
}

TEST_F(PanelWindow, LevelBarStaysInsideItsFrame) {
  auto window = make_window();
  window->canvas()->stop_frames();
  const QColor fill(C_RED), black(Qt::black), trough("#061212"), outline(C_DIM);
  for (double percent : {150.0, -5.0, std::nan(""), 0.0, 50.0}) {
    SCOPED_TRACE(percent);
    QImage image(100, 20, QImage::Format_RGB32);
    image.fill(black);
    {
      QPainter painter(&image);
      draw_level_bar(painter, 10, 5, 50, 7, percent, fill);
    }
    EXPECT_EQ(image.pixelColor(10, 8), outline);
    EXPECT_EQ(image.pixelColor(60, 8), outline);
    EXPECT_EQ(image.pixelColor(61, 8), black) << "painted past the bar";
    EXPECT_EQ(image.pixelColor(35, 4), black);
    const bool full = percent > 100;
    const bool half = percent == 50.0;
    EXPECT_EQ(image.pixelColor(59, 8), full ? fill : trough);
    EXPECT_EQ(image.pixelColor(30, 8), full || half ? fill : trough);
    EXPECT_EQ(image.pixelColor(11, 8), percent > 0 ? fill : trough);
  }
}

TEST_F(PanelWindow, FramesDoNotWaitForASlowService) {
  reply_.delay = std::chrono::seconds(8);
  auto window = make_window();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) frame_at_1440x900(*window);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(window->canvas()->panels().weather_refresh_running());
  weather_.stop();  // cuts the delay short so the window can close
}

TEST_F(PanelWindow, FocusDimsTheOtherCards) {
  auto window = make_window();
  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));
  const QColor fill("#030d0d"), dimmed_fill("#071111");
  // A point inside each card, away from its texts: right part, a few px above its bottom.
  auto card_pixels = [&](const QImage& frame, const std::array<int, 4>& heights) {
    std::array<QColor, 4> colours;
    int y = 72 + 10;
    for (int i = 0; i < 4; ++i) {
      colours[i] = frame.pixelColor(300, y + heights[i] - 4);
      y += heights[i] + 14;
    }
    return colours;
  };

  QImage frame = frame_at_1440x900(*window);
  for (const QColor& c : card_pixels(frame, {162, 148, 207, 223})) EXPECT_EQ(c.name(), fill.name());

  // An unknown card name: every card dims, none grows.
  window->canvas()->panels().focus("nosuchcard", 30);
  frame = frame_at_1440x900(*window);
  for (const QColor& c : card_pixels(frame, {162, 148, 207, 223})) EXPECT_EQ(c.name(), dimmed_fill.name());

  // The weather card in full emphasis: taller, wider, glowing; the others dimmed.
  window->canvas()->panels().focus("weather", 30);
  window->canvas()->clock().go_to_frame(13);  // sin(0.12 * 13) is nearly 1: the pulse at its top
  frame = frame_at_1440x900(*window);
  const auto colours = card_pixels(frame, {145, 211, 185, 199});
  EXPECT_EQ(colours[0].name(), dimmed_fill.name());
  EXPECT_EQ(colours[1].name(), fill.name());
  EXPECT_EQ(colours[2].name(), dimmed_fill.name());
  EXPECT_EQ(colours[3].name(), dimmed_fill.name());
  // The glow outline runs along the grown card's left edge (x0 + 14 * b).
  const double b =
      panels::focus_boost("weather", "weather", window->canvas()->panels().focus().until, wall_seconds(), 13);
  const QColor glow = frame.pixelColor(10 + static_cast<int>(14 * b), 72 + 10 + 145 + 14 + 100);
  EXPECT_GT(glow.green(), 100) << glow.name().toStdString();
  EXPECT_LT(glow.red(), 10) << glow.name().toStdString();
}

TEST_F(PanelWindow, LeftColumnWithRealValues) {
  auto window = make_window();
  ASSERT_TRUE(wait_until([&] { return !window->canvas()->panels().weather_refresh_running(); }));
  // Two polls of this machine a moment apart, as the frame would start them.
  window->canvas()->panels().poll_stats();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  window->canvas()->panels().poll_stats();
  const auto stats = window->canvas()->panels().stats();
  EXPECT_GT(stats.ram, 0.0);
  EXPECT_GT(stats.disk, 0.0);

  const QImage frame = frame_at_1440x900(*window);
  const QImage column = frame.copy(0, 0, window->layout().LEFT_W + 30, 900);
  const fs::path png = fs::path(PANELS_ARTIFACT_DIR) / "left_column.png";
  ASSERT_TRUE(column.save(QString::fromStdString(png.string()), "PNG")) << png;
  std::printf("left column: %s\n", png.string().c_str());
  // The whole window as the user sees it, widgets included.
  window->resize(1440, 900);
  window->lay_out_for(1440, 900);
  EXPECT_TRUE(window->grab().save(QString::fromStdString((png.parent_path() / "hud_window.png").string()), "PNG"));

  // The time card's title is gold, the memory bar's fill is in its value colour.
  auto has_colour = [&](int x0, int y0, int x1, int y1, const QColor& colour) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (frame.pixelColor(x, y) == colour) return true;
    return false;
  };
  EXPECT_TRUE(has_colour(24, 90, 140, 110, QColor(C_GOLD)));
  const int ram_bar_y = 72 + 10 + 162 + 14 + 148 + 14 + 66 + 30 + 14 + 3;
  const QColor ram_colour(panels::value_hex(panels::load_value_role(stats.ram), false));
  EXPECT_EQ(frame.pixelColor(10 + 14 + 1, ram_bar_y), ram_colour);

  // The same column while the weather card has the focus, for a look at the emphasis.
  window->canvas()->panels().focus("weather", 5.6);
  window->canvas()->clock().go_to_frame(13);
  const QImage focused = frame_at_1440x900(*window).copy(0, 0, window->layout().LEFT_W + 30, 900);
  EXPECT_TRUE(
      focused.save(QString::fromStdString((png.parent_path() / "left_column_weather_focus.png").string()), "PNG"));
}

TEST_F(PanelWindow, ConversationPanelFrame) {
  auto window = make_window();
  window->set_state("LISTENING");
  const QImage frame = frame_at_1440x900(*window);
  // Fill, then the corner bracket in C_MID at the panel's top-left corner (1088, 80).
  EXPECT_EQ(frame.pixelColor(1088 + 40, 80 + 60).name(), QColor("#030d0d").name());
  EXPECT_EQ(frame.pixelColor(1088 + 5, 80).name(), QColor(C_MID).name());
  EXPECT_EQ(frame.pixelColor(1088 + 20, 80 + 28).name(), QColor(C_DIM).name());
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Headless even when run by hand or listed by the test discovery (which passes no environment).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
