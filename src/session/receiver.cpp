#include "session/ostrel_live.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "platform/console.h"
#include "platform/text.h"
#include "session/console.h"
#include "session/transcript.h"
#include "store/memory_manager.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

// Transcript pieces are joined exactly as the server split them (a piece may be half a word);
// what one side of an exchange keeps is bounded, so the raw text is too.
constexpr std::size_t RAW_SIDE_LIMIT = EXCHANGE_SIDE_LIMIT * 4 + 64;

void append_bounded(std::string& to, std::string_view piece, bool& shortened) {
  if (to.size() + piece.size() > RAW_SIDE_LIMIT) {
    shortened = true;
    piece = piece.substr(0, RAW_SIDE_LIMIT - std::min(to.size(), RAW_SIDE_LIMIT));
  }
  to.append(piece);
}

// At most EXCHANGE_SIDE_LIMIT characters, cut at a character boundary and marked.
std::string bounded_side(std::string text, bool shortened) {
  text = repair_utf8(text);
  if (utf8_length(text) > EXCHANGE_SIDE_LIMIT) {
    text = std::string(utf8_prefix(text, EXCHANGE_SIDE_LIMIT));
    shortened = true;
  }
  if (shortened) text += SHORTENED_MARKER;
  return text;
}

}  // namespace

awaitable<void> OstrelLive::_receive_audio() {
  console_line("[OSTREL] 👂 Alım başladı");
  std::shared_ptr<ConnectionRotation> rotation = rotation_;
  std::shared_ptr<LiveSession> live = rotation->current();
  auto executor = co_await asio::this_coro::executor;
  std::exception_ptr failure;
  try {
    for (;;) {
      ServerMessage message;
      std::exception_ptr lost;
      try {
        message = co_await live->receive(turn_.answer_under_way);
      } catch (...) {
        lost = std::current_exception();
      }
      if (lost) {
        // A retired connection that ends (or that was closed once the next one was up) is the
        // moment to move over; any other end is a lost connection.
        if (!rotation->rotating() || is_cancellation(lost)) std::rethrow_exception(lost);
        live = co_await switch_connection();
        continue;
      }
      if (message.dropped_audio_parts > 0)
        ui.write_debug("Çözülemeyen ses parçası atlandı (" + std::to_string(message.dropped_audio_parts) + ")",
                       "DEBUG");
      if (message.resumption_handle) {
        resumption_handle_ = std::move(*message.resumption_handle);
        handle_covers_ = turns_completed_;
        handle_received_at_ = std::chrono::steady_clock::now();
      }
      if (!message.audio.empty()) {
        queue_answer_audio(std::move(message.audio));
        turn_.answer_under_way = true;
      }

      // Transcripts are text only: the speaking state follows the speaker, never them.
      if (message.output_transcription && !message.output_transcription->empty()) {
        const std::string& piece = *message.output_transcription;
        turn_.answer_under_way = true;
        CleanedTranscript cleaned = _clean_transcript_text(piece);
        if (cleaned.noise) {
          turn_.output_noise = true;
          if (turn_.noise_samples.size() < 4) turn_.noise_samples.push_back(trim(piece));
        }
        append_bounded(turn_.assistant, piece, turn_.assistant_shortened);
      }

      if (message.input_transcription && !message.input_transcription->empty()) {
        const std::string& piece = *message.input_transcription;
        append_bounded(turn_.user, piece, turn_.user_shortened);
        confirmation_.hear_speech(piece);  // what the user says may answer a tool's question
        if (!trim(piece).empty()) ui.mark_user_activity(true);
      }
      // Live captions: both sides so far, before the turn completes and its lines are typed.
      if ((message.input_transcription && !message.input_transcription->empty()) ||
          (message.output_transcription && !message.output_transcription->empty()))
        ui.show_transcription(collapse_white_space(turn_.user), _clean_transcript_text(turn_.assistant).text);

      if (message.interrupted) {
        // What the server discarded is not played; the device finishes only what it holds.
        interrupt_playback();
        complete_turn(/*cut=*/true);
      }
      if (message.turn_complete) complete_turn();

      std::shared_ptr<ToolLink> link = tools_link_;
      for (auto& id : message.cancelled_tool_ids) link->cancelled.insert(std::move(id));
      // A call the server cancelled while it waits for the user's yes never runs.
      if (!link->running_call.empty() && link->cancelled.count(link->running_call)) confirmation_.withdraw();
      if (message.has_tool_call && !message.function_calls.empty()) {
        turn_.answer_under_way = false;  // the model waits for the tools
        link->batches.push_back(std::move(message.function_calls));
        if (!link->running) {
          link->running = true;
          asio::co_spawn(executor, run_tool_batches(link), [](std::exception_ptr) {});
        }
      }

      if (message.go_away) {
        console_line("[OSTREL] ⏳ Sunucu bağlantıyı yeniliyor (kalan: " + message.go_away_time_left + ")");
        note_go_away(parse_duration_text(message.go_away_time_left).value_or(GO_AWAY_DEFAULT_TIME_LEFT));
      }
      if (rotation_wanted_ && rotation_may_begin()) begin_rotation();
      if (rotation->next_ready() && !retiring_connection_busy()) live = co_await switch_connection();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!is_cancellation(failure) && !closing_for_exit_.load()) {
    console_line("[OSTREL] ❌ Alım: " + exception_message(failure));
    console_line(exception_trace(failure));
  }
  std::rethrow_exception(failure);
}

void OstrelLive::complete_turn(bool cut) {
  ui.show_transcription("", "");  // the captions give way to the exchange's lines
  std::string heard = collapse_white_space(turn_.user);
  if (!heard.empty()) ui.write_log("Siz: " + heard);
  std::vector<std::string> user_parts = std::move(turn_.typed);
  user_parts.push_back(heard);
  std::erase(user_parts, std::string());
  std::string full_in = bounded_side(join(user_parts, " "), turn_.user_shortened);

  CleanedTranscript answer = _clean_transcript_text(turn_.assistant);
  // A turn that ends on the retiring connection after the next one was opened is missing from
  // the next session.
  const bool missed = rotation_ && rotation_->rotating();
  if (missed && !trim(full_in).empty()) missed_turns_.push_back({"user", full_in});
  if (!trim(full_in).empty() || !answer.text.empty()) {
    ++turns_completed_;
    ++turns_this_attempt_;
  }
  if (!answer.text.empty()) {
    std::string full_out = bounded_side(std::move(answer.text), turn_.assistant_shortened);
    if (cut) full_out += CUT_MARKER;
    if (missed) missed_turns_.push_back({"model", full_out});
    ui.write_log("OSTREL: " + full_out);
    record_exchange(std::move(full_in), std::move(full_out));
    if (!turn_.noise_samples.empty())
      ui.write_debug("Kısmen filtrelenen ses transcripti: " + join(turn_.noise_samples, " | "), "WARN");
  } else if (turn_.output_noise) {
    ui.write_log("ERR: OSTREL sesli yanıtını çözümlerken bir hata oluştu.");
    if (!turn_.noise_samples.empty())
      ui.write_debug("Filtrelenen ham transcript: " + join(turn_.noise_samples, " | "), "WARN");
    ui.set_state(SessionState::error);
  }
  turn_ = TurnBuffers{};
}

void OstrelLive::record_exchange(std::string user, std::string assistant) {
  // The time is taken here, in turn order; the write runs on the memory writer so the audio
  // paths never wait for the file.
  ConversationRecord record{iso_timestamp_now(), std::move(user), std::move(assistant), connection_id_};
  asio::post(memory_writer_, [this, record = std::move(record)]() mutable {
    // Records that could not be written wait, in order, and go first at the next write.
    unwritten_records_.push_back(std::move(record));
    if (unwritten_records_.size() > UNWRITTEN_RECORDS_LIMIT) {
      unwritten_records_.pop_front();
      console_line("[Memory] ⚠️ yazılamayan en eski konuşma kaydı atıldı");
    }
    while (!unwritten_records_.empty()) {
      const ConversationRecord& next = unwritten_records_.front();
      try {
        record_conversation(next);
      } catch (const std::exception& e) {
        console_line(std::string("[Memory] hata: ") + e.what());
        if (!memory_failure_told_) {
          memory_failure_told_ = true;
          ui.write_log(std::string("ERR: Hafıza kaydedilemiyor; konuşmalar yazılabilince kaydedilecek — ") + e.what());
        }
        return;
      }
      console_line("[Memory] 💾 conversation " + next.time);
      unwritten_records_.pop_front();
    }
    if (memory_failure_told_) {
      memory_failure_told_ = false;
      ui.write_log("SYS: Hafıza yeniden kaydediliyor; bekleyen konuşmalar yazıldı.");
    }
  });
}

}  // namespace ostrel
