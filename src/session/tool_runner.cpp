#include "session/ostrel_live.h"

#include "platform/console.h"
#include "session/console.h"
#include "session/dispatcher.h"

namespace ostrel {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

awaitable<void> OstrelLive::run_tool_batches(std::shared_ptr<ToolLink> link) {
  ToolDispatcher dispatcher(ui, workers_.get_executor(), tools_ ? *tools_ : default_tool_table(), confirmation_);
  while (link->alive && !link->batches.empty()) {
    std::vector<FunctionCall> calls = std::move(link->batches.front());
    link->batches.pop_front();
    std::vector<FunctionResponse> responses;
    responses.reserve(calls.size());
    for (auto& call : calls) {
      if (!link->alive) break;
      if (link->cancelled.count(call.id)) continue;
      console_line("[OSTREL] 📞 " + call.name);
      link->running_call = call.id;
      ToolResult result = co_await dispatcher.run_call(call);
      last_tool_ = call.name;
      last_tool_outcome_ = result.outcome;
      responses.push_back(function_response(call, std::move(result)));
      link->running_call.clear();
    }
    // A result for a closed connection or a cancelled call has nobody to go to.
    if (!link->alive) break;
    std::erase_if(responses, [&](const FunctionResponse& r) { return link->cancelled.count(r.id) > 0; });
    if (responses.empty()) continue;
    try {
      co_await link->live->send_tool_response(std::move(responses));
    } catch (const std::exception& e) {
      console_line(std::string("[OSTREL] ⚠️ Araç yanıtı gönderilemedi: ") + e.what());
      break;
    }
  }
  link->running = false;
  link->batches.clear();
}

}  // namespace ostrel
