/*
 * Supplies the numbers, colours and texts of the side panels and holds the state that the refresh
 * thread and the painting share. The layout, colour and text functions are pure: time and frame
 * counter come in as arguments. A weather refresh goes from a place through its fetched summary to
 * parse_weather_card, and WeatherCardState hands the card over under a lock. For statistics, prime
 * sets the baseline that the first poll measures from; each poll then edits a copy of the record
 * and publishes it whole. Failures turn into fallback cards, empty results or values kept from
 * before.
 */
#include "ui/panel_model.h"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "platform/text.h"
#include "ui/hud_palette.h"

namespace ostrel::panels {
namespace {

constexpr const char* DEFAULT_GEO_BASE = "https://ipapi.co";
constexpr const char* WEATHER_FAILED_DETAIL = "Hava durumu alınamadı.";

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string format_fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Each word's first letter in title case, the rest in lower case; a word starts after any
// character that has no case (blank, hyphen, apostrophe, digit).
std::string title_case(std::string_view text) {
  std::string out;
  // Carried from one character to the next, this alone decides between title and lower case:
  // "NEW-YORK o'brien" becomes "New-York O'Brien".
  bool previous_cased = false;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (used <= 0) {  // invalid byte: keep it and start a new word
      out += text[static_cast<std::size_t>(pos)];
      ++pos;
      previous_cased = false;
      continue;
    }
    pos += used;
    const auto category = utf8proc_category(cp);
    const bool cased =
        category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
    // The utf8proc mappings do not depend on the locale, so "istanbul" starts with a plain "I" and
    // not the dotted Turkish capital.
    const utf8proc_int32_t mapped = !cased ? cp : previous_cased ? utf8proc_tolower(cp) : utf8proc_totitle(cp);
    utf8proc_uint8_t encoded[4];
    const auto length = utf8proc_encode_char(mapped, encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    previous_cased = cased;
  }
  return out;
}

// Removes blanks and full stops from both ends.
std::string strip_blanks_and_stops(std::string_view text) {
  const auto begin = text.find_first_not_of(" .");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" .");
  return std::string(text.substr(begin, end - begin + 1));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, as an empty one matches everywhere
  // and the loop would not end.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

double focus_boost(std::string_view section, std::string_view focus, double focus_until, double now, long tick) {
  if (section != focus) return 0.0;
  const double remaining = focus_until - now;
  if (remaining <= 0) return 0.0;
  // With 2 s left the envelope is 2 / 4 = 0.5; at tick 0 the sine is 0, so the boost is 0.5 * 0.65
  // = 0.325.
  return std::min(1.0, remaining / 4.0) * (0.65 + 0.35 * std::sin(0.12 * static_cast<double>(tick)));
}

// Uses the same strict end as focus_boost: at now == focus_until both report no focus.
bool focus_active(std::string_view focus, double focus_until, double now) {
  return !focus.empty() && focus_until > now;
}

std::array<int, 4> card_heights(int surface_height, const std::array<double, 4>& boosts, int header_h, int footer_h) {
  const int total = surface_height - header_h - footer_h - 20;
  const int area = total - 3 * CARD_GAP;
  std::array<double, 4> weights{};
  double sum = 0;
  for (std::size_t i = 0; i < CARDS.size(); ++i) {
    // A focused card gains a fixed share instead of one scaled by its boost, so the heights hold
    // still while the boost pulses above the threshold. The weights may then add up to more than
    // 1, hence the division by their sum below.
    weights[i] = CARDS[i].weight + (boosts[i] > FOCUS_THRESHOLD ? 0.12 : 0.0);
    sum += weights[i];
  }
  std::array<int, 4> heights{};
  int used = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    heights[i] = static_cast<int>(area * weights[i] / sum);
    used += heights[i];
  }
  // Truncation leaves a few pixels over. An area of 617 without focus gives 135, 123, 172 and 185,
  // which is 615, so the last card grows by 2 to 187.
  heights.back() += area - used;
  return heights;
}

ValueRole load_value_role(double percent) {
  // The limits are exclusive: exactly 80 is still a warning and exactly 55 still primary.
  if (percent > 80) return ValueRole::Alarm;
  if (percent > 55) return ValueRole::Warning;
  return ValueRole::Primary;
}

ValueRole battery_value_role(double percent) { return percent < 20 ? ValueRole::Alarm : ValueRole::Good; }

const char* dimmed_hex(ColorRole role) {
  switch (role) {
    case ColorRole::Label: return "#70807d";
    case ColorRole::Text: return "#7e8a88";
    case ColorRole::Primary: return "#8ea19d";
    case ColorRole::Good: return "#85a393";
    case ColorRole::Date: return "#a1997e";
    case ColorRole::Warning: return "#8d7f77";
    case ColorRole::Alarm: return "#8a7779";
    case ColorRole::CardFill: return "#071111";
    case ColorRole::CardCorner: return "#35504d";
    case ColorRole::CardTitle: return "#6f7d7b";
    case ColorRole::Rule: return "#173130";
  }
  // Reached only by a value outside the enumerators; it matches the dimmed Text colour.
  return "#7e8a88";
}

const char* role_hex(ColorRole role, bool dimmed) {
  if (dimmed) return dimmed_hex(role);
  switch (role) {
    case ColorRole::Label: return C_HINT;
    case ColorRole::Text: return C_TEXT;
    case ColorRole::Primary: return C_PRI;
    case ColorRole::Good: return C_GREEN;
    case ColorRole::Date: return C_GOLD;
    case ColorRole::Warning: return C_ORG2;
    case ColorRole::Alarm: return C_RED;
    case ColorRole::CardFill: return "#030d0d";
    case ColorRole::Rule: return C_DIM;
    // These two have no normal colour and leave the switch for the dimmed one.
    case ColorRole::CardCorner:
    case ColorRole::CardTitle: break;
  }
  return dimmed_hex(role);
}

const char* value_hex(ValueRole role, bool dimmed) {
  switch (role) {
    case ValueRole::Alarm: return dimmed ? dimmed_hex(ColorRole::Alarm) : C_RED;
    // The normal warning colour here is C_ORG, while role_hex uses C_ORG2 for its Warning; only
    // the dimmed forms agree.
    case ValueRole::Warning: return dimmed ? dimmed_hex(ColorRole::Warning) : C_ORG;
    case ValueRole::Good: return dimmed ? dimmed_hex(ColorRole::Good) : C_GREEN;
    case ValueRole::Primary: break;
  }
  return dimmed ? dimmed_hex(ColorRole::Primary) : C_PRI;
}

std::string rate_text(double kilobytes_per_second) {
  // The unit changes at 1000 but the divisor is 1024, so 1000 KB/s is 0.977 and prints as "1.0
  // MB/s".
  if (kilobytes_per_second < 1000) return format_fixed(kilobytes_per_second, 1) + " KB/s";
  return format_fixed(kilobytes_per_second / 1024, 1) + " MB/s";
}

std::string uptime_text(double seconds) {
  // Fractions are cut off and negative times count as 0: 3725.9 becomes 3725 and prints 01:02:05.
  const long long whole = std::max(0LL, static_cast<long long>(seconds));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "UPTIME  %02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return buffer;
}

WeatherCard initial_weather_card() { return {"--", "--", {"Hava praqnozu yüklənir..."}}; }

WeatherCard failed_refresh_weather_card() { return {"Istanbul", "--", {WEATHER_FAILED_DETAIL}}; }

WeatherCard parse_weather_card(const std::string& summary) {
  const std::string lowered = lower_neutral(summary);
  // A fetch that reports failure as text is caught here, in either spelling of the last letter,
  // and gives a card without a city. One that throws ends in failed_refresh_weather_card instead,
  // which names Istanbul.
  if (summary.empty() || lowered.find("alınamadı") != std::string::npos ||
      lowered.find("alınamadi") != std::string::npos) {
    return {"", "--", {WEATHER_FAILED_DETAIL}};
  }
  // Without a colon the whole summary counts as prefix and the body is empty, so the card shows
  // "--" and the ready text.
  const auto colon = summary.find(':');
  const std::string prefix = summary.substr(0, colon);
  const std::string body = colon == std::string::npos ? std::string{} : summary.substr(colon + 1);

  WeatherCard card;
  if (const auto marker = prefix.find(" için"); marker != std::string::npos) {
    card.city = title_case(trim(prefix.substr(0, marker)));
  }

  // In "Ankara için hava durumu: 12 derece, clear, nem yüzde 40." the pieces become "12 derece",
  // "clear" and "nem yüzde 40". The first turns into the primary "12°C", the other two into
  // details.
  std::vector<std::string> details;
  std::size_t start = 0;
  while (true) {
    const auto comma = body.find(',', start);
    const std::string piece = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!trim(piece).empty()) details.push_back(strip_blanks_and_stops(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  card.primary = "--";
  if (!details.empty()) {
    card.primary = details.front();
    replace_all(card.primary, " derece", "°C");
  }
  for (std::size_t i = 1; i < details.size() && i <= 3; ++i) card.details.push_back(details[i]);
  if (card.details.empty()) card.details.push_back("Anlık veri hazır.");
  return card;
}

WeatherCard refresh_weather_card(const std::function<bool()>& auto_detect,
                                 const std::function<std::optional<std::string>()>& detect,
                                 const std::function<std::string(const std::string&)>& fetch) {
  // All three callbacks run inside the try, so an exception from any of them becomes the fallback
  // card. With auto-detection off, detect is not called.
  try {
    std::string location = "Istanbul";
    if (auto_detect()) {
      if (auto detected = detect(); detected && !detected->empty()) location = *detected;
    }
    return parse_weather_card(fetch(location));
  } catch (...) {
    return failed_refresh_weather_card();
  }
}

std::optional<std::string> detect_system_location() {
  try {
    HttpRequest request;
    request.url = service_base_url("OSTREL_GEO_URL", DEFAULT_GEO_BASE) + "/json/";
    request.timeout = std::chrono::seconds(6);
    const HttpResponse response = http_request(request);
    if (!response.transport_ok() || response.status != 200) return std::nullopt;
    // With exceptions switched off, malformed JSON yields a discarded value, which is not an
    // object and ends the search below.
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    for (const char* key : {"city", "region", "country_name"}) {
      const auto it = answer.find(key);
      if (it == answer.end()) continue;
      // Stays empty for null, boolean, array, object or blank values, which lets the next key have
      // its turn.
      std::string value;
      if (it->is_string()) {
        value = trim(it->get<std::string>());
      } else if (it->is_number()) {
        value = it->dump();
      }
      if (!value.empty()) return value;
    }
  } catch (...) {
  }
  return std::nullopt;
}

StatsPoller::StatsPoller(StatsRoots roots, Clock clock) : stats_(std::move(roots)), clock_(std::move(clock)) {}

// An empty clock function means the system's wall clock, which may be set back between two polls;
// poll therefore checks the elapsed time.
double StatsPoller::now() const { return clock_ ? clock_() : wall_clock_seconds(); }

void StatsPoller::prime() {
  std::lock_guard lock(poll_mutex_);
  last_net_ = stats_.net_io();
  last_net_t_ = now();
  // The result is dropped on purpose: the call only starts the interval that the first poll's
  // processor reading covers.
  stats_.cpu_percent_since_last();
}

bool StatsPoller::poll() {
  // prime holds the same mutex, so a poll that meets it also returns false instead of waiting.
  std::unique_lock lock(poll_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // Starting from the published record keeps the old values of steps that are not reached. No
  // update gets lost in between, since only poll writes the record and it holds poll_mutex_
  // throughout.
  StatsRecord record = snapshot();
  // Each step keeps what it measured even when a later one fails (or throws); the record is
  // then published whole.
  const auto steps = [&] {
    const auto cpu = stats_.cpu_percent_since_last();
    if (!cpu) return;
    record.cpu = *cpu;
    const auto memory = stats_.memory();
    if (!memory) return;
    record.ram = memory->percent;
    const auto disk = stats_.disk_usage("/");
    if (!disk) return;
    record.disk = disk->percent;
    const auto battery = stats_.battery();
    // A missing battery does not end the poll, unlike the other readings; it counts as 100, which
    // battery_value_role shows as good.
    record.battery = battery ? battery->percent : 100.0;
    const auto net = stats_.net_io();
    if (!net) return;
    const double t = now();
    if (last_net_) {
      const double dt = t - last_net_t_;
      if (dt > 0) {
        // Subtracting as doubles lets a counter that has dropped give a negative difference, which
        // the max below turns into 0. As an example, 204800 bytes more in 2 s are 100 KB/s.
        const double sent = static_cast<double>(net->bytes_sent) - static_cast<double>(last_net_->bytes_sent);
        const double recv = static_cast<double>(net->bytes_recv) - static_cast<double>(last_net_->bytes_recv);
        record.net_up = std::max(0.0, sent / dt / 1024.0);
        record.net_down = std::max(0.0, recv / dt / 1024.0);
      }
    }
    // Counters and time move together, even when dt was not positive. A poll that ends earlier
    // leaves both alone, so the next rate is averaged over the longer gap.
    last_net_ = net;
    last_net_t_ = t;
  };
  try {
    steps();
  } catch (...) {
  }
  // Taken only now, so snapshot never waits for the measuring. The order is poll_mutex_ first,
  // then record_mutex_; snapshot locks the latter itself and must not be called from here on.
  std::lock_guard record_lock(record_mutex_);
  record_ = record;
  return true;
}

StatsRecord StatsPoller::snapshot() const {
  std::lock_guard lock(record_mutex_);
  return record_;
}

std::shared_ptr<StatsPoller> make_primed_stats_poller() {
  auto poller = std::make_shared<StatsPoller>();
  poller->prime();
  return poller;
}

// The copy is complete before the lock is released, so a reader never sees a half-replaced card.
WeatherCard WeatherCardState::card() const {
  std::lock_guard lock(mutex_);
  return card_;
}

void WeatherCardState::store(WeatherCard card) {
  std::lock_guard lock(mutex_);
  card_ = std::move(card);
}

}  // namespace ostrel::panels
