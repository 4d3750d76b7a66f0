#pragma once
// Blocking HTTP(S) requests with libcurl for the tools. Safe on any thread (one easy handle per
// call). TLS certificates and host names are verified.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when non-empty (POST/PUT)
  std::chrono::milliseconds timeout{10000};
  std::size_t max_body_bytes = 0;  // a larger answer is an error; 0: the client's own limit (64 MiB)
};

struct HttpResponse {
  long status = 0;  // HTTP status; 0 when no answer arrived
  std::string body;
  std::string error;  // transport failure text (never holds a secret), else empty
  bool timed_out = false;
  bool transport_ok() const { return error.empty(); }
  bool success() const { return error.empty() && status >= 200 && status < 300; }
};

HttpResponse http_request(const HttpRequest& request);

// Base address of an outside service: the environment variable's value when set and non-empty
// (tests point it at a fake on 127.0.0.1), else the default. Trailing slashes are removed.
std::string service_base_url(const char* env_var, std::string_view default_base);

// Whether an address may serve as a service's base: https://, the one other scheme the caller
// names in `extra_scheme` (for example "music://"), or plain http:// to 127.0.0.1, [::1] or
// localhost. No blanks or control characters, no user part.
bool is_acceptable_service_base(std::string_view base, std::string_view extra_scheme = "");

// service_base_url, but an override that is not acceptable (plain http to another host, an
// unknown scheme) is ignored and the default used, so a stray variable cannot send the user's
// queries unencrypted across the network.
std::string checked_service_base_url(const char* env_var, std::string_view default_base,
                                     std::string_view extra_scheme = "");

}  // namespace ostrel
