/*
 * Runs one blocking libcurl transfer per call and works out the base addresses of outside
 * services. http_request sets up a fresh handle, lets collect_body gather the answer under a size
 * limit, and turns failures into text that redact has gone over; it reports them in the response
 * instead of throwing. The address functions are separate: service_base_url picks the variable or
 * the default, is_acceptable_service_base judges an address, and checked_service_base_url joins
 * the two.
 */
#include "platform/http.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace ostrel {

namespace {

constexpr const char* USER_AGENT = "OSTREL/0.1 (+libcurl)";

// call_once makes threads that arrive together wait until the global set-up is finished, so no
// handle is created before it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// No answer the tools expect comes near this; a larger one is refused rather than held in memory.
constexpr size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
constexpr const char* REDACTED_QUERY = "?…";

struct BodySink {
  std::string* body;
  std::size_t limit = MAX_BODY_BYTES;
  bool too_large = false;
};

// libcurl may call this many times per answer. The limit is tested before appending: with a limit
// of 100 and 90 bytes held, a block of 10 is taken and one of 11 ends the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->limit) {
    sink->too_large = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Query strings carry API keys; no text we hand back may hold one. libcurl's messages name the
// host at most, but a URL can reach them through redirects, so every query seen is cut out.
std::string redact(std::string text, const std::string& url) {
  size_t query = url.find('?');
  if (query == std::string::npos) return text;
  std::string secret_part = url.substr(query);
  size_t fragment = secret_part.find('#');
  if (fragment != std::string::npos) secret_part.resize(fragment);
  if (secret_part.size() <= 1) return text;
  const std::string replacement = REDACTED_QUERY;
  // The replacement itself starts with '?', so the search resumes behind it.
  for (size_t at = text.find(secret_part); at != std::string::npos;
       at = text.find(secret_part, at + replacement.size())) {
    text.replace(at, secret_part.size(), replacement);
  }
  // Also cut any query that libcurl might print from a redirect target.
  for (size_t at = text.find('?'); at != std::string::npos; at = text.find('?', at + 1)) {
    // A query is taken to end at a blank, quote or closing parenthesis, or at the end of the text.
    // A lone '?' is punctuation and stays.
    size_t end = text.find_first_of(" \t\n'\")", at);
    if (end == std::string::npos) end = text.size();
    if (end - at > 1 && text.compare(at, end - at, replacement) != 0) text.replace(at, end - at, replacement);
  }
  return text;
}

// Frees the header list and the handle on each return path. libcurl does not copy the list, so it
// has to live until the transfer is over.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
  global_init_once();
  HttpResponse response;
  EasyHandle easy;
  if (easy.handle == nullptr) {
    response.error = "cannot create an HTTP client";
    return response;
  }
  CURL* curl = easy.handle;
  // Zeroed so that an empty buffer after the transfer means libcurl wrote no detail, and the
  // generic text for the code is used.
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we run on many threads
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
  // The string options exist from libcurl 7.85.0, which is 0x075500; the branch below uses the
  // older bit masks. Both keep redirects from leaving HTTP and HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  // Zero or a negative value sets no limit on the whole transfer.
  if (request.timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }

  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's notation for a header with an empty value; "Name:" would remove the
    // header instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  if (easy.headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

  const std::string& method = request.method;
  if (!request.body.empty()) {
    // POSTFIELDS keeps a pointer, not a copy, so request.body must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  // Setting POSTFIELDS makes libcurl send a POST. So a PUT or a GET with a body needs its method
  // word put back through CUSTOMREQUEST, and a POST without a body must set the fields explicitly
  // or it would go out as a GET.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  } else if (method != "GET" && method != "POST" && !method.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" && !request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  BodySink sink{&response.body};
  // A caller can lower the limit but not raise it; larger values leave 64 MiB in force.
  if (request.max_body_bytes > 0 && request.max_body_bytes < MAX_BODY_BYTES) sink.limit = request.max_body_bytes;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status is read even after a failure: a transfer that breaks off midway can carry 200
  // together with an error, which is why success() tests both.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  // Tested before the code, which would only report a write error. A limit of 2097152 reads "2
  // MiB", one of 1000 reads "1000 bytes".
  if (sink.too_large) {
    response.error = sink.limit % (1024 * 1024) == 0
                         ? "the answer is larger than " + std::to_string(sink.limit / (1024 * 1024)) + " MiB"
                         : "the answer is larger than " + std::to_string(sink.limit) + " bytes";
    response.body.clear();
  } else if (code != CURLE_OK) {
    response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    response.error = redact(text, request.url);
    // The error must not stay empty, since transport_ok() takes an empty text for success.
    if (response.error.empty()) response.error = curl_easy_strerror(code);
    if (response.timed_out) response.status = 0;
  }
  return response;
}

std::string service_base_url(const char* env_var, std::string_view default_base) {
  std::string base(default_base);
  if (env_var != nullptr) {
    if (const char* value = std::getenv(env_var); value != nullptr && *value != '\0') base = value;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

namespace {

// Folds ASCII letters of the text only, independent of the locale; the prefix must already be
// lower case.
bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_acceptable_service_base(std::string_view base, std::string_view extra_scheme) {
  for (const char c : base) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  if (starts_with_lower(base, "https://")) return base.size() > 8;
  if (!extra_scheme.empty() && starts_with_lower(base, extra_scheme)) return base.size() > extra_scheme.size();
  if (!starts_with_lower(base, "http://")) return false;
  std::string_view rest = base.substr(7);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // In "localhost:80@other" the host is "other", but the cut at the colon below would yield
  // "localhost".
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // An IPv6 address contains colons itself, so it ends at its bracket: "[::1]:8080" gives "[::1]".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  // The length test keeps out longer names that merely begin with localhost.
  return host == "127.0.0.1" || host == "[::1]" || (host.size() == 9 && starts_with_lower(host, "localhost"));
}

std::string checked_service_base_url(const char* env_var, std::string_view default_base,
                                     std::string_view extra_scheme) {
  std::string base = service_base_url(env_var, default_base);
  if (is_acceptable_service_base(base, extra_scheme)) return base;
  std::string fallback(default_base);
  while (!fallback.empty() && fallback.back() == '/') fallback.pop_back();
  return fallback;
}

}  // namespace ostrel
