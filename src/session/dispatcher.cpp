/*
 * Answers a function call by looking its name up in a table of tools, running the entry, and
 * wrapping the text it returns in a response. execute_tool shows the thinking state, runs the
 * entry on the worker pool or directly on the loop, replaces an empty result with the entry's
 * fallback, and judges the final text by its wording to choose the window's state and sound. An
 * exception becomes an answer too, except a cancellation, which is rethrown. run_tool_once drives
 * the same coroutine on a loop and pool of its own for a single call.
 */
#include "session/dispatcher.h"

#include <exception>
#include <future>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "platform/console.h"
#include "platform/text.h"
#include "session/console.h"
#include "session/file_tools.h"
#include "session/tool_args.h"
#include "store/memory_manager.h"
#include "tools/app_launcher.h"
#include "tools/browser_control.h"
#include "tools/calendar.h"
#include "tools/media.h"
#include "tools/input_control.h"
#include "tools/shell_runner.h"
#include "tools/reminders.h"
#include "tools/screen_vision.h"
#include "tools/contacts.h"
#include "tools/system_info.h"
#include "tools/weather.h"
#include "tools/whatsapp.h"
#include "tools/youtube_report.h"

namespace ostrel {

namespace asio = boost::asio;

namespace {

// Both limits count characters, not bytes, and cut just what is displayed; the response carries
// the result in full.
constexpr std::size_t CONSOLE_RESULT_CHARS = 80;
constexpr std::size_t SPOKEN_ERROR_CHARS = 120;

// Builds a nested partial document for update_memory: category "notes", key "city" and value
// "Ankara" give {"notes":{"city":{"value":"Ankara"}}}. With an empty key or value nothing is
// written and no console line appears.
std::string save_memory_tool(const ordered_json& args) {
  const std::string category = text_arg(args, "category", "notes");
  const std::string key = text_arg(args, "key");
  const std::string value = text_arg(args, "value");
  if (!key.empty() && !value.empty()) {
    ordered_json partial = ordered_json::object();
    partial[category][key]["value"] = value;
    update_memory(partial);
    console_line("[Memory] 💾 " + category + "/" + key + " = " + value);
  }
  return "ok";
}

// One entry per tool, in catalogue order. A tool family that lands later adds its entry here,
// arguments in the tool's own order with their defaults (see get_calendar_events below).
// Names without an entry are answered as unknown tools.
ToolTable build_default_table() {
  // An entry is the place to run, the tool itself, and the fallback that supplies the answer when
  // the tool returns an empty text.
  ToolTable table;
  // The fallback sees the call's arguments too: an empty result for app_name "Terminal" is
  // answered as "Terminal açıldı.".
  table["open_app"] = {ToolPlace::worker, [](const ordered_json& a) { return open_app(text_arg(a, "app_name")); },
                       [](const ordered_json& a) { return text_arg(a, "app_name") + " açıldı."; }};
  table["sys_info"] = {ToolPlace::worker, [](const ordered_json& a) { return sys_info(text_arg(a, "query", "all")); },
                       fixed_text("Bilgi alındı.")};
  table["get_weather"] = {ToolPlace::worker,
                          [](const ordered_json& a) {
                            std::optional<std::string> location = optional_text_arg(a, "location");
                            // An empty location counts as none given, so get_weather_summary
                            // receives nullopt in both cases.
                            if (location && location->empty()) location.reset();
                            return get_weather_summary(location);
                          },
                          fixed_text("Hava durumu bilgisi alindi.")};
  table["shell_run"] = {ToolPlace::worker, [](const ordered_json& a) { return shell_run(text_arg(a, "command")); },
                        fixed_text("Komut çalıştırıldı.")};
  table["control_input"] = {ToolPlace::worker,
                            [](const ordered_json& a) {
                              // A script that is not text is no script.
                              const auto actions = a.find("actions");
                              // Checking the type first keeps get<std::string> from throwing: a
                              // missing, numeric or array value runs control_input with an empty
                              // script.
                              if (actions == a.end() || !actions->is_string()) return control_input("");
                              return control_input(actions->get<std::string>());
                            },
                            fixed_text("Kontrol tamamlandı.")};
  table["get_calendar_events"] = {ToolPlace::worker,
                                  [](const ordered_json& a) {
                                    // With no arguments given, the tool is asked for "today" with
                                    // a limit of 6.
                                    return get_calendar_events(text_arg(a, "query", "today"),
                                                               whole_number_arg(a, "limit", 6),
                                                               text_arg(a, "provider"));
                                  },
                                  fixed_text("Takvim bilgisi alindi.")};
  // notes before location: the tool's own order, not the catalogue's.
  table["add_calendar_event"] = {ToolPlace::worker,
                                 [](const ordered_json& a) {
                                   // Six of these are text passed by position, so two swapped
                                   // arguments would still compile and put, say, the notes into
                                   // the location.
                                   return add_calendar_event(text_arg(a, "title"), text_arg(a, "start_iso"),
                                                             text_arg(a, "end_iso"), text_arg(a, "notes"),
                                                             text_arg(a, "location"), text_arg(a, "calendar_name"),
                                                             flag_arg(a, "all_day", false), text_arg(a, "provider"));
                                 },
                                 fixed_text("Takvim etkinligi eklendi.")};
  table["delete_calendar_event"] = {ToolPlace::worker,
                                    [](const ordered_json& a) {
                                      // Deleting every match needs an explicit delete_all_matches;
                                      // left out, the flag is passed as false.
                                      return delete_calendar_event(
                                          text_arg(a, "title"), text_arg(a, "start_iso"), text_arg(a, "calendar_name"),
                                          flag_arg(a, "delete_all_matches", false), text_arg(a, "provider"));
                                    },
                                    fixed_text("Takvim etkinligi silindi.")};
  table["get_reminders"] = {ToolPlace::worker,
                            [](const ordered_json& a) {
                              return get_reminders(text_arg(a, "query", "upcoming"), whole_number_arg(a, "limit", 8),
                                                   text_arg(a, "list_name"));
                            },
                            fixed_text("Animsatici bilgisi alindi.")};
  table["add_reminder"] = {ToolPlace::worker,
                           [](const ordered_json& a) {
                             return add_reminder(text_arg(a, "title"), text_arg(a, "due_iso"), text_arg(a, "notes"),
                                                 text_arg(a, "list_name"), text_arg(a, "priority"),
                                                 flag_arg(a, "all_day", false));
                           },
                           fixed_text("Animsatici eklendi.")};
  table["get_youtube_channel_report"] = {ToolPlace::worker,
                                         [](const ordered_json& a) {
                                           return get_youtube_channel_report(
                                               text_arg(a, "query", "overview"), text_arg(a, "handle"),
                                               whole_number_arg(a, "video_limit", DEFAULT_VIDEO_LIMIT));
                                         },
                                         fixed_text("YouTube kanal raporu alindi.")};
  table["browser_control"] = {ToolPlace::worker,
                              [](const ordered_json& a) {
                                // The arguments stay optional here, so browser_control can tell a
                                // missing one from one that was given.
                                return browser_control(optional_text_arg(a, "action"), optional_text_arg(a, "url"),
                                                       optional_text_arg(a, "query"));
                              },
                              fixed_text("Tamam.")};
  table["play_media"] = {ToolPlace::worker,
                         [](const ordered_json& a) {
                           return play_media(text_arg(a, "query"), text_arg(a, "provider", "auto"),
                                             flag_arg(a, "autoplay", true));
                         },
                         fixed_text("Medya oynatma başlatıldı.")};
  table["analyze_screen"] = {ToolPlace::worker,
                             [](const ordered_json& a) {
                               return analyze_screen(text_arg(a, "query", "Ekranda ne var?"),
                                                     text_arg(a, "target", "active_window"));
                             },
                             fixed_text("Ekran analizi tamamlandi.")};
  // The file tools answer every case themselves; no fallback applies.
  table["open_url"] = {ToolPlace::loop, file_tools::open_url, {}};
  // Loop entries run inline in execute_tool, so the loop's thread is occupied until they return.
  // Having no fallback, they may answer with an empty text: reading an empty file yields "".
  table["read_file"] = {ToolPlace::loop, file_tools::read_file, {}};
  table["edit_file"] = {ToolPlace::loop, file_tools::edit_file, {}};
  table["search_files"] = {ToolPlace::loop, file_tools::search_files, {}};
  // save_memory always answers "ok", whether or not anything was stored.
  table["save_memory"] = {ToolPlace::loop, save_memory_tool, {}};
  table["delete_memory"] = {ToolPlace::loop,
                            [](const ordered_json& a) {
                              return delete_memory(text_arg(a, "category"), text_arg(a, "key"),
                                                   text_arg(a, "match_text"));
                            },
                            {}};
  table["send_whatsapp_message"] = {
      ToolPlace::worker,
      [](const ordered_json& a) {
        // send_now is read once more in should_play_success_sfx with the same default of false;
        // the two must agree, or the sound would not match what was asked of the tool.
        return send_whatsapp_message(text_arg(a, "message"), text_arg(a, "phone_number"), text_arg(a, "recipient_name"),
                                     flag_arg(a, "send_now", false), text_arg(a, "app_target", "auto"));
      },
      fixed_text("WhatsApp işlemi tamamlandı.")};
  table["save_whatsapp_contact"] = {ToolPlace::worker,
                                    [](const ordered_json& a) {
                                      return save_whatsapp_contact(text_arg(a, "display_name"),
                                                                   text_arg(a, "phone_number"), text_arg(a, "aliases"));
                                    },
                                    fixed_text("WhatsApp kişisi kaydedildi.")};
  // An empty listing turns into this not-found sentence, which then goes through the same marker
  // test as any tool text.
  table["list_whatsapp_contacts"] = {ToolPlace::worker,
                                     [](const ordered_json& a) { return list_whatsapp_contacts(text_arg(a, "query")); },
                                     fixed_text("WhatsApp kontakları bulunamadı.")};
  return table;
}

// The coroutine's frame owns args, so they stay valid on the pool thread without relying on the
// frame of execute_tool. entry points into the table, which outlives the dispatcher. An exception
// from the tool passes through co_spawn to whoever awaits it.
asio::awaitable<std::string> run_on_worker(const ToolEntry* entry, ordered_json args) { co_return entry->run(args); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The marker tests read "İzin gerekli." at the start of a sentence like "izin gerekli.".
std::string lower_for_markers(std::string_view text) { return lower_for_keywords(text); }

}  // namespace

// A function-local static is built once, on first use, even when threads race for it. It lives
// until the program ends, so dispatchers can keep its address.
const ToolTable& default_tool_table() {
  static const ToolTable table = build_default_table();
  return table;
}

// The returned function owns its text and ignores its arguments, so it can be stored in a table
// and called repeatedly.
std::function<std::string(const ordered_json&)> fixed_text(std::string text) {
  return [text = std::move(text)](const ordered_json&) { return text; };
}

// Looks for a marker anywhere in the text, not just at its start. The text is folded to lower case
// first, so a new marker has to be written in that folded form to match. An empty or blank result
// is not an error.
bool result_looks_like_error(std::string_view result) {
  const std::string text = lower_for_markers(trim(result));
  if (text.empty()) return false;
  for (const std::string_view marker : FAILURE_MARKERS) {
    if (contains(text, marker)) return true;
  }
  return false;
}

// Assumes that the caller has already ruled out failures: for a tool in ACTION_TOOLS the name
// alone is enough once the phrases below are excluded.
bool should_play_success_sfx(std::string_view name, const ordered_json& args, std::string_view result) {
  // "... desteği yok." and "... desteklenmiyor" carry no failure marker, yet nothing was done:
  // no success sound for them.
  const std::string lower = lower_for_markers(result);
  // Tested before the tool's name, so that these phrases silence action tools as well. The phrase
  // is listed with ğ and with g because some tools answer without Turkish letters.
  if (contains(lower, "desteği yok") || contains(lower, "destegi yok") || contains(lower, "desteklenmiyor"))
    return false;
  for (const std::string_view tool : ACTION_TOOLS) {
    if (name == tool) return true;
  }
  if (name == "send_whatsapp_message") {
    // Without send_now nothing was meant to be sent, so there is no sound. With it, the answer
    // must also say so: "Mesaj gönderildi." plays the sound, other wording does not.
    if (!flag_arg(args, "send_now", false)) return false;
    return contains(lower, "gönderildi") || contains(lower, "gonderildi");
  }
  return false;
}

void focus_ui_section_for_tool(WindowInterface& ui, std::string_view name, const ordered_json& args) {
  if (name == "sys_info") {
    // A query such as " saat " picks the clock panel. A missing query matches none of the words
    // and picks "system", in line with the tool's own default of "all".
    const std::string query = lower_neutral(trim(text_arg(args, "query")));
    const bool clock = query == "date" || query == "saat" || query == "time" || query == "tarih" || query == "zaman";
    ui.focus_panel(clock ? "time" : "system", 5200);
  } else if (name == "get_weather") {
    ui.focus_panel("weather", 5600);
  }
}

// Reports a failure in the log, in the debug entries and as the error state. Bytes are repaired
// before the cut, so the limit of 120 is counted over valid characters.
void speak_error(WindowInterface& ui, std::string_view tool_name, std::string_view message) {
  const std::string repaired = repair_utf8(message);
  const std::string short_text(utf8_prefix(repaired, SPOKEN_ERROR_CHARS));
  ui.write_log("ERR: " + std::string(tool_name) + " — " + short_text);
  ui.write_debug(std::string(tool_name) + ": " + short_text, "ERROR");
  ui.set_state(SessionState::error);
}

// The default table is static, which meets the rule that a table outlives its dispatcher.
ToolDispatcher::ToolDispatcher(WindowInterface& ui, asio::any_io_executor workers)
    : ToolDispatcher(ui, std::move(workers), default_tool_table()) {}

// Only the table's address is kept, so a temporary must not be passed.
ToolDispatcher::ToolDispatcher(WindowInterface& ui, asio::any_io_executor workers, const ToolTable& table)
    : ui_(ui), workers_(std::move(workers)), table_(&table) {}

// The call is taken by value so that it lives in the coroutine's frame across the co_await; name
// is a reference into it and relies on that.
asio::awaitable<FunctionResponse> ToolDispatcher::execute_tool(FunctionCall call) {
  const std::string& name = call.name;
  // Arguments that are null, a list or a plain value become an empty object, so the tools can look
  // up keys without checking and fall back to their defaults.
  const ordered_json args = call.args.is_object() ? call.args : ordered_json::object();
  // By default dump throws on invalid UTF-8. This line stands outside the try block, so bad bytes
  // are replaced rather than ending the call without an answer.
  console_line("[OSTREL] 🔧 " + name + " " + args.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  ui_.set_state(SessionState::thinking);

  std::string result;
  std::exception_ptr failure;
  const auto found = table_->find(name);
  if (found == table_->end()) {
    result = "Bilinmeyen araç: " + name;
  } else {
    const ToolEntry& entry = found->second;
    try {
      focus_ui_section_for_tool(ui_, name, args);
      // While a worker tool runs, this coroutine is suspended and the loop can serve others. It
      // resumes on its own executor, so the window calls further down are made from the loop for
      // both places.
      if (entry.place == ToolPlace::worker) {
        // Design note: the worker coroutine gets no cancellation slot. A blocking tool cannot be
        // interrupted anyway, and a cancellation that reached it after the tool returned would
        // make Asio's spawn entry point throw on the pool thread and end the process.
        result = co_await asio::co_spawn(workers_, run_on_worker(&entry, args),
                                         asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
      } else {
        result = entry.run(args);
      }
      // fallback is tested first because calling an empty std::function throws. It runs inside the
      // try block, so its own failure is reported like the tool's.
      if (result.empty() && entry.fallback) result = entry.fallback(args);
    } catch (...) {
      // The exception is only kept here; what to do with it is decided after the handler, where
      // cancellation and tool failure part ways.
      failure = std::current_exception();
    }
  }
  // The session is ending (its task group was cancelled while the tool ran): that is not a
  // tool failure, and nobody is left to answer.
  if (is_cancellation(failure)) std::rethrow_exception(failure);
  if (failure) {
    const std::string message = exception_message(failure);
    // The model receives the whole message, while speak_error shortens its own copy for the
    // window. A tool that throws "disk full" is answered with "Hata: disk full".
    result = "Hata: " + message;
    console_error_line(repair_utf8(exception_trace(failure)));
    speak_error(ui_, name, message);
  }
  // Tool output (files, commands) may hold bytes that are not UTF-8; the answer travels as JSON.
  result = repair_utf8(result);

  // An unknown tool did nothing: a failure, though its answer carries no marker word.
  const bool failed = found == table_->end() || result_looks_like_error(result);
  if (failed) {
    // After an exception speak_error has already set the error state, so it is set here just for
    // failures told by the answer or by an unknown name.
    if (!failure) ui_.set_state(SessionState::error);
  } else {
    if (should_play_success_sfx(name, args, result)) ui_.play_success_sfx();
    // While the window is muted the state is not moved to listening.
    if (!ui_.muted()) ui_.set_state(SessionState::listening);
  }
  console_line("[OSTREL] 📤 " + name + " → " + std::string(utf8_prefix(result, CONSOLE_RESULT_CHARS)));

  FunctionResponse response;
  // The id is returned unchanged so that the answer can be matched to its call.
  response.id = call.id;
  response.name = call.name;
  response.response = ordered_json::object();
  // run_tool_once reads the text back under this same key, so the two must change together.
  response.response["result"] = result;
  co_return response;
}

// Blocks the calling thread, which runs the loop itself: loop tools execute on the caller's
// thread, worker tools on the small pool.
std::string run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui,
                          const ToolTable& table) {
  // Locals are destroyed in reverse order, so the dispatcher goes before the pool and the loop it
  // works with.
  asio::io_context loop;
  asio::thread_pool workers(2);
  ToolDispatcher dispatcher(ui, workers.get_executor(), table);
  FunctionCall call;
  call.name = name;
  call.args = args.is_object() ? args : ordered_json::object();
  // This only queues the coroutine; it starts inside loop.run(). use_future stores the response or
  // the exception that leaves execute_tool.
  std::future<FunctionResponse> response =
      asio::co_spawn(loop, dispatcher.execute_tool(std::move(call)), asio::use_future);
  // Returns once the coroutine has finished: the spawned coroutine counts as outstanding work, so
  // the loop does not stop early while a tool is still on the pool.
  loop.run();
  workers.join();
  // The future is ready by now, so get does not wait; it rethrows a stored exception to the
  // caller.
  return response.get().response["result"].get<std::string>();
}

std::string run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui) {
  return run_tool_once(name, args, ui, default_tool_table());
}

}  // namespace ostrel
