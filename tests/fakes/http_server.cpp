/*
 * Serves HTTP over plain loopback sockets so that a test can script the answers and inspect what a
 * client sent. The constructor binds and starts the acceptor thread, which gives each connection
 * its own worker thread. A worker parses a request, records it, wakes waiting tests, asks a copy
 * of the handler for the response and writes it, then repeats while the connection is kept alive.
 * mutex_ guards the handler, the recorded requests, the open sockets and the stop flag, and
 * changed_ announces new requests and the stop. Shutdown has to go in order: wake the threads,
 * join the acceptor, join the workers, then close the listener.
 */
#include "fakes/http_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ostrel::testing {

namespace {

// The few calls where Winsock differs. Its socket handles fit an int (they are small kernel
// handle values), so the server keeps one type for both.
#ifdef _WIN32
constexpr int kNoSignal = 0;
constexpr int kShutBoth = SD_BOTH;
constexpr int kCloseOnExec = 0;
int close_socket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
// Maps INVALID_SOCKET to -1, so the accept loop can test for a negative result on both platforms.
int accept_socket(int fd) {
  const SOCKET got = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
  return got == INVALID_SOCKET ? -1 : static_cast<int>(got);
}
// Winsock calls do not report through errno here, so no failure is retried and the first one ends
// the loop that met it.
bool interrupted() { return false; }
// A blocked accept() wakes only when its socket is closed (shutdown() does not reach it).
bool stop_listening(int fd) {
  close_socket(fd);
  return true;
}
// Winsock keeps its own last error instead of setting errno.
std::string socket_error() { return "Winsock error " + std::to_string(::WSAGetLastError()); }
struct WinsockStart {
  WinsockStart() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
} const winsock_start;
#else
// Makes a send to a connection the client has closed fail with an error instead of raising
// SIGPIPE, which would end the whole test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
// Keeps the sockets from being inherited by programs the test process starts, which would hold a
// connection open after the server closed it.
constexpr int kCloseOnExec = SOCK_CLOEXEC;
int close_socket(int fd) { return ::close(fd); }
int accept_socket(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
// ECONNABORTED means a client gave up before it was accepted; the listener is still good, so
// accepting goes on. errno must be read before another call changes it.
bool interrupted() { return errno == EINTR || errno == ECONNABORTED; }
// shutdown() wakes the blocked accept(); the socket is closed once the acceptor has returned.
bool stop_listening(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  // False tells stop() that the descriptor is still open and must be closed later.
  return false;
}
std::string socket_error() { return std::strerror(errno); }
#endif

// The size check comes first because std::equal reads as many characters of b as a has. The casts
// matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips blanks and tabs at both ends and a carriage return at the end only: " 12 " gives "12",
// and blanks alone give "".
std::string trim_blank(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// The phrase is only for readers, so an unlisted code still gets a valid status line: 304 is sent
// as "304 Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads from the socket into `buffer` until it holds `needed` bytes; false on close or error.
bool fill(int fd, std::string& buffer, size_t needed) {
  char chunk[16384];
  // One read may bring more than was needed. With 10 bytes needed and 50 received, the other 40
  // stay in the buffer for the next parsing step.
  while (buffer.size() < needed) {
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && interrupted()) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

// Reads until `marker` is in the buffer; returns its position or npos on close.
size_t fill_until(int fd, std::string& buffer, std::string_view marker, size_t from = 0) {
  char chunk[16384];
  for (;;) {
    // Searching the whole buffer after each read finds a marker whose bytes arrived in two
    // separate reads.
    size_t at = buffer.find(marker, from);
    if (at != std::string::npos) return at;
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && interrupted()) continue;
    if (got <= 0) return std::string::npos;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // The socket may take only part of the data; what it took is cut off the front and the rest is
    // sent in the next round.
    const auto put = ::send(fd, data.data(), static_cast<int>(data.size()), kNoSignal);
    if (put < 0 && interrupted()) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace

// Never fails: a '%' without two hex digits after it is copied as it stands, so "100%" stays
// "100%" while "%41" becomes "A".
std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      // Skips the two digits; the loop's own increment then passes the '%'.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

namespace {
// Calls visit with each decoded name and value in order until it returns true. "a=1&b" yields
// ("a", "1") and then ("b", ""). Splitting comes before decoding, so an encoded "%26" inside a
// value does not split the pair.
template <typename Visit>
void for_each_param(std::string_view query, Visit visit) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string name = url_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
    if (visit(name, value)) return;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}
}  // namespace

// An absent parameter and one with an empty value both give ""; has_query_param tells them apart.
std::string FakeHttpRequest::query_param(std::string_view name) const {
  std::string found;
  for_each_param(query, [&](const std::string& key, const std::string& value) {
    if (key != name) return false;
    found = value;
    return true;
  });
  return found;
}

bool FakeHttpRequest::has_query_param(std::string_view name) const {
  bool found = false;
  // Assigns and returns the comparison at once: a match sets found and also stops the walk, so no
  // later parameter can reset it.
  for_each_param(query, [&](const std::string& key, const std::string&) { return found = key == name; });
  return found;
}

namespace {
FakeHttpResponse response_with(int status, const char* content_type, std::string body) {
  FakeHttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", content_type}};
  response.body = std::move(body);
  return response;
}
}  // namespace

FakeHttpResponse FakeHttpResponse::json(int status, std::string body) {
  return response_with(status, "application/json; charset=utf-8", std::move(body));
}

FakeHttpResponse FakeHttpResponse::text(int status, std::string body) {
  return response_with(status, "text/plain; charset=utf-8", std::move(body));
}

FakeHttpServer::FakeHttpServer(FakeHttpHandler handler) : handler_(std::move(handler)) {
  listen_fd_ = static_cast<int>(::socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0));
  if (listen_fd_ < 0) throw std::runtime_error("fake HTTP server: socket: " + socket_error());
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, so servers running at the same time do not collide;
  // the number is read back below.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0) {
    // The message is taken before closing, since closing may overwrite the error code. The socket
    // is closed by hand because the destructor does not run when a constructor throws.
    const std::string error = socket_error();
    close_socket(listen_fd_);
    throw std::runtime_error("fake HTTP server: bind/listen: " + error);
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread reads listen_fd_ without the lock.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::set_handler(FakeHttpHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Returns a copy so that the handler runs outside the mutex. It may then call requests() or
// set_handler() itself, and a slow one does not hold up other connections.
FakeHttpHandler FakeHttpServer::current_handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts the requests held now, so after clear_requests() the count starts again from zero.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // A repeated call, such as the destructor's after an explicit stop(), finds nothing left to
    // join and returns.
    if (stopping_ && !acceptor_.joinable() && workers_.empty()) return;
    stopping_ = true;
    if (listen_fd_ >= 0 && stop_listening(listen_fd_)) listen_fd_ = -1;
    // Only wakes workers blocked in recv or send. Each worker closes its own socket, so the
    // descriptor stays valid while it is in use.
    for (int fd : open_fds_) ::shutdown(fd, kShutBoth);
  }
  changed_.notify_all();
  // The acceptor goes first because it adds to workers_; once it has ended, the list is final.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without the lock, since every worker needs the mutex to finish.
  for (std::thread& worker : workers) worker.join();
  std::lock_guard lock(mutex_);
  if (listen_fd_ >= 0) {
    close_socket(listen_fd_);
    listen_fd_ = -1;
  }
}

void FakeHttpServer::accept_loop() {
  const int listener = listen_fd_;  // set before this thread starts; stop() may reset the member
  for (;;) {
    int fd = accept_socket(listener);
    if (fd < 0) {
      if (interrupted()) continue;
      return;  // the listener was shut down
    }
    // Sends small answers at once instead of letting the system hold them back to fill a packet.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    // The stop check and the registration share one lock. So either stop() finds this socket in
    // open_fds_ and shuts it down, or this thread sees stopping_ and closes it.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close_socket(fd);
      return;
    }
    open_fds_.push_back(fd);
    // A finished thread stays in the list until stop() joins it.
    workers_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void FakeHttpServer::serve_connection(int fd) {
  std::string buffer;
  // std::stoul throws on an unreadable length or chunk size, and an exception leaving a thread
  // function would end the process.
  try {
    serve_requests(fd, buffer);
  } catch (const std::exception&) {
    // A malformed request ends its connection; the test sees the client's error.
  }
  std::lock_guard lock(mutex_);
  // Removed and closed under the same lock, so stop() cannot shut down a number the system has
  // already given to another socket.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close_socket(fd);
}

// The buffer outlives a single request: bytes read past the end of one request are the start of
// the next on the same connection.
void FakeHttpServer::serve_requests(int fd, std::string& buffer) {
  for (;;) {
    size_t head_end = fill_until(fd, buffer, "\r\n\r\n");
    if (head_end == std::string::npos) break;
    std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);

    FakeHttpRequest request;
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t first_blank = request_line.find(' ');
    size_t second_blank = request_line.find(' ', first_blank + 1);
    if (first_blank == std::string::npos || second_blank == std::string::npos) break;
    request.method = request_line.substr(0, first_blank);
    // For "GET /a?x=1 HTTP/1.1" the blanks are at 3 and 10, so the target is the 10 - 3 - 1 = 6
    // characters from position 4.
    request.target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
    std::string version = request_line.substr(second_blank + 1);
    size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    // A head with only a request line has no line break, which leaves no header lines to read.
    size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      size_t colon = line.find(':');
      if (colon != std::string::npos)
        request.headers.emplace_back(line.substr(0, colon), trim_blank(line.substr(colon + 1)));
      at = next + 2;
    }

    bool ok = true;
    // Chunked encoding wins over a Content-Length when both are present.
    if (iequals(request.header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        size_t size_end = fill_until(fd, buffer, "\r\n");
        if (size_end == std::string::npos) {
          ok = false;
          break;
        }
        // The size is hexadecimal, so "1a" means 26 bytes. Parsing stops at the first character
        // that is not a digit, which ignores an extension after ';'.
        size_t chunk_size = std::stoul(buffer.substr(0, size_end), nullptr, 16);
        buffer.erase(0, size_end + 2);
        // The two extra bytes are the line break after the chunk's data; they are read and dropped
        // but not added to the body.
        if (!fill(fd, buffer, chunk_size + 2)) {
          ok = false;
          break;
        }
        request.body.append(buffer, 0, chunk_size);
        buffer.erase(0, chunk_size + 2);
        // Checked after the erase, so the final empty chunk's line break is gone before the next
        // request is parsed.
        if (chunk_size == 0) break;
      }
    } else if (std::string length = request.header("Content-Length"); !length.empty()) {
      size_t size = std::stoul(length);
      if (!fill(fd, buffer, size)) ok = false;
      request.body = buffer.substr(0, size);
      buffer.erase(0, std::min(size, buffer.size()));
    }
    // A request cut off in its body is neither recorded nor answered.
    if (!ok) break;
    if (iequals(request.header("Expect"), "100-continue")) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");

    // HTTP/1.1 keeps the connection unless told to close it; any other version closes it unless
    // asked to keep it.
    bool keep_alive = version == "HTTP/1.1" ? !iequals(request.header("Connection"), "close")
                                            : iequals(request.header("Connection"), "keep-alive");
    {
      // Recorded before the handler runs, so wait_for_requests() can return while the answer is
      // still being made or delayed.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();

    FakeHttpResponse response;
    FakeHttpHandler handler = current_handler();
    if (!handler) {
      response = FakeHttpResponse::text(404, "no handler");
    } else {
      try {
        response = handler(request);
      } catch (const std::exception& error) {
        response = FakeHttpResponse::text(500, std::string("handler threw: ") + error.what());
      }
    }
    if (response.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      // True here means the server is stopping, so the connection ends without an answer; running
      // out the delay gives false and the answer is sent.
      if (changed_.wait_for(lock, response.delay, [&] { return stopping_; })) break;
    }

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    // These answers carry no body, yet Content-Length still states the body's size, as a HEAD
    // answer should.
    bool no_body = request.method == "HEAD" || response.status == 204 || response.status == 304;
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!no_body) out += response.body;
    if (!send_all(fd, out) || !keep_alive) break;
  }
}

}  // namespace ostrel::testing
