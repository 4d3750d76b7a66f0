#pragma once
// The user's yes before an acting tool runs (the setting "Eylemlerden önce onay iste"): the
// question is shown through the window, and answered by the window (a click, Enter, Escape), by
// the user's own words (the transcription of the microphone, a typed line) or by the time-out.
// The model's words never reach it. One question at a time: tool calls run one after another.
//
// Threads: ask() runs on the session loop; hear_speech, hear_typed and the window's answer may
// come from any thread. The object outlives every ask() it runs.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "session/window_interface.h"

namespace ostrel {

// One question's state, shared with the window's answer callback (which may outlive the asker).
struct ConfirmationQuestion;

inline constexpr std::chrono::seconds CONFIRMATION_TIMEOUT{30};
// The transcription lags the voice: what it brings this soon after the question was shown was
// said before the action could be read (the request itself, "..., evet"), so it is no answer.
inline constexpr std::chrono::milliseconds SPOKEN_ANSWER_GRACE{1000};
// What the model gets when the action was not allowed (a refused outcome).
inline constexpr char NOT_CONFIRMED_TEXT[] = "Kullanıcı onaylamadı.";

// The answer words hold: yes for "evet" or "onayla", no for "hayır" (the first of them counts),
// nothing when none is among them. Whole words in any case, Turkish letters folded, punctuation
// around them ignored ("Evet." is yes; "onaylama" is none).
std::optional<bool> confirmation_answer(std::string_view words);

class ActionConfirmation {
 public:
  explicit ActionConfirmation(WindowInterface& ui, std::chrono::milliseconds timeout = CONFIRMATION_TIMEOUT);
  ActionConfirmation(const ActionConfirmation&) = delete;
  ActionConfirmation& operator=(const ActionConfirmation&) = delete;

  // How long a question waits for its answer, and how long after it was shown the user's
  // speech starts to count (tests shorten them). Before the next ask().
  void set_timeout(std::chrono::milliseconds timeout);
  void set_spoken_grace(std::chrono::milliseconds grace);

  // Shows `action` and waits until it is answered or the time-out passes (a no); the window's
  // question is closed either way. True when the user allowed it. On the session loop. A
  // cancelled session ends the wait with boost::system::system_error (operation_aborted).
  boost::asio::awaitable<bool> ask(std::string action);

  // A piece of the transcription of what the user said. While a question waits, the pieces
  // heard since it was asked (less its first SPOKEN_ANSWER_GRACE) are read for an answer;
  // returns whether they answered it.
  bool hear_speech(std::string_view piece);
  // A line the user typed: it answers a waiting question only when it is nothing but an
  // answer word ("evet", "onayla", "hayır"); returns whether it did (it then goes nowhere else).
  bool hear_typed(std::string_view line);

  // The call that asked was cancelled by the server: its question ends as a no (any thread).
  void withdraw();

  bool waiting() const;

 private:
  std::shared_ptr<ConfirmationQuestion> waiting_question() const;

  WindowInterface& ui_;
  mutable std::mutex lock_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds grace_ = SPOKEN_ANSWER_GRACE;
  std::shared_ptr<ConfirmationQuestion> current_;  // the waiting question, if any
};

}  // namespace ostrel
