// The sound server through libpulse: PulseAudio itself, or PipeWire's PulseAudio service.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/sound_server.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// Both kinds of connection carry this name: the short-lived ones of list_sound_devices() and the
// long-lived ones of the watch and the meters.
constexpr char APPLICATION_NAME[] = "OSTREL";
// A level meter runs in this process and so has the same process id as its real captures. This
// property is what lets own_stream() tell the two apart.
constexpr char ROLE_PROPERTY[] = "ostrel.role";
constexpr char LEVEL_ROLE[] = "level";
// How often a lost connection of the watch is made again: at first, and at most (doubling in
// between while no server answers; a server that answered a device query is tried at once).
constexpr std::chrono::milliseconds WATCH_RECONNECT_GAP{500};
// With no server answering, the gap runs 500, 1000, 2000, 4000 and 8000 ms, then stays at 8000.
constexpr std::chrono::milliseconds WATCH_RECONNECT_GAP_MAX{8000};

// What sound_server_changes() reads.
std::atomic<unsigned> watch_changes{0};

// Gives back only the handle: the request goes on and its callback still runs. The handle is null
// when the request could not be sent.
void drop(pa_operation* operation) {
  if (operation) pa_operation_unref(operation);
}

// ---------------------------------------------------------------- one question to the server

struct DeviceQuery {
  // pending is 0 both before the questions are sent and after the last answer; asked tells the two
  // apart.
  bool asked = false;
  bool failed = false;
  int pending = 0;
  std::string error;
  std::string default_source;
  std::string default_sink;
  SoundDevices result;
};

// The first error text is kept; a later failure only sets the flag again.
void fail_query(DeviceQuery& query, pa_context* context) {
  query.failed = true;
  if (query.error.empty()) query.error = pa_strerror(pa_context_errno(context));
}

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto& query = *static_cast<DeviceQuery*>(data);
  if (info) {
    query.default_source = info->default_source_name ? info->default_source_name : "";
    query.default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  // Counted down even without info, so the query still ends; the default names then stay empty.
  --query.pending;
}

// Runs once per source with eol 0, then a last time with no info: eol is positive at the end of
// the list and negative on an error. Only that last call counts the question as answered.
void on_source_info(pa_context* context, const pa_source_info* info, int eol, void* data) {
  auto& query = *static_cast<DeviceQuery*>(data);
  if (eol < 0) fail_query(query, context);
  if (eol != 0) {
    --query.pending;
    return;
  }
  query.result.sources.push_back({info->name ? info->name : "", info->description ? info->description : "", false,
                                  info->monitor_of_sink != PA_INVALID_INDEX});
}

void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* data) {
  auto& query = *static_cast<DeviceQuery*>(data);
  if (eol < 0) fail_query(query, context);
  if (eol != 0) {
    --query.pending;
    return;
  }
  query.result.sinks.push_back(
      {info->name ? info->name : "", info->description ? info->description : "", false, false});
}

void on_query_state(pa_context* context, void* data) {
  auto& query = *static_cast<DeviceQuery*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // The state callback can run more than once, and a second round of questions would list
      // every device twice.
      if (query.asked) return;
      query.asked = true;
      query.pending = 3;
      drop(pa_context_get_server_info(context, on_server_info, data));
      drop(pa_context_get_source_info_list(context, on_source_info, data));
      drop(pa_context_get_sink_info_list(context, on_sink_info, data));
      return;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: fail_query(query, context); return;
    default: return;
  }
}

// The default first, then the others in the server's order, monitors last.
void order_devices(std::vector<SoundDevice>& devices, const std::string& default_name) {
  // The default ranks 0 even when it is a monitor, other devices 1, other monitors 2. With a
  // monitor A, a microphone B and a default microphone C in the server's order, the ranks 2, 1, 0
  // give C, B, A. The stable sort keeps the server's order among equals.
  for (auto& device : devices) device.is_default = device.name == default_name;
  std::stable_sort(devices.begin(), devices.end(), [](const SoundDevice& a, const SoundDevice& b) {
    const int rank_a = a.is_default ? 0 : a.monitor ? 2 : 1;
    const int rank_b = b.is_default ? 0 : b.monitor ? 2 : 1;
    return rank_a < rank_b;
  });
}

// ---------------------------------------------------------------- the stream watch

bool own_stream(pa_proplist* properties) {
  // A stream without a process id property does not count as this process's own.
  const char* pid = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  const char* role = pa_proplist_gets(properties, ROLE_PROPERTY);
  const bool meter = role && std::string(role) == LEVEL_ROLE;
  return pid && std::to_string(::getpid()) == pid && !meter;
}

// Follows the server's devices and this process's streams on its own loop thread.
// Lock order: the loop's lock, then mutex_ (the callbacks run holding the loop's lock).
class StreamWatch {
 public:
  StreamWatch() : loop_(pa_threaded_mainloop_new()) {
    if (loop_) pa_threaded_mainloop_start(loop_);
  }

  // A server answered elsewhere: the next view connects without waiting out the gap.
  void server_seen() {
    std::lock_guard lock(mutex_);
    // A live connection, or one being made, is left alone. Otherwise the time of the last try and
    // the gap go back to their starting values, as if nothing had been tried yet.
    if (!alive_) {
      last_try_ = {};
      gap_ = WATCH_RECONNECT_GAP;
    }
  }

  // The connection comes up on the loop thread, so the call that starts it usually returns an
  // empty, unreachable view. The caller learns of the later answer through sound_server_changes().
  OwnStreams view(std::chrono::milliseconds limit) {
    if (!loop_) return {};
    connect_if_needed();
    std::unique_lock lock(mutex_);
    if (!ready_) return {};
    // The wait ends when the newest announced change has been looked at, when the connection is
    // lost, or at the limit. After a timeout the older view is returned with settled false; a
    // limit of 0 does not wait at all.
    if (limit.count() > 0) cv_.wait_for(lock, limit, [this] { return settled_ == announced_ || !ready_; });
    if (!ready_) return {};
    OwnStreams view = view_;
    view.settled = settled_ == announced_;
    return view;
  }

 private:
  // One round of the four list questions. refresh() allocates it, the reply callbacks fill it on
  // the loop thread, and refresh_part_done() publishes the result and deletes it after the last
  // reply.
  struct Refresh {
    StreamWatch* watch;
    unsigned seq;
    int pending = 0;
    std::map<uint32_t, std::pair<std::string, bool>> sources;  // name, monitor
    std::map<uint32_t, std::string> sinks;
    std::vector<uint32_t> own_sources;
    std::vector<uint32_t> own_sinks;
  };

  void connect_if_needed() {
    {
      std::lock_guard lock(mutex_);
      // The test and the setting of alive_ happen under one lock, so of several threads arriving
      // together only one goes on to connect.
      if (alive_ || Clock::now() - last_try_ < gap_) return;
      last_try_ = Clock::now();
      gap_ = std::min(gap_ * 2, WATCH_RECONNECT_GAP_MAX);
      alive_ = true;
    }
    // mutex_ is released before this point. Callbacks take mutex_ while the loop's lock is held,
    // so taking the loop's lock with mutex_ held could deadlock.
    pa_threaded_mainloop_lock(loop_);
    if (context_) {  // a connection that failed: freed here, never inside its own callback
      // Callbacks go first: a state change reported during the disconnect would run on_state() and
      // clear the alive_ just set for the new connection.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), APPLICATION_NAME);
    bool started = false;
    if (context_) {
      pa_context_set_state_callback(context_, on_state, this);
      pa_context_set_subscribe_callback(context_, on_event, this);
      started = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    pa_threaded_mainloop_unlock(loop_);
    // Without this, alive_ would stay true with no connection behind it and no later call would
    // try again.
    if (!started) {
      std::lock_guard lock(mutex_);
      alive_ = false;
    }
    ++watch_changes;
  }

  static void on_state(pa_context* context, void* data) {
    auto* watch = static_cast<StreamWatch*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      {
        // The inner block frees mutex_ before refresh() locks it again; the mutex is not
        // recursive.
        std::lock_guard lock(watch->mutex_);
        watch->ready_ = true;
        watch->gap_ = WATCH_RECONNECT_GAP;
        // The connection itself counts as an announced change, so view() waits for the first lists
        // instead of handing out an empty view as settled.
        ++watch->announced_;
      }
      ++watch_changes;
      const auto mask =
          static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                              PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
      // Subscribed before the first lists are asked for, so a change that falls between the two is
      // still announced.
      drop(pa_context_subscribe(context, mask, nullptr, nullptr));
      watch->refresh(context);
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      std::lock_guard lock(watch->mutex_);
      watch->ready_ = false;
      watch->alive_ = false;
      // Old device and stream names must not outlive the connection. The notify wakes readers in
      // view(), which see ready_ false and return at once.
      watch->view_ = {};
      watch->cv_.notify_all();
      ++watch_changes;
    }
  }

  // Marked unsettled at once, before anything is asked: a reader waits for the answer.
  static void on_event(pa_context* context, pa_subscription_event_type_t, uint32_t, void* data) {
    auto* watch = static_cast<StreamWatch*>(data);
    {
      std::lock_guard lock(watch->mutex_);
      ++watch->announced_;
    }
    ++watch_changes;
    watch->refresh(context);
  }

  void refresh(pa_context* context) {
    unsigned seq;
    {
      std::lock_guard lock(mutex_);
      // Taken before the questions go out. If announced_ is 5 here and an event raises it to 6
      // before the replies, this round sets settled_ to 5, and readers keep waiting for the round
      // that the event started.
      seq = announced_;
    }
    auto* refresh = new Refresh{this, seq, 0, {}, {}, {}, {}};
    pa_operation* operations[] = {pa_context_get_source_info_list(context, on_refresh_source, refresh),
                                  pa_context_get_source_output_info_list(context, on_refresh_output, refresh),
                                  pa_context_get_sink_info_list(context, on_refresh_sink, refresh),
                                  pa_context_get_sink_input_info_list(context, on_refresh_input, refresh)};
    // Counting after sending works because refresh() is called from callbacks on the loop thread:
    // no reply can be handled until it returns.
    for (pa_operation* operation : operations) {
      refresh->pending += operation ? 1 : 0;
      drop(operation);
    }
    // With no question sent, no reply will come to free the round.
    if (refresh->pending == 0) delete refresh;
  }

  static void on_refresh_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* refresh = static_cast<Refresh*>(data);
    // The end of the list and an error both finish this part, and info must not be read in either
    // case. After an error the round goes on with what was received.
    if (eol != 0) return refresh->watch->refresh_part_done(refresh);
    refresh->sources[info->index] = {info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX};
  }

  static void on_refresh_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* refresh = static_cast<Refresh*>(data);
    if (eol != 0) return refresh->watch->refresh_part_done(refresh);
    refresh->sinks[info->index] = info->name ? info->name : "";
  }

  static void on_refresh_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* refresh = static_cast<Refresh*>(data);
    if (eol != 0) return refresh->watch->refresh_part_done(refresh);
    // The stream names its source only by index; refresh_part_done() turns it into a name once all
    // four lists are in.
    if (own_stream(info->proplist)) refresh->own_sources.push_back(info->source);
  }

  static void on_refresh_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* refresh = static_cast<Refresh*>(data);
    if (eol != 0) return refresh->watch->refresh_part_done(refresh);
    if (own_stream(info->proplist)) refresh->own_sinks.push_back(info->sink);
  }

  void refresh_part_done(Refresh* refresh) {
    // Each of the four lists reports its end here, and the last one builds the view.
    if (--refresh->pending > 0) return;
    OwnStreams view;
    view.reachable = true;
    for (const auto& [index, source] : refresh->sources) view.sources.push_back(source.first);
    for (const auto& [index, sink] : refresh->sinks) view.sinks.push_back(sink);
    for (uint32_t source : refresh->own_sources) {
      const auto found = refresh->sources.find(source);
      // A source the list does not hold yet came a moment ago: its event asks again.
      if (found == refresh->sources.end()) continue;
      view.capture_sources.push_back(found->second.first);
      // One monitor decides the route whatever the order: a microphone then a monitor gives
      // monitor, and a monitor then a microphone stays monitor, since microphone only replaces
      // unknown.
      if (found->second.second) {
        view.capture = CaptureRoute::monitor;
      } else if (view.capture == CaptureRoute::unknown) {
        view.capture = CaptureRoute::microphone;
      }
    }
    for (uint32_t sink : refresh->own_sinks) {
      const auto found = refresh->sinks.find(sink);
      if (found != refresh->sinks.end()) view.playback_sinks.push_back(found->second);
    }
    {
      std::lock_guard lock(mutex_);
      // Replies come in the order of the questions: the last one answered is the newest state.
      settled_ = refresh->seq;
      // The view and settled_ change under one lock, so a reader cannot pair the new number with
      // the old view.
      view_ = std::move(view);
      cv_.notify_all();
    }
    // Raised after the view is stored, so a caller who notices the new count finds the new view.
    ++watch_changes;
    delete refresh;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;  // under the loop's lock

  std::mutex mutex_;
  std::condition_variable cv_;
  bool alive_ = false;  // a connection is made or being made
  bool ready_ = false;
  Clock::time_point last_try_{};
  std::chrono::milliseconds gap_ = WATCH_RECONNECT_GAP;
  unsigned announced_ = 0;  // events seen
  unsigned settled_ = 0;    // events whose state is known
  OwnStreams view_;
};

StreamWatch& stream_watch() {
  // Deliberately not deleted: the loop thread keeps using the object until the process ends. The
  // static initialisation lets only one thread create it.
  static StreamWatch* const watch = new StreamWatch;  // lives as long as the process
  return *watch;
}

}  // namespace

// Uses its own loop and connection, driven by the calling thread. The callbacks run inside the
// dispatch below, so the query can live on the stack and needs no lock.
SoundDevices list_sound_devices(std::chrono::milliseconds limit) {
  DeviceQuery query;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {false, "no main loop", {}, {}};
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), APPLICATION_NAME);
  if (!context) {
    pa_mainloop_free(loop);
    return {false, "no connection", {}, {}};
  }
  pa_context_set_state_callback(context, on_query_state, &query);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail_query(query, context);
  const auto deadline = Clock::now() + limit;
  while (!query.failed && !(query.asked && query.pending == 0)) {
    // Worked out anew each turn, so a server that answers in small pieces cannot stretch the total
    // wait beyond the limit. The loop takes microseconds: 1500 ms becomes 1500000.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      query.failed = true;
      query.error = "the sound server did not answer in time";
      break;
    }
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0) {
      fail_query(query, context);
      break;
    }
  }
  // Disconnecting reports a terminated state. With the callback still set, on_query_state() would
  // mark a completed query as failed.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);

  SoundDevices devices = std::move(query.result);
  // Lists that arrived before a failure are dropped, so an unreachable result carries no devices.
  if (query.failed) return {false, query.error, {}, {}};
  devices.reachable = true;
  // This answer shows that a server is there, so the watch need not sit out a gap that may have
  // grown to 8 seconds.
  stream_watch().server_seen();
  order_devices(devices.sources, query.default_source);
  order_devices(devices.sinks, query.default_sink);
  return devices;
}

OwnStreams own_streams(std::chrono::milliseconds limit) { return stream_watch().view(limit); }

unsigned sound_server_changes() { return watch_changes.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- the level meter

struct SourceLevelMeter::State {
  std::string source;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  // Raised by the loop thread and emptied by take_level(), hence atomic.
  std::atomic<float> peak{0.0F};
  std::atomic<bool> running{false};
};

namespace {

void on_level_read(pa_stream* stream, size_t, void* data) {
  auto& state = *static_cast<SourceLevelMeter::State*>(data);
  while (pa_stream_readable_size(stream) > 0) {
    const void* samples = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &samples, &bytes) < 0) return;
    // Nothing is buffered, so there is no fragment to drop.
    if (bytes == 0) return;
    // Null samples with a size mean a hole in the recording: it adds no level but must still be
    // dropped to move on.
    if (samples) {
      float loudest = 0.0F;
      const auto* values = static_cast<const float*>(samples);
      for (size_t i = 0; i < bytes / sizeof(float); ++i) loudest = std::max(loudest, std::fabs(values[i]));
      float seen = state.peak.load();
      // Raises the peak only when this fragment is louder. If take_level() resets it in between,
      // the exchange fails, seen is reloaded as 0 and the loop tries again, so the fragment is not
      // lost.
      while (loudest > seen && !state.peak.compare_exchange_weak(seen, loudest)) {
      }
    }
    pa_stream_drop(stream);
  }
}

void on_level_stream_state(pa_stream* stream, void* data) {
  auto& state = *static_cast<SourceLevelMeter::State*>(data);
  const pa_stream_state_t now = pa_stream_get_state(stream);
  state.running = now == PA_STREAM_READY;
}

void on_level_context_state(pa_context* context, void* data) {
  auto& state = *static_cast<SourceLevelMeter::State*>(data);
  // Only the first ready state creates the stream; the other state changes pass through here
  // without effect.
  if (pa_context_get_state(context) != PA_CONTEXT_READY || state.stream) return;
  // One mono float 25 times a second, that is one figure every 40 ms.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 25, 1};
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, ROLE_PROPERTY, LEVEL_ROLE);
  state.stream = pa_stream_new_with_proplist(context, "OSTREL level", &spec, nullptr, properties);
  pa_proplist_free(properties);
  if (!state.stream) return;
  pa_stream_set_read_callback(state.stream, on_level_read, &state);
  pa_stream_set_state_callback(state.stream, on_level_stream_state, &state);
  pa_buffer_attr attributes{};
  // The largest value leaves the buffer's maximum to the server, while a fragment of one float
  // asks for each figure by itself instead of in batches.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.fragsize = sizeof(float);
  // Peak detection makes the server send the loudest value of each period rather than resampled
  // audio. The stream also may not be moved to another source.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
  pa_stream_connect_record(state.stream, state.source.empty() ? nullptr : state.source.c_str(), &attributes, flags);
}

}  // namespace

// Returns without waiting for the server: the stream is made later on the loop thread, and until
// it is ready running() is false and the level 0. The callbacks hold a plain pointer to the State,
// whose address stays fixed on the heap.
SourceLevelMeter::SourceLevelMeter(const std::string& source) : state_(std::make_unique<State>()) {
  state_->source = source;
  state_->loop = pa_threaded_mainloop_new();
  if (!state_->loop) return;
  pa_threaded_mainloop_lock(state_->loop);
  state_->context = pa_context_new(pa_threaded_mainloop_get_api(state_->loop), APPLICATION_NAME);
  if (state_->context) {
    pa_context_set_state_callback(state_->context, on_level_context_state, state_.get());
    pa_context_connect(state_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  }
  pa_threaded_mainloop_unlock(state_->loop);
  pa_threaded_mainloop_start(state_->loop);
}

SourceLevelMeter::~SourceLevelMeter() {
  if (!state_->loop) return;
  // Stopping waits for the loop thread to end, so everything after it runs without the loop's
  // lock. It must come before the stream, context and State go away.
  pa_threaded_mainloop_stop(state_->loop);
  if (state_->stream) {
    // Cleared because disconnecting can still call back from this thread. The stream goes before
    // its context, and the context before the loop.
    pa_stream_set_read_callback(state_->stream, nullptr, nullptr);
    pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
    pa_stream_disconnect(state_->stream);
    pa_stream_unref(state_->stream);
  }
  if (state_->context) {
    pa_context_set_state_callback(state_->context, nullptr, nullptr);
    pa_context_disconnect(state_->context);
    pa_context_unref(state_->context);
  }
  pa_threaded_mainloop_free(state_->loop);
}

// Reading and resetting is one atomic step, so a peak arriving at that moment falls into this call
// or the next. A sample of 1.3 is reported as 1.0.
double SourceLevelMeter::take_level() { return std::clamp(static_cast<double>(state_->peak.exchange(0.0F)), 0.0, 1.0); }

bool SourceLevelMeter::running() const { return state_->running.load(); }

}  // namespace ostrel
