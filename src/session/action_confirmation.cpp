#include "session/action_confirmation.h"

#include <functional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/text.h"

namespace ostrel {

namespace asio = boost::asio;

struct ConfirmationQuestion {
  std::mutex lock;
  std::optional<bool> answer;                         // set once: by the user, or false by the time-out
  std::string heard;                                  // the transcription pieces since the question was asked
  std::chrono::steady_clock::time_point listen_from;  // speech before this is no answer
  std::function<void()> wake;                         // while ask() waits: ends its wait on the session loop
};

namespace {

// What the transcription of one answer may hold before it is no answer any more.
constexpr std::size_t HEARD_LIMIT = 4096;

// The first answer wins; returns whether this one was it.
bool settle(ConfirmationQuestion& question, bool yes) {
  std::lock_guard guard(question.lock);
  if (question.answer) return false;
  question.answer = yes;
  if (question.wake) question.wake();
  return true;
}

std::vector<std::string> folded_words(std::string_view text) {
  const std::string folded = fold_for_lookup(text);
  std::vector<std::string> words;
  std::string word;
  for (const char c : folded) {
    // Folding leaves Turkish words in ASCII letters; anything else between them separates.
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (static_cast<unsigned char>(c) >= 0x80);
    if (letter) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<bool> answer_word(const std::string& word) {
  if (word == "evet" || word == "onayla") return true;
  if (word == "hayir") return false;
  return std::nullopt;
}

}  // namespace

std::optional<bool> confirmation_answer(std::string_view words) {
  for (const std::string& word : folded_words(words)) {
    if (const std::optional<bool> answer = answer_word(word)) return answer;
  }
  return std::nullopt;
}

ActionConfirmation::ActionConfirmation(WindowInterface& ui, std::chrono::milliseconds timeout)
    : ui_(ui), timeout_(timeout) {}

void ActionConfirmation::set_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard guard(lock_);
  timeout_ = timeout;
}

void ActionConfirmation::set_spoken_grace(std::chrono::milliseconds grace) {
  std::lock_guard guard(lock_);
  grace_ = grace;
}

std::shared_ptr<ConfirmationQuestion> ActionConfirmation::waiting_question() const {
  std::lock_guard guard(lock_);
  return current_;
}

bool ActionConfirmation::waiting() const { return waiting_question() != nullptr; }

asio::awaitable<bool> ActionConfirmation::ask(std::string action) {
  const auto executor = co_await asio::this_coro::executor;
  auto question = std::make_shared<ConfirmationQuestion>();
  auto timer = std::make_shared<asio::steady_timer>(executor);
  {
    std::lock_guard guard(lock_);
    timer->expires_after(timeout_);
    question->listen_from = std::chrono::steady_clock::now() + grace_;
    current_ = question;
  }
  {
    std::lock_guard guard(question->lock);
    // The timer is the loop's: answers from other threads cancel it there.
    question->wake = [executor, timer] { asio::post(executor, [timer] { timer->cancel(); }); };
  }
  // The callback holds the question alone: an answer after the wait ended finds it settled.
  ui_.ask_confirmation(action, [question](bool yes) { settle(*question, yes); });
  bool answered = false;
  {
    std::lock_guard guard(question->lock);
    answered = question->answer.has_value();
  }
  // Nothing runs on the loop between the check and the wait, so a wake-up cannot be missed.
  if (!answered) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  bool yes = false;
  {
    std::lock_guard guard(question->lock);
    question->wake = nullptr;
    if (!question->answer) question->answer = false;  // the time-out, or the session ending
    yes = *question->answer;
  }
  {
    std::lock_guard guard(lock_);
    if (current_ == question) current_.reset();
  }
  ui_.ask_confirmation("", {});
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  co_return yes;
}

bool ActionConfirmation::hear_speech(std::string_view piece) {
  const std::shared_ptr<ConfirmationQuestion> question = waiting_question();
  if (!question) return false;
  std::optional<bool> answer;
  {
    std::lock_guard guard(question->lock);
    if (question->answer || question->heard.size() + piece.size() > HEARD_LIMIT) return false;
    if (std::chrono::steady_clock::now() < question->listen_from) return false;
    // Pieces are joined as the server split them: a word may come in two.
    question->heard.append(piece);
    answer = confirmation_answer(question->heard);
  }
  return answer && settle(*question, *answer);
}

void ActionConfirmation::withdraw() {
  if (const std::shared_ptr<ConfirmationQuestion> question = waiting_question()) settle(*question, false);
}

bool ActionConfirmation::hear_typed(std::string_view line) {
  const std::vector<std::string> words = folded_words(line);
  if (words.size() != 1) return false;
  const std::optional<bool> answer = answer_word(words.front());
  if (!answer) return false;
  const std::shared_ptr<ConfirmationQuestion> question = waiting_question();
  return question && settle(*question, *answer);
}

}  // namespace ostrel
