/*
 * Carries a tool call from its name and arguments to an answer text with an outcome. The call is
 * looked up in the tool table, put to the user where its entry asks for that, run on the loop or
 * on the worker pool, and its text is then repaired and judged. The window follows along: thinking
 * before the tool, then error or listening. What a tool throws becomes a failed result, while a
 * cancellation passes through to the caller. A blocking variant drives the same path on a loop of
 * its own.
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
#include "store/app_config.h"

namespace ostrel {

namespace asio = boost::asio;

namespace {

// Both limits shorten what is displayed; the answer to the model keeps its full text.
constexpr std::size_t CONSOLE_RESULT_CHARS = 80;
constexpr std::size_t SPOKEN_ERROR_CHARS = 120;

// `args` is taken by value so the coroutine frame owns a copy for as long as the pool thread uses
// it. `entry` is a bare pointer into the table, which therefore has to stay alive and unchanged
// meanwhile.
asio::awaitable<ToolResult> run_on_worker(const ToolEntry* entry, ordered_json args) { co_return entry->run(args); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The marker tests read "İzin gerekli." at the start of a sentence like "izin gerekli.".
std::string lower_for_markers(std::string_view text) { return lower_for_keywords(text); }

}  // namespace

const ToolTable& default_tool_table() {
  // Built on first use, exactly once even with several threads, and kept until the program ends,
  // so a dispatcher may hold its address.
  static const ToolTable table = [] {
    ToolTable tools;
    for (const ToolSpec& tool : registered_tools()) tools.emplace(declared_name(tool.declaration), tool.entry);
    return tools;
  }();
  return table;
}

bool result_looks_like_error(std::string_view result) {
  // Trimming first makes a text of blanks count as empty, and an empty text is not an error. A
  // marker counts wherever it stands in the text.
  const std::string text = lower_for_markers(trim(result));
  if (text.empty()) return false;
  for (const std::string_view marker : FAILURE_MARKERS) {
    if (contains(text, marker)) return true;
  }
  return false;
}

// The outcome a tool sets itself wins; its wording is read only without one. The failure markers
// are tested before the phrases for missing support, so a text holding both is failed. A text that
// matches nothing, the empty one included, is done.
ToolOutcome judged_outcome(const ToolResult& result) {
  if (result.outcome) return *result.outcome;
  if (result_looks_like_error(result.text)) return ToolOutcome::failed;
  // "... desteği yok." and "... desteklenmiyor" carry no failure marker, yet nothing was done.
  const std::string lower = lower_for_markers(result.text);
  if (contains(lower, "desteği yok") || contains(lower, "destegi yok") || contains(lower, "desteklenmiyor"))
    return ToolOutcome::unsupported;
  return ToolOutcome::done;
}

bool should_play_success_sfx(const ToolEntry& entry, const ordered_json& args, const ToolResult& result) {
  // The outcome is tested first, then whether the entry has a sound rule at all, since calling an
  // empty function would throw.
  return judged_outcome(result) == ToolOutcome::done && entry.success_sound && entry.success_sound(args, result.text);
}

void focus_ui_section_for_tool(WindowInterface& ui, const ToolEntry& entry, const ordered_json& args) {
  if (!entry.focus) return;
  if (const std::optional<ToolPanel> focus = entry.focus(args)) ui.focus_panel(focus->panel, focus->duration_ms);
}

void speak_error(WindowInterface& ui, std::string_view tool_name, std::string_view message) {
  // Repaired before it is cut, so the prefix is taken from valid UTF-8.
  const std::string repaired = repair_utf8(message);
  const std::string short_text(utf8_prefix(repaired, SPOKEN_ERROR_CHARS));
  ui.write_log("ERR: " + std::string(tool_name) + " — " + short_text);
  ui.write_debug(std::string(tool_name) + ": " + short_text, "ERROR");
  ui.set_state(SessionState::error);
}

ToolDispatcher::ToolDispatcher(WindowInterface& ui, asio::any_io_executor workers)
    : ToolDispatcher(ui, std::move(workers), default_tool_table()) {}

// The address taken for `confirmation_` relies on `own_confirmation_` being declared before it in
// the class: members are initialised in declaration order.
ToolDispatcher::ToolDispatcher(WindowInterface& ui, asio::any_io_executor workers, const ToolTable& table)
    : ui_(ui),
      workers_(std::move(workers)),
      table_(&table),
      own_confirmation_(std::make_unique<ActionConfirmation>(ui)),
      confirmation_(own_confirmation_.get()) {}

// `own_confirmation_` stays null here; `confirmation_` points at the caller's object.
ToolDispatcher::ToolDispatcher(WindowInterface& ui, asio::any_io_executor workers, const ToolTable& table,
                               ActionConfirmation& confirmation)
    : ui_(ui), workers_(std::move(workers)), table_(&table), confirmation_(&confirmation) {}

// The id and name are copied from the call so the answer can be matched to it. The outcome is not
// sent: a failure reaches the model through its text alone.
FunctionResponse function_response(const FunctionCall& call, ToolResult result) {
  FunctionResponse response;
  response.id = call.id;
  response.name = call.name;
  response.response = ordered_json::object();
  response.response["result"] = std::move(result.text);
  return response;
}

// `call` is taken by value because run_call keeps a reference to it across its suspensions; this
// frame holds it until the answer is built.
asio::awaitable<FunctionResponse> ToolDispatcher::execute_tool(FunctionCall call) {
  ToolResult result = co_await run_call(call);
  co_return function_response(call, std::move(result));
}

asio::awaitable<ToolResult> ToolDispatcher::run_call(const FunctionCall& call) {
  const std::string& name = call.name;
  // Arguments that are null, an array or a plain value become an empty object, so tools and their
  // hooks can look up keys without checking the kind.
  const ordered_json args = call.args.is_object() ? call.args : ordered_json::object();
  // The replace handler matters: by default dump() throws on invalid UTF-8, and this line stands
  // outside the try block below.
  console_line("[OSTREL] 🔧 " + name + " " + args.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  ui_.set_state(SessionState::thinking);
  ui_.show_tool_activity(name);

  ToolResult result;
  std::exception_ptr failure;
  const auto found = table_->find(name);
  if (found == table_->end()) {
    // Nothing ran: a failure.
    result = ToolResult::failed("Bilinmeyen araç: " + name);
  } else {
    const ToolEntry& entry = found->second;
    try {
      focus_ui_section_for_tool(ui_, entry, args);
      std::optional<std::string> action;
      // The setting is read at each call, so a change takes effect without a new dispatcher. An
      // entry may also return no action for harmless arguments, and then nobody is asked.
      if (entry.confirm && config_flag_on(CONFIRM_ACTIONS_KEY)) action = entry.confirm(args);
      if (action && !co_await confirmation_->ask(std::move(*action))) {
        result = ToolResult::refused(NOT_CONFIRMED_TEXT);
      } else if (entry.place == ToolPlace::worker) {
        // Design note: the worker coroutine gets no cancellation slot. A blocking tool cannot be
        // interrupted anyway, and a cancellation that reached it after the tool returned would
        // make Asio's spawn entry point throw on the pool thread and end the process.
        result = co_await asio::co_spawn(workers_, run_on_worker(&entry, args),
                                         asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
      } else {
        // Runs on the session loop itself and holds up everything else there until it returns, so
        // a slow tool belongs on the worker pool.
        result = entry.run(args);
      }
      if (result.text.empty() && entry.fallback) result.text = entry.fallback(args);
    } catch (...) {
      // Exceptions of a worker tool arrive here too, because the co_await rethrows them. The
      // failure is kept and handled after the block, where both places share one path.
      failure = std::current_exception();
    }
  }
  ui_.show_tool_activity("");  // the tool has ended, however it ended
  // The session is ending (its task group was cancelled while the tool ran): that is not a
  // tool failure, and nobody is left to answer.
  if (is_cancellation(failure)) std::rethrow_exception(failure);
  if (failure) {
    const std::string message = exception_message(failure);
    result = ToolResult::failed("Hata: " + message);
    console_error_line(repair_utf8(exception_trace(failure)));
    speak_error(ui_, name, message);
  }
  // Tool output (files, commands) may hold bytes that are not UTF-8; the answer travels as JSON.
  result.text = repair_utf8(result.text);
  // Judged after the repair and stored, so the later checks and the caller see one and the same
  // verdict.
  result.outcome = judged_outcome(result);

  if (result.is(ToolOutcome::failed)) {
    // After an exception speak_error has already set the error state.
    if (!failure) ui_.set_state(SessionState::error);
  } else {
    if (found != table_->end() && should_play_success_sfx(found->second, args, result)) ui_.play_success_sfx();
    // Refused, unsupported and asked outcomes also end here, back to listening without a sound. A
    // muted window is not set to listening.
    if (!ui_.muted()) ui_.set_state(SessionState::listening);
  }
  console_line("[OSTREL] 📤 " + name + " → " + std::string(utf8_prefix(result.text, CONSOLE_RESULT_CHARS)));
  co_return result;
}

ToolResult run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui,
                         const ToolTable& table) {
  asio::io_context loop;
  asio::thread_pool workers(2);
  ToolDispatcher dispatcher(ui, workers.get_executor(), table);
  FunctionCall call;
  call.name = name;
  call.args = args.is_object() ? args : ordered_json::object();
  std::future<ToolResult> result = asio::co_spawn(loop, dispatcher.run_call(call), asio::use_future);
  // Runs the coroutine on the calling thread and returns when it has finished, so the references
  // it holds to `call` and `dispatcher` stay valid and get() does not wait. What run_call threw is
  // rethrown by get().
  loop.run();
  workers.join();
  return result.get();
}

ToolResult run_tool_once(const std::string& name, const ordered_json& args, WindowInterface& ui) {
  return run_tool_once(name, args, ui, default_tool_table());
}

}  // namespace ostrel
