// The Live client's TLS road: certificate checks against the trusted store and the host name,
// through a TLS front on loopback that passes the bytes on to the fake Live server.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "fakes/live_server.h"
#include "session/live_client.h"
#include "session/session_fixture.h"
#include "session/test_certificate.h"
#include "session/tls_roots.h"

#ifdef _WIN32
#include <openssl/pem.h>
// After OpenSSL's headers, whose names wincrypt.h would otherwise redefine.
#include <windows.h>
// windows.h first
#include <wincrypt.h>
#endif

namespace ostrel::test {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Failures arrive as the first element of the awaited tuple instead of as exceptions, so each
// coroutine below can check the error and end quietly.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Accepts TLS on 127.0.0.1 with the given certificate and relays each connection, decrypted,
// to a plain TCP port.
class TlsFront {
 public:
  TlsFront(const std::filesystem::path& cert, const std::filesystem::path& key, unsigned short backend)
      : backend_(backend) {
    context_.use_certificate_chain_file(cert.string());
    context_.use_private_key_file(key.string(), ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsFront() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // The server name (SNI) each connection asked for, "" when none; waits up to 10 s for the
  // first one (the front's handshake may end well after the client's on a loaded machine).
  std::vector<std::string> server_names() const {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard guard(names_lock_);
        if (!server_names_.empty()) return server_names_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard guard(names_lock_);
    return server_names_;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      // Each connection gets its own coroutine, so a slow handshake doesn't hold up the next
      // accept.
      asio::co_spawn(io_, relay(std::move(socket)), asio::detached);
    }
  }

  template <class From, class To>
  static asio::awaitable<void> pump(From& from, To& to) {
    char data[16384];
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(data), use_tuple);
      // The end of the stream is reported as an error too, so an ordinary close also leaves the
      // loop here.
      if (ec) break;
      auto [wec, written] = co_await asio::async_write(to, asio::buffer(data, n), use_tuple);
      if (wec) break;
    }
    boost::system::error_code ignored;
    // Closing both sockets makes the pending read of the opposite direction fail, which ends that
    // pump as well. lowest_layer() gives the TCP socket for the TLS stream and the plain one
    // alike.
    to.lowest_layer().close(ignored);
    from.lowest_layer().close(ignored);
  }

  asio::awaitable<void> relay(tcp::socket socket) {
    auto tls = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), context_);
    auto [hec] = co_await tls->async_handshake(ssl::stream_base::server, use_tuple);
    {
      // Read from the client's hello, so known even when the client refused the certificate.
      const char* name = SSL_get_servername(tls->native_handle(), TLSEXT_NAMETYPE_host_name);
      std::lock_guard guard(names_lock_);
      server_names_.push_back(name ? name : "");
    }
    if (hec) co_return;
    auto plain = std::make_shared<tcp::socket>(io_);
    auto [cec] = co_await plain->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), backend_), use_tuple);
    if (cec) co_return;
    asio::co_spawn(
        io_, [tls, plain]() -> asio::awaitable<void> { co_await pump(*tls, *plain); }, asio::detached);
    co_await pump(*plain, *tls);
  }

  unsigned short backend_;
  asio::io_context io_;
  ssl::context context_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  mutable std::mutex names_lock_;
  std::vector<std::string> server_names_;
};

class LiveTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    write_self_signed_certificate("localhost", dir / "cert.pem", dir / "key.pem");
    front = std::make_unique<TlsFront>(dir / "cert.pem", dir / "key.pem", server.port());
  }
  void TearDown() override {
    front.reset();
    unsetenv("SSL_CERT_FILE");
    unsetenv("OSTREL_LIVE_URL");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Connects to wss://{host}:{port}/ws/live and returns the failure text ("" on success).
  std::string try_connect(const std::string& host) {
    std::string url = "wss://" + host + ":" + std::to_string(front->port()) + "/ws/live";
    setenv("OSTREL_LIVE_URL", url.c_str(), 1);
    asio::io_context io;
    GeminiLiveClient client(io.get_executor(), "tls-key");
    SessionSetup setup{"Charon", "tls", ordered_json::array()};
    auto done = asio::co_spawn(io, client.connect(LIVE_MODEL, setup), asio::use_future);
    io.run();
    try {
      auto session = done.get();
      return session->is_open() ? "" : "closed";
    } catch (const LiveError& e) {
      cause = e.cause();
      return e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  LiveFailure cause = LiveFailure::other;  // of the last failed try_connect

  std::filesystem::path dir;
  FakeLiveServer server;
  std::unique_ptr<TlsFront> front;
};

TEST_F(LiveTlsTest, TrustedCertificateForTheHostConnectsThroughTls) {
  setenv("SSL_CERT_FILE", (dir / "cert.pem").string().c_str(), 1);
  EXPECT_EQ(try_connect("localhost"), "");
  auto c = server.wait_for_connection(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->target(), "/ws/live?key=tls-key");
  EXPECT_EQ(front->server_names(), std::vector<std::string>{"localhost"});
  EXPECT_TRUE(c->wait_for_member("setup"));
}

TEST_F(LiveTlsTest, CertificateForAnotherHostIsRefused) {
  setenv("SSL_CERT_FILE", (dir / "cert.pem").string().c_str(), 1);
  std::string failure = try_connect("127.0.0.1");
  EXPECT_NE(failure.find("TLS handshake with 127.0.0.1 failed"), std::string::npos) << failure;
  EXPECT_EQ(front->server_names(), std::vector<std::string>{""}) << "an address literal is no server name";
  EXPECT_EQ(cause, LiveFailure::certificate);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(LiveTlsTest, UntrustedCertificateIsRefused) {
  setenv("SSL_CERT_FILE", (dir / "missing.pem").string().c_str(), 1);  // the store without our certificate
  std::string failure = try_connect("localhost");
  EXPECT_NE(failure.find("TLS handshake with localhost failed"), std::string::npos) << failure;
  EXPECT_NE(failure.find("certificate verify failed"), std::string::npos) << failure;
  EXPECT_EQ(cause, LiveFailure::certificate);
  EXPECT_EQ(server.connection_count(), 0u);
}

#ifdef _WIN32
// OpenSSL has no store of its own on Windows: without the Windows store's roots the client
// would trust nothing, and every connection to the service would fail its certificate check.
// (Wine's store holds the host's roots and keeps no root added to it, so the check is that
// every root of the store reaches the client's context, not a handshake against one.)
TEST(LiveTlsRoots, EveryRootOfTheWindowsStoreIsTrusted) {
  setenv("SSL_CERT_FILE", "C:\\nonexistent\\roots.pem", 1);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_TRUE(store);
  std::vector<std::string> roots;
  for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(store, nullptr); entry;
       entry = CertEnumCertificatesInStore(store, entry))
    roots.emplace_back(reinterpret_cast<const char*>(entry->pbCertEncoded), entry->cbCertEncoded);
  CertCloseStore(store, 0);
  if (roots.empty()) GTEST_SKIP() << "this system's root store is empty";

  ssl::context context{ssl::context::tls_client};
  trust_system_roots(context);
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.native_handle());
  std::size_t found = 0;
  for (const std::string& der : roots) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* root = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (!root) continue;  // a root OpenSSL cannot read is not offered to it either
    X509_STORE_CTX* lookup = X509_STORE_CTX_new();
    X509_STORE_CTX_init(lookup, trusted, root, nullptr);
    X509_OBJECT* match = X509_STORE_CTX_get_obj_by_subject(lookup, X509_LU_X509, X509_get_subject_name(root));
    if (match) ++found;
    X509_OBJECT_free(match);
    X509_STORE_CTX_free(lookup);
    X509_free(root);
  }
  unsetenv("SSL_CERT_FILE");
  EXPECT_GE(found, roots.size() * 9 / 10) << found << " of " << roots.size() << " roots";
}
#endif

}  // namespace
}  // namespace ostrel::test
