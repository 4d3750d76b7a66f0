#pragma once
// The data and arithmetic behind the HUD's side panels, kept apart from painting so it can be
// checked without a window: card table and heights, the focus emphasis, value colours, the
// texts of the system card, the weather card record and its parsing, the statistics poll and
// location detection. Nothing here paints or touches a widget.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_stats.h"
#include "ui/hud_palette.h"

namespace ostrel::panels {

// The four info cards of the left column, top to bottom.
struct CardSpec {
  const char* section;  // the name focus_panel takes
  double weight;        // share of the column's height
  const char* title;
};
inline constexpr std::array<CardSpec, 4> CARDS = {{
    {"time", 0.22, "TIME"},
    {"weather", 0.20, "WEATHER · ISTANBUL"},
    {"system", 0.28, "SYSTEM STATUS"},
    {"health", 0.30, "HEALTH SUMMARY"},
}};

inline constexpr double FOCUS_THRESHOLD = 0.08;  // a boost above this counts as focused
inline constexpr int CARD_GAP = 14;

// The card's emphasis 0..1: full until the last 4 s of the focus, then a linear fade, all the
// while pulsing between 0.3 and 1.0 of that envelope with the frame counter.
double focus_boost(std::string_view section, std::string_view focus, double focus_until, double now, long tick);

// Whether some focus is active at `now` (a name, and its end still ahead).
bool focus_active(std::string_view focus, double focus_until, double now);

// Heights of the four cards on a surface `surface_height` high, given each card's boost.
// They add up to the card area exactly (the last card takes the truncation remainder).
std::array<int, 4> card_heights(int surface_height, const std::array<double, 4>& boosts, int header_h = HDR_H,
                                int footer_h = FOOTER_H);

// Which colour a load or battery value takes.
enum class ValueRole { Primary, Warning, Alarm, Good };
ValueRole load_value_role(double percent);     // CPU, RAM, DISK: above 80 alarm, above 55 warning
ValueRole battery_value_role(double percent);  // below 20 alarm, otherwise good

// "#rrggbb" of a colour role, normal or dimmed.
enum class ColorRole { Label, Text, Primary, Good, Date, Warning, Alarm, CardFill, CardCorner, CardTitle, Rule };
const char* role_hex(ColorRole role, bool dimmed);  // CardCorner and CardTitle: dimmed form only
const char* dimmed_hex(ColorRole role);
const char* value_hex(ValueRole role, bool dimmed);

// "999.9 KB/s" below 1000 KB/s, otherwise MB/s with one decimal ("1.0 MB/s").
std::string rate_text(double kilobytes_per_second);

// "UPTIME  hh:mm:ss" of whole seconds; hours are not wrapped ("UPTIME  100:02:03").
std::string uptime_text(double seconds);

// The weather card: the summary's place, the temperature and up to three further details.
struct WeatherCard {
  std::string city;
  std::string primary;
  std::vector<std::string> details;
  bool operator==(const WeatherCard&) const = default;
};
WeatherCard initial_weather_card();         // "--", "--", ["Hava praqnozu yüklənir..."]
WeatherCard failed_refresh_weather_card();  // "Istanbul", "--", ["Hava durumu alınamadı."]

// Turns a weather summary ("Ankara için hava durumu: 12 derece, clear, nem yüzde 40.") into
// card fields; the failure sentence gives an empty city and "Hava durumu alınamadı.".
WeatherCard parse_weather_card(const std::string& summary);

// One weather refresh: whether to auto-detect (read from the configuration), the place
// (detected, or "Istanbul" when detection gives nothing or is off), its summary, the card.
// A failure of any step gives the failed-refresh card. Blocking; runs on the refresh thread.
WeatherCard refresh_weather_card(const std::function<bool()>& auto_detect,
                                 const std::function<std::optional<std::string>()>& detect,
                                 const std::function<std::string(const std::string&)>& fetch);

// The city of this machine's public address from the IP-geolocation service (GET {base}/json/,
// 6 s; base OSTREL_GEO_URL or https://ipapi.co): the first non-empty of city, region and
// country_name; nothing on any failure. Blocking; never throws.
std::optional<std::string> detect_system_location();

// The statistics record the system card shows.
struct StatsRecord {
  double cpu = 0.0;
  double ram = 0.0;
  double disk = 0.0;
  double battery = 100.0;
  double net_up = 0.0;    // KB/s
  double net_down = 0.0;  // KB/s
  bool operator==(const StatsRecord&) const = default;
};

// The statistics poll with its previous network reading. The record is published whole under
// a lock; a poll that starts while another still runs returns at once, so the previous
// counters belong to one poll at a time. Any thread may call every member.
class StatsPoller {
 public:
  using Clock = std::function<double()>;  // wall-clock seconds

  explicit StatsPoller(StatsRoots roots = {}, Clock clock = {});

  // Takes the baseline: network counters and their time, and the processor reading.
  void prime();

  // One poll: cpu, ram, disk, battery, network rate, in this order; a failing step ends the
  // poll and keeps what the steps before it stored. False when another poll was running.
  bool poll();

  StatsRecord snapshot() const;

 private:
  double now() const;

  SystemStats stats_;
  Clock clock_;
  std::mutex poll_mutex_;  // one poll at a time
  std::optional<NetCounters> last_net_;
  double last_net_t_ = 0.0;
  mutable std::mutex record_mutex_;
  StatsRecord record_;
};

// A poller on the real /proc and /sys with its baseline taken now.
std::shared_ptr<StatsPoller> make_primed_stats_poller();

// The weather card behind its lock, and the flag that keeps refreshes from overlapping. The
// frame reads a copy; the refresh thread replaces the record whole. Any thread may call every
// member; the UI thread sets the flag, the refresh thread clears it when done.
class WeatherCardState {
 public:
  WeatherCard card() const;
  void store(WeatherCard card);

  // Sets the busy flag; false when a refresh already runs (the caller then does nothing).
  bool try_begin_refresh() { return !busy_.exchange(true); }
  void end_refresh() { busy_.store(false); }
  bool busy() const { return busy_.load(); }

 private:
  mutable std::mutex mutex_;
  WeatherCard card_ = initial_weather_card();
  std::atomic<bool> busy_{false};
};

}  // namespace ostrel::panels
