// The TLS client side of WebSocket connections, in a translation unit of its own: the TLS stack is the
// slowest part of the WebSocket code to compile.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/ws_conn.hpp"

namespace vexo::net::ws_detail {

namespace {

namespace ssl = boost::asio::ssl;

// Why a TLS handshake failed: the certificate check's own words when the peer's certificate was refused
// (an unknown issuer, a name that does not match), otherwise the transport's error.
std::string tls_failure(SSL* handle, const beast::error_code& ec) {
  const long verdict = SSL_get_verify_result(handle);
  if (verdict != X509_V_OK) {
    return std::string("tls handshake: certificate rejected: ") + X509_verify_cert_error_string(verdict);
  }
  return "tls handshake: " + ec.message();
}

struct TlsLayer {
  using Stream = websocket::stream<ssl::stream<Tcp::socket>>;

  // Names the host for the server (SNI) and for the certificate check, then runs the TLS handshake.
  template <class Done>
  static void secure(Stream& ws, const std::string& host, Done&& done) {
    auto& tls = ws.next_layer();
    SSL* handle = tls.native_handle();
    X509_VERIFY_PARAM* check = SSL_get0_param(handle);
    boost::system::error_code not_an_address;
    (void)asio::ip::make_address(host, not_an_address);
    if (!not_an_address) {
      X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, host.c_str());
      X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size());
    }
    auto on_handshake = [&tls, done = std::forward<Done>(done)](beast::error_code ec) mutable {
      done(ec ? tls_failure(tls.native_handle(), ec) : std::string());
    };
    tls.async_handshake(ssl::stream_base::client, std::move(on_handshake));
  }
};

}  // namespace

std::shared_ptr<WsConnBase> make_tls_client_conn(asio::io_context& io, const WsOptions& options) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_verify_mode(ssl::verify_peer);
  // Without a trust store every peer is refused, and the handshake says so.
  boost::system::error_code no_store;
  context->set_default_verify_paths(no_store);
  return std::make_shared<WsConn<TlsLayer>>(io, options, context, *context);
}

}  // namespace vexo::net::ws_detail
