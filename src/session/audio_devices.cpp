// The controller's side of the audio devices: opening a direction's stream with the waits and
// the user's lines of its recovery, and closing it off the session loop.
#include "session/ostrel_live.h"

#include "platform/console.h"
#include "session/audio_routing.h"
#include "session/console.h"
#include "session/task_helpers.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

using session_tasks::on_worker;
using session_tasks::sleep_for;

constexpr std::chrono::milliseconds RESTART_POLL{20};

constexpr char MICROPHONE_LOST[] = "ERR: Mikrofon kayboldu.";
constexpr char NO_MICROPHONE_LEFT[] =
    "ERR: Bağlı mikrofon kalmadı; hoparlörün sesini dinlemem. Yazarak devam edebilirsiniz; mikrofon takılınca "
    "yeniden dinlerim.";

template <class Failure>
bool is_failure_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool is_no_microphone_left(const std::exception_ptr& failure) { return is_failure_of<NoMicrophoneLeft>(failure); }

}  // namespace

awaitable<std::optional<AudioStream>> OstrelLive::open_audio_device(DeviceRecovery& recovery) {
  const auto wait = recovery.next_wait();
  if (wait.count() > 0) co_await sleep_for(wait);
  // A device that could not be opened is seen again only by a fresh start of the library.
  if (recovery.needs_restart()) {
    const unsigned ticket = request_audio_restart();
    while (!audio_restarted(ticket)) co_await sleep_for(RESTART_POLL);
  }
  const bool input = recovery.direction() == AudioDirection::microphone;
  std::optional<AudioStream> stream;
  std::exception_ptr failure;
  try {
    stream.emplace(co_await on_worker(workers_, [input] { return _open_audio_stream(input, !input); }));
  } catch (...) {
    failure = std::current_exception();
  }
  std::string& in_use = input ? microphone_in_use_ : speaker_in_use_;
  if (failure) {
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    in_use.clear();
    // The sound server said there is no device (only monitors, no output): starting PortAudio
    // again would not change that, and would take the other direction's stream away at every try.
    tell_audio_outage(recovery.open_failed(!is_failure_of<NoServerDevice>(failure)), failure);
    co_return std::nullopt;
  }
  in_use = stream->device_name();
  recovery.opened(std::chrono::steady_clock::now());
  co_return stream;
}

awaitable<void> OstrelLive::close_audio_device(std::optional<AudioStream>& stream) {
  if (!stream) co_return;
  // Closing can run the library's restart, which takes a while: not on the session loop.
  AudioStream closing = std::move(*stream);
  stream.reset();
  co_await on_worker(workers_, [&closing] { closing.close(); });
}

void OstrelLive::audio_device_failed(DeviceRecovery& recovery, const std::exception_ptr& failure) {
  (recovery.direction() == AudioDirection::microphone ? microphone_in_use_ : speaker_in_use_).clear();
  tell_audio_outage(recovery.stream_failed(std::chrono::steady_clock::now()), failure);
}

void OstrelLive::audio_device_worked(DeviceRecovery& recovery) {
  std::string told = recovery.worked(std::chrono::steady_clock::now());
  if (told.empty()) return;
  console_line(recovery.direction() == AudioDirection::microphone ? "[OSTREL] 🎤 Mikrofon yeniden açıldı"
                                                                  : "[OSTREL] 🔊 Hoparlör yeniden açıldı");
  ui.write_log(told);
}

// One console line and one log line per outage; the retries in between stay quiet.
void OstrelLive::tell_audio_outage(const std::string& told, const std::exception_ptr& failure) {
  // A device found missing while the program closes is nobody's concern any more.
  if (told.empty() || closing_for_exit_.load()) return;
  const bool microphone = told.find("Mikrofon") != std::string::npos;
  console_line((microphone ? "[OSTREL] ❌ Mikrofon: " : "[OSTREL] ❌ Ses: ") + exception_message(failure));
  const std::string chosen = chosen_audio_device(microphone);
  // The last microphone went and the server offers the speakers' monitor in its place.
  const std::string text =
      is_no_microphone_left(failure) && told.rfind(MICROPHONE_LOST, 0) == 0 ? NO_MICROPHONE_LEFT : told;
  ui.write_log(chosen.empty() ? text : text + " Aranan aygıt: \"" + chosen + "\".");
  ui.write_debug(told.substr(5) + " (" + exception_message(failure) + ")", "WARN");
}

}  // namespace ostrel
