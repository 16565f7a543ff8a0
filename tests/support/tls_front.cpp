/*
 * Terminates TLS on a loopback port and passes the bytes to and from a plain backend. The
 * constructor loads the certificate and opens the listener before it starts the accept thread,
 * which starts a relay thread for each client. A relay finishes the handshake, connects to the
 * backend and then serves both directions in turn until one side ends or a stop is requested. The
 * accept thread and the destructor share relays_ under mutex_.
 */
#include "support/tls_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexo::test {

namespace {

// Milliseconds per poll, which bounds how long a waiting thread takes to notice a stop request.
constexpr int kPollMs = 20;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Waits until `fd` is ready for `events`; false once `stop` is requested.
bool wait_ready(int fd, short events, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd watched{fd, events, 0};
    // A positive result can also mean an error or hang-up; the caller's next socket call then
    // reports it.
    if (::poll(&watched, 1, kPollMs) > 0) return true;
  }
  return false;
}

// Retries a non-blocking TLS call until it completes; false when it fails or `stop` is requested.
template <class Call>
bool tls_complete(SSL* ssl, int fd, const std::stop_token& stop, Call call) {
  while (true) {
    const int result = call();
    if (result > 0) return true;
    // A TLS read may need to write and a write may need to read, so the direction to wait for
    // comes from OpenSSL, not from the kind of call.
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) {
      if (!wait_ready(fd, POLLIN, stop)) return false;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      if (!wait_ready(fd, POLLOUT, stop)) return false;
    } else {
      return false;
    }
  }
}

bool send_all(int fd, const char* data, std::size_t size, const std::stop_token& stop) {
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process. A send may be partial: if 10000 of 16384 bytes go out, the next round
    // sends the remaining 6384.
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, stop)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

struct TlsFront::Context {
  SSL_CTX* ssl = nullptr;
  ~Context() { SSL_CTX_free(ssl); }
};

TlsFront::TlsFront(std::uint16_t backend_port, const TestCertificates& certificates)
    : backend_port_(backend_port), context_(std::make_unique<Context>()) {
  context_->ssl = SSL_CTX_new(TLS_server_method());
  if (!context_->ssl) throw std::runtime_error("tls front: no context");
  // A length of -1 makes OpenSSL read up to the terminating NUL, which std::string::data provides.
  BIO* cert_bio = BIO_new_mem_buf(certificates.certificate_pem.data(), -1);
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certificates.key_pem.data(), -1);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool loaded = cert && key && SSL_CTX_use_certificate(context_->ssl, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(context_->ssl, key) == 1;
  // The context holds its own references after a successful load, so both objects are released
  // here whether or not loading worked.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) throw std::runtime_error("tls front: bad certificate or key");

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("tls front: socket failed");
  sockaddr_in addr = loopback(0);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("tls front: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind asked for port 0, so the number the kernel picked is read back from the socket.
  port_ = ntohs(addr.sin_port);
  // Started last, because serve uses the listener and its relays use the context.
  acceptor_ = std::jthread([this] { serve(); });
}

TlsFront::~TlsFront() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown makes accept4 fail, which ends serve. The descriptor is closed only after the
  // join, so the thread cannot use a reused number, and no relay can be added after this point.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::jthread> relays;
  {
    const std::lock_guard lock(mutex_);
    relays.swap(relays_);
  }
  relays.clear();  // requests stop and joins
}

void TlsFront::serve() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::lock_guard lock(mutex_);
    relays_.emplace_back([this, fd](std::stop_token stop) { relay(fd, stop); });
  }
}

// Takes over client_fd and closes it on every path through the function.
void TlsFront::relay(int client_fd, const std::stop_token& stop) const {
  set_nonblocking(client_fd);
  SSL* ssl = SSL_new(context_->ssl);
  SSL_set_fd(ssl, client_fd);
  int backend_fd = -1;
  if (tls_complete(ssl, client_fd, stop, [ssl] { return SSL_accept(ssl); })) {
    backend_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in backend = loopback(backend_port_);
    if (::connect(backend_fd, reinterpret_cast<const sockaddr*>(&backend), sizeof backend) == 0) {
      set_nonblocking(backend_fd);
      char buffer[16 * 1024];
      bool open = true;
      while (open && !stop.stop_requested()) {
        pollfd watched[2] = {{client_fd, POLLIN, 0}, {backend_fd, POLLIN, 0}};
        // Bytes OpenSSL has already decrypted do not show up in poll, so waiting is skipped while
        // some are pending. Both directions are tried whatever poll reports, since an idle
        // non-blocking socket just says so.
        if (SSL_pending(ssl) == 0) ::poll(watched, 2, kPollMs);
        // Client to backend: every decrypted byte there is.
        while (open) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n > 0) {
            open = send_all(backend_fd, buffer, static_cast<std::size_t>(n), stop);
            continue;
          }
          const int error = SSL_get_error(ssl, n);
          // The two WANT results only mean there is nothing more for now; a close or a failure
          // ends the relay.
          open = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
          break;
        }
        // Backend to client: whatever the plain peer wrote, encrypted as it came.
        while (open) {
          const ssize_t n = ::recv(backend_fd, buffer, sizeof buffer, 0);
          if (n > 0) {
            open = tls_complete(ssl, client_fd, stop, [&] { return SSL_write(ssl, buffer, static_cast<int>(n)); });
            continue;
          }
          // Zero means the backend closed its side, which ends the relay after the bytes before it
          // were passed on.
          open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
          break;
        }
      }
    }
  }
  // Errors left in this thread's OpenSSL queue are dropped. SSL_free does not close descriptors
  // given through SSL_set_fd, so they are closed by hand, and without SSL_shutdown the client gets
  // no TLS closing message.
  ERR_clear_error();
  SSL_free(ssl);
  if (backend_fd >= 0) ::close(backend_fd);
  ::close(client_fd);
}

}  // namespace vexo::test
