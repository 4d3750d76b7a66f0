#pragma once
// Blocking HTTP(S) requests with libcurl for the tools. Safe on any thread (one easy handle per
// call). TLS certificates and host names are verified.
#include <chrono>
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
};

struct HttpResponse {
  long status = 0;         // HTTP status; 0 when no answer arrived
  std::string body;
  std::string error;       // transport failure text (never holds a secret), else empty
  bool timed_out = false;
  bool transport_ok() const { return error.empty(); }
  bool success() const { return error.empty() && status >= 200 && status < 300; }
};

HttpResponse http_request(const HttpRequest& request);

// Base address of an outside service: the environment variable's value when set and non-empty
// (tests point it at a fake on 127.0.0.1), else the default. Trailing slashes are removed.
std::string service_base_url(const char* env_var, std::string_view default_base);

}  // namespace ostrel
