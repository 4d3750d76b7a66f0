#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it listens on an ephemeral port, answers every
// request with the test's handler and records each request it received. One thread accepts,
// one thread serves each connection (keep-alive and chunked request bodies are understood).
//
//   ostrel::testing::FakeHttpServer server([](const ostrel::testing::FakeHttpRequest& request) {
//     return ostrel::testing::FakeHttpResponse::json(200, R"({"ok": true})");
//   });
//   setenv("OSTREL_WEATHER_URL", server.base_url().c_str(), 1);
//
// The handler runs on the connection's thread, possibly on several at once; set_handler,
// requests() and the other members may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeHttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path with the raw query, as sent: "/v1/forecast?latitude=41.0"
  std::string path;    // the part before '?': "/v1/forecast"
  std::string query;   // the raw part after '?', without it; "" when there is none
  HeaderList headers;  // in arrival order, names as sent
  std::string body;    // de-chunked

  // First header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  // Percent-decoded value of the first query parameter of that name ('+' reads as a blank), or "".
  std::string query_param(std::string_view name) const;
  bool has_query_param(std::string_view name) const;
};

struct FakeHttpResponse {
  int status = 200;
  HeaderList headers;  // Content-Length and Connection are added by the server
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering (time-out tests)

  static FakeHttpResponse json(int status, std::string body);
  static FakeHttpResponse text(int status, std::string body);
};

using FakeHttpHandler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

// Percent-decoding of a query component ('+' is a blank).
std::string url_decode(std::string_view text);

class FakeHttpServer {
 public:
  // Starts listening at once. Without a handler every request gets 404.
  explicit FakeHttpServer(FakeHttpHandler handler = {});
  ~FakeHttpServer();  // stop()
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void set_handler(FakeHttpHandler handler);

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing slash

  std::vector<FakeHttpRequest> requests() const;  // every request so far, in arrival order
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Closes the listener and every connection (a pending delay is cut short) and joins the
  // threads. Idempotent.
  void stop();

 private:
  void accept_loop();
  void serve_connection(int fd);
  void serve_requests(int fd, std::string& buffer);
  FakeHttpHandler current_handler() const;

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  FakeHttpHandler handler_;
  std::vector<FakeHttpRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace ostrel::testing
