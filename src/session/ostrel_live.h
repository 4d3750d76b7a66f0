#pragma once
// The session controller: the supervisor that keeps a Live connection alive, the three tasks of
// each connection (microphone reader, receiver, player; each connection writes what goes up
// itself), the tool runner, the speaking
// flag and the handlers the window calls. A connection the server retires (goAway) is replaced
// under the running tasks (ConnectionRotation); only a lost connection ends them.
//
// The speaking flag belongs to the player: it is set when answer audio starts and cleared only
// once the playback queue ran dry and the device played out what it was given, so the
// microphone never sends the assistant's own voice back.
//
// Threads: run() and every task run on one single-threaded event loop (the session thread's).
// The handlers (_on_text_command, _on_pause_toggle, _on_stop_command) may be called from any
// thread; they only schedule work on that loop. Most tools, and the audio devices' opening and
// closing, run on workers_; the devices' callbacks run on the audio library's own threads and
// meet the loop only through the streams' lock-free rings.
//
// Where each part lives: ostrel_live.cpp (construction, speaking flag, window handlers),
// supervisor.cpp (run, one connection, goAway rotation), health.cpp (the health reports),
// microphone.cpp (microphone reader), player.cpp (playback and the audio interrupt), audio_devices.cpp (opening and
// reopening the audio devices), receiver.cpp (server messages, turns,
// the exchange record), tool_runner.cpp (tool batches), typed_commands.cpp (typed lines and
// their backlog).
//
// Names. The names the design documents give are kept exactly as written, whatever their style:
//   ui                  the window (not owned)
//   session             the Live session of the most recent connection
//   _loop               the session thread's event loop, the target of the handlers' work
//   audio_in_queue      the playback queue (unbounded)
//   out_queue           is no queue of its own here: the microphone reader puts each chunk
//                       straight into the outbound queue of the connection that takes the sends
//                       (ConnectionRotation::send_audio); the sender task _send_realtime is
//                       that connection's own writer (LiveSession: one queue per connection)
//   _is_speaking        the speaking flag, guarded by _speaking_lock
//   _paused             the controller's copy of the window's pause state
//   run, get_api_key, set_speaking, _listen_audio, _receive_audio, _play_audio,
//   _interrupt_audio, _on_text_command, _on_pause_toggle, and the stop handler _on_stop_command
//   (named like its two siblings).
// Every other member follows one convention: functions in snake_case without a leading
// underscore, data members in snake_case with a trailing underscore.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/text.h"
#include "session/action_confirmation.h"
#include "session/async_queue.h"
#include "session/audio.h"
#include "session/audio_recovery.h"
#include "session/barge_in.h"
#include "session/echo_canceller.h"
#include "session/connection_rotation.h"
#include "session/health_report.h"
#include "session/live_client.h"
#include "session/live_protocol.h"
#include "session/session_config.h"
#include "session/tool_table.h"
#include "session/window_interface.h"
#include "store/memory_manager.h"

namespace ostrel {

// How long the supervisor waits between connections. Tests shorten these; the program keeps the
// defaults.
struct ReconnectTiming {
  std::chrono::milliseconds delay{3000};        // after a lost connection
  std::chrono::milliseconds delay_max{60000};   // repeated failures double the delay up to this
  std::chrono::milliseconds paused_poll{1000};  // how often a pause or a new key is looked for
  // While the service is unreachable, the back-off looks this often whether it is back.
  std::chrono::milliseconds network_probe{1000};
  // Resuming with a handle: the first retry after a failed resume, doubling up to delay_max, and
  // how long an outage goes unreported while the session is being resumed.
  std::chrono::milliseconds resume_first{250};
  std::chrono::milliseconds resume_quiet{5000};
};
// How long the service keeps a session for its handle.
inline constexpr std::chrono::hours HANDLE_LIFETIME{2};
// Connections that close without a turn are resumed at once, until this many within the window;
// then the resumes back off.
inline constexpr std::size_t IDLE_CLOSES_BEFORE_BACK_OFF = 3;
inline constexpr std::chrono::seconds IDLE_CLOSE_WINDOW{60};
inline constexpr std::chrono::milliseconds PLAYBACK_IDLE{50};
// The microphone stays shut this long after the device played the answer's last sample: what
// the room still echoes, and devices whose real delay exceeds what they report (Bluetooth).
inline constexpr std::chrono::milliseconds ECHO_TAIL{300};
// The in-process echo canceller adapts to the room on the first answer it hears: the microphone
// stays shut this long from that answer's start.
inline constexpr std::chrono::milliseconds ECHO_CANCELLER_SETTLE{1000};
// The playback queue holds at most this much answer audio; beyond it the oldest is dropped.
inline constexpr std::chrono::seconds PLAYBACK_QUEUE_LIMIT{60};
// Typed lines kept while there is no connection, and for how long.
inline constexpr std::size_t TYPED_BACKLOG_LINES = 10;
inline constexpr std::chrono::seconds TYPED_BACKLOG_AGE{60};
// After a goAway the next connection is opened no later than this before the server ends the
// old one (a third of the time left when that is shorter); a goAway without a readable time
// left counts as this much.
inline constexpr std::chrono::milliseconds GO_AWAY_OPEN_MARGIN{3000};
inline constexpr std::chrono::milliseconds GO_AWAY_DEFAULT_TIME_LEFT{5000};
// A next connection that did not open is tried again after this, doubling up to the maximum.
inline constexpr std::chrono::milliseconds NEXT_OPEN_RETRY_FIRST{250};
inline constexpr std::chrono::milliseconds NEXT_OPEN_RETRY_MAX{4000};
// Microphone audio a stalled connection may not have read goes to the next connection when that
// opens within this long; later it would answer words long past.
inline constexpr std::chrono::seconds STALLED_AUDIO_AGE{30};
// What one exchange keeps of each side, in characters.
inline constexpr std::size_t EXCHANGE_SIDE_LIMIT = 4000;
// Exchanges kept for a later write while the memory cannot be written (the oldest go beyond).
inline constexpr std::size_t UNWRITTEN_RECORDS_LIMIT = 500;
inline constexpr char CUT_MARKER[] = " [kesildi]";
inline constexpr char SHORTENED_MARKER[] = " [...]";

class OstrelLive {
 public:
  using ConfigBuilder = std::function<SessionSetup()>;

  // Installs the callbacks on the window. `build_config` gives the setup of each connection
  // (build_session_setup when empty). `ui` outlives the controller.
  explicit OstrelLive(WindowInterface& ui, ConfigBuilder build_config = {});
  // The same with another tool table (tests); `tools` outlives the controller.
  OstrelLive(WindowInterface& ui, ConfigBuilder build_config, const ToolTable& tools);
  ~OstrelLive();
  OstrelLive(const OstrelLive&) = delete;
  OstrelLive& operator=(const OstrelLive&) = delete;

  // The configuration's gemini_api_key, or the empty text.
  static std::string get_api_key();

  // The supervisor: connects, runs the three tasks, reconnects after a failure (3 s, doubling
  // while the failures repeat, up to 60 s; sooner once an unreachable service answers again).
  // A rejected key waits for a new key. Runs on `loop`
  // until the loop stops; throws only when the client cannot be created.
  boost::asio::awaitable<void> run(boost::asio::io_context& loop);

  // Starts the close of the current connection (a WebSocket close frame) for a way out of the
  // program; the future is ready once it was sent or nothing runs. From then on the supervisor
  // opens no connection and tells no outage. Any thread.
  std::shared_future<void> close_for_exit();

  // Window callbacks (any thread).
  void _on_text_command(std::string text);
  void _on_pause_toggle(bool paused);
  void _on_stop_command();

  // Sets the speaking flag, then the window state SPEAKING or LISTENING. Any thread.
  void set_speaking(bool speaking);
  bool is_speaking() const;
  bool paused() const { return _paused.load(); }

  // The time limits of the connections (tests shorten them). Before run().
  void set_time_limits(const LiveTimeLimits& limits) { time_limits_ = limits; }
  // The waits between connections (tests shorten them). Before run().
  void set_reconnect_timing(const ReconnectTiming& timing) { reconnect_timing_ = timing; }
  // How long a tool's question to the user waits for the answer, and how long after it was
  // shown the user's speech starts to count (tests change them).
  void set_confirmation_timeout(std::chrono::milliseconds timeout) { confirmation_.set_timeout(timeout); }
  void set_confirmation_grace(std::chrono::milliseconds grace) { confirmation_.set_spoken_grace(grace); }
  // How often the window is told how the session is doing (tests shorten it). Before run().
  void set_health_period(std::chrono::milliseconds period) { health_period_ = period; }

 private:
  boost::asio::awaitable<void> supervise(boost::asio::io_context& loop);
  // The health reports (health.cpp): one at once, then one every health_period_, until run()
  // ends.
  boost::asio::awaitable<void> report_health();
  HealthReport gather_health();
  // A chunk of the microphone or of the answer as played, for the levels of the next report.
  void note_microphone_level(const std::string& pcm);
  void note_speaker_level(const std::string& pcm);
  boost::asio::awaitable<void> wait_before_retry(GeminiLiveClient& client, const std::exception_ptr& failure,
                                                 std::chrono::milliseconds wait, const ReconnectTiming& timing,
                                                 bool shown);
  // The speaking flag cleared without a window state: an outage keeps the window in ERROR.
  void clear_speaking_flag();
  boost::asio::awaitable<void> run_connection(GeminiLiveClient& client, boost::asio::io_context& loop);
  boost::asio::awaitable<void> _listen_audio();
  boost::asio::awaitable<void> _receive_audio();
  boost::asio::awaitable<void> _play_audio();
  boost::asio::awaitable<void> _interrupt_audio();
  // The open connection's tool runner: batches run one after another, off the receiver, so a
  // long tool never keeps the receiver from noticing a closed connection.
  struct ToolLink {
    std::shared_ptr<LiveSession> live;
    bool alive = true;  // false once the connection ended: queued calls are dropped
    bool running = false;
    std::set<std::string> cancelled;
    std::string running_call;  // the id of the call at work, empty between calls
    std::deque<std::vector<FunctionCall>> batches;
  };
  boost::asio::awaitable<void> run_tool_batches(std::shared_ptr<ToolLink> link);
  boost::asio::awaitable<void> send_typed(std::string text);
  boost::asio::awaitable<void> send_typed_backlog(LiveSession& live);
  // The microphone audio of a connection found dead by a stall, kept for the next one.
  void hold_stalled_audio(LiveSession& dead);
  boost::asio::awaitable<void> send_stalled_audio(LiveSession& live);
  boost::asio::awaitable<std::shared_ptr<LiveSession>> open_next_connection(GeminiLiveClient& client);
  boost::asio::awaitable<std::shared_ptr<LiveSession>> switch_connection();
  bool retiring_connection_busy() const;
  // The server's goAway: the next connection opens once the turn under way ended and the server
  // gave the handle that holds it, or when the time left runs short.
  void note_go_away(std::chrono::milliseconds time_left);
  bool rotation_may_begin() const;
  void begin_rotation();
  void forget_rotation_state();
  void next_connection_failed(const std::weak_ptr<ConnectionRotation>& rotation, const std::exception_ptr& failure);
  void interrupt_playback();
  // Queues answer audio for the player within PLAYBACK_QUEUE_LIMIT.
  void queue_answer_audio(std::string pcm);
  // The audio devices (audio_devices.cpp): a direction's stream opened after its recovery's
  // wait (nothing when the open failed, told once), closed off the loop, a failure noted.
  boost::asio::awaitable<std::optional<AudioStream>> open_audio_device(DeviceRecovery& recovery);
  boost::asio::awaitable<void> close_audio_device(std::optional<AudioStream>& stream);
  void audio_device_failed(DeviceRecovery& recovery, const std::exception_ptr& failure);
  void audio_device_worked(DeviceRecovery& recovery);
  void tell_audio_outage(const std::string& told, const std::exception_ptr& failure);
  // Without a speaker: the queued answer audio is dropped and speaking ends.
  void drop_unplayable_audio();
  void note_playback_gaps(const PlaybackCounters& start, const PlaybackCounters& end);
  // Starts or ends the cleaning of the microphone in the process.
  void clean_capture_here(bool on);
  void complete_turn(bool cut = false);
  void record_exchange(std::string user, std::string assistant);

  std::shared_ptr<LiveSession> current_session() const;
  // Where sends go: the next connection once it is set up during a rotation. Loop only.
  std::shared_ptr<LiveSession> uplink_session() const;

  WindowInterface& ui;
  ConfigBuilder build_config_;
  const ToolTable* tools_ = nullptr;  // the default table when null
  LiveTimeLimits time_limits_;
  ReconnectTiming reconnect_timing_;
  // The user's yes to an acting tool: the window's answer, the user's words (never the model's).
  ActionConfirmation confirmation_{ui};

  mutable std::mutex handover_lock_;  // guards session and _loop for the handler threads
  std::shared_ptr<LiveSession> session;
  boost::asio::io_context* _loop = nullptr;

  std::unique_ptr<AsyncQueue<std::string>> audio_in_queue;  // playback, PLAYBACK_QUEUE_LIMIT of audio

  mutable std::mutex _speaking_lock;
  bool _is_speaking = false;
  std::atomic<bool> _paused{false};
  // Set by close_for_exit: the close is ours, so nothing is told of it and nothing reopens.
  std::atomic<bool> closing_for_exit_{false};

  boost::asio::thread_pool workers_{4};
  // Exchanges are written here, in turn order, off the session loop.
  boost::asio::strand<boost::asio::thread_pool::executor_type> memory_writer_{workers_.get_executor()};
  // The memory writer's own: exchanges not written yet, and whether the user was told.
  std::deque<ConversationRecord> unwritten_records_;
  bool memory_failure_told_ = false;

  // Loop-only state below.
  // Bumped by an interruption: the player drops what it holds of an older generation.
  unsigned playback_generation_ = 0;
  std::shared_ptr<ToolLink> tools_link_;          // the tool runner of the current connection
  std::shared_ptr<ConnectionRotation> rotation_;  // the connections of the running tasks
  GeminiLiveClient* client_ = nullptr;            // while the tasks run
  boost::asio::any_io_executor executor_;         // the session loop's, once a connection ran
  std::string resumption_handle_;                 // the newest handle the server offered
  // Names the connection the receiver listens to, in the conversation history: this
  // controller's start time and the connection's number.
  const std::string run_stamp_ = iso_timestamp_now();
  unsigned connections_opened_ = 0;
  std::string connection_id_;
  bool ready_ = false;               // the current connection answered setupComplete
  bool reached_ready_ = false;       // this attempt got that far
  bool outage_reported_ = false;     // this attempt follows an outage the window showed
  unsigned turns_this_attempt_ = 0;  // turns completed since this attempt began
  std::chrono::steady_clock::time_point handle_received_at_;
  bool player_active_ = false;                        // the player holds or plays answer audio
  boost::asio::steady_timer* player_wake_ = nullptr;  // the player's wait, cut short by an interruption
  std::uint64_t playback_gaps_ = 0;                   // answers' audio that ran dry mid-way
  // The microphone sends nothing before this (the answer's echo tail).
  std::chrono::steady_clock::time_point microphone_open_at_{};
  // Barge-in, as the setting stood when the answer began: the microphone is sent while it plays.
  bool microphone_open_during_answer_ = false;
  // Whether the open microphone records the sound server's echo canceller; asked by the
  // microphone reader when the speakers setting needs it (echo_cancel_check_wanted_).
  bool capture_echo_cancelled_ = false;
  bool echo_cancel_checked_ = false;
  bool echo_cancel_check_wanted_ = false;
  // The speakers setting without the server's canceller: the microphone is cleaned here of
  // what the speaker played (which the speaker then keeps for it).
  std::unique_ptr<CaptureCleaner> capture_cleaner_;
  // The devices stay open across connections (the speaker playing silence between answers);
  // each connection's player and microphone reader use them in turn.
  std::optional<AudioStream> speaker_device_;
  std::optional<AudioStream> microphone_device_;
  // Kept across connections: a device outage is told once, not at every connection.
  DeviceRecovery microphone_recovery_{AudioDirection::microphone};
  DeviceRecovery speaker_recovery_{AudioDirection::speaker};
  // The rotation the server asked for with goAway, before it began.
  bool rotation_wanted_ = false;
  std::chrono::steady_clock::time_point open_next_by_;  // goAway's time left, less a margin
  std::chrono::steady_clock::time_point retired_at_;    // goAway's time left: the server ends it
  std::shared_ptr<boost::asio::steady_timer> go_away_timer_;
  std::chrono::milliseconds open_retry_delay_{0};  // after a next connection failed to open
  std::chrono::steady_clock::time_point open_retry_at_;
  // Turns completed on the current connection, and how many of them the newest handle holds.
  unsigned turns_completed_ = 0;
  unsigned handle_covers_ = 0;
  // Exchanges that ended on the retiring connection after the next one was opened: the next
  // session never saw them, so they go to it as context.
  std::vector<ContextTurn> missed_turns_;
  struct TypedLine {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<TypedLine> typed_backlog_;
  std::vector<std::string> typed_for_next_;  // typed lines sent on the next connection early
  std::vector<std::string> stalled_audio_;   // microphone chunks a stalled connection may not have read
  std::chrono::steady_clock::time_point stalled_audio_at_;

  // What the health reports tell besides the state above.
  std::chrono::milliseconds health_period_{HEALTH_REPORT_PERIOD};
  std::chrono::steady_clock::time_point connected_since_;  // the current run_connection was set up
  unsigned handovers_ = 0;                                 // rotations since then
  std::string microphone_in_use_;                          // the open streams' devices
  std::string speaker_in_use_;
  double microphone_peak_ = 0;  // the loudest chunk since the last report
  double speaker_peak_ = 0;
  std::string last_tool_;
  std::optional<ToolOutcome> last_tool_outcome_;

  // Receiver state of the current turn: the raw pieces as the server sent them.
  struct TurnBuffers {
    std::string user;
    std::string assistant;
    std::vector<std::string> typed;  // lines typed during the turn: its user side
    bool user_shortened = false;
    bool assistant_shortened = false;
    bool answer_under_way = false;  // the model is streaming an answer: it must keep coming
    bool output_noise = false;
    std::vector<std::string> noise_samples;
  } turn_;
};

}  // namespace ostrel
