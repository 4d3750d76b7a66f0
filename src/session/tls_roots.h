#pragma once
// The certificates a TLS client of the program trusts: the system's. OpenSSL's default paths
// (its folder, or SSL_CERT_FILE and SSL_CERT_DIR when set) on every system; on Windows, where
// OpenSSL has no store of its own, also the roots the Windows certificate store trusts. Any
// thread, one context at a time.
#include <boost/asio/ssl/context.hpp>

namespace ostrel {

void trust_system_roots(boost::asio::ssl::context& context);

}  // namespace ostrel
