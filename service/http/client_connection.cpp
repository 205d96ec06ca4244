#include "http/client_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace verode::service {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

// Why SSL_accept() failed with `error`, in a few words for the log; `sysError`
// is errno as the failed call left it. OpenSSL's error queue is still to be
// cleared.
std::string HandshakeFailureText(int error, int sysError) {
    if (error == SSL_ERROR_SSL) {
        const unsigned long code = ERR_peek_error();
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_HTTP_REQUEST) {
            return "plain HTTP on the TLS port";
        }
        const char* reason = ERR_reason_error_string(code);
        return reason != nullptr ? reason : "TLS error";
    }
    if (error == SSL_ERROR_SYSCALL && sysError != 0) {
        return std::strerror(sysError);
    }
    return "closed by the client";
}

}  // namespace

ClientConnection::ClientConnection(int socket, SSL_CTX* tls, std::string peerAddress, int peerPort,
                                   HeadLimits limits)
    : m_socket(socket),
      m_tlsContext(tls),
      m_handshakeDone(tls == nullptr),
      m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort),
      m_scanner(limits) {}

ClientConnection::~ClientConnection() {
    if (m_tls != nullptr) {
        if (m_handshakeDone) {
            SSL_shutdown(m_tls);  // one try: a close_notify if the socket takes it
        }
        SSL_free(m_tls);
        ERR_clear_error();
    }
    ::close(m_socket);
}

ReceiveState ClientConnection::ReceiveAvailable(std::size_t limit) {
    if (!m_handshakeDone && m_tls == nullptr) {
        // A session and its buffers only for a client that has begun: until
        // then a connection costs what a plain one does.
        char first = 0;
        const ssize_t got = ::recv(m_socket, &first, 1, MSG_PEEK);
        if (got == 0) {
            return ReceiveState::Closed;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR
                       ? ReceiveState::WaitReadable
                       : ReceiveState::Broken;
        }
        m_tls = SSL_new(m_tlsContext);
        if (m_tls == nullptr || SSL_set_fd(m_tls, m_socket) != 1) {
            SSL_free(m_tls);
            m_tls = nullptr;
            ERR_clear_error();
            return ReceiveState::Broken;
        }
        SSL_set_accept_state(m_tls);
    }
    if (!m_handshakeDone) {
        errno = 0;
        const int done = SSL_accept(m_tls);
        if (done != 1) {
            const int sysError = errno;
            const int error = SSL_get_error(m_tls, done);
            if (error == SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                return ReceiveState::WaitReadable;
            }
            if (error == SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return ReceiveState::WaitWritable;
            }
            m_handshakeFailure = HandshakeFailureText(error, sysError);
            ERR_clear_error();
            return ReceiveState::Broken;
        }
        m_handshakeDone = true;
    }
    // Read into a chunk of the stack and keep only what came: growing the
    // buffer by a chunk first would clear 16 KiB for every 100-byte request.
    char chunk[kReadChunk];
    while (m_buffer.size() < limit) {
        const std::size_t want = std::min(kReadChunk, limit - m_buffer.size());
        ssize_t got = 0;
        if (m_tls != nullptr) {
            const int n = SSL_read(m_tls, chunk, static_cast<int>(want));
            got = n;
            if (n <= 0) {
                const int error = SSL_get_error(m_tls, n);
                ERR_clear_error();
                switch (error) {
                    case SSL_ERROR_WANT_READ:
                        return ReceiveState::WaitReadable;
                    case SSL_ERROR_WANT_WRITE:
                        return ReceiveState::WaitWritable;
                    case SSL_ERROR_ZERO_RETURN:  // close_notify, or the end of the stream
                        return ReceiveState::Closed;
                    default:
                        return ReceiveState::Broken;
                }
            }
        } else {
            got = ::recv(m_socket, chunk, want, 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return ReceiveState::WaitReadable;
                }
                return ReceiveState::Broken;
            }
            if (got == 0) {
                return ReceiveState::Closed;
            }
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        if (m_tls == nullptr && static_cast<std::size_t>(got) < want) {
            // Drained: asking again would only hear "would block". Bytes that
            // arrive meanwhile are announced when the socket is armed again.
            return ReceiveState::WaitReadable;
        }
    }
    return ReceiveState::WaitReadable;
}

bool ClientConnection::HasBufferedInput() const {
    return !m_buffer.empty() || (m_tls != nullptr && SSL_has_pending(m_tls) == 1);
}

SendState ClientConnection::Send(std::string_view data) {
    if (!m_unsent.empty()) {
        m_unsent.append(data);
        return SendMore();
    }
    // Usually the socket takes it all: then nothing is copied or kept.
    std::size_t taken = 0;
    const SendState state = SendFrom(data, taken);
    if (state != SendState::Broken) {
        m_unsent.assign(data.substr(taken));
    }
    return state;
}

SendState ClientConnection::SendMore() {
    std::size_t taken = 0;
    const SendState state = SendFrom(m_unsent, taken);
    m_unsent.erase(0, taken);
    if (state == SendState::Broken || m_unsent.empty()) {
        // An idle connection keeps no answer's worth of memory.
        std::string().swap(m_unsent);
    }
    return state;
}

SendState ClientConnection::SendFrom(std::string_view data, std::size_t& taken) {
    SendState state = SendState::Done;
    while (taken < data.size()) {
        const std::string_view rest = data.substr(taken);
        if (m_tls != nullptr) {
            const int n = SSL_write(m_tls, rest.data(),
                                    static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 30)));
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(m_tls, n);
            ERR_clear_error();
            state = error == SSL_ERROR_WANT_WRITE  ? SendState::WaitWritable
                    : error == SSL_ERROR_WANT_READ ? SendState::WaitReadable
                                                   : SendState::Broken;
            break;
        }
        const ssize_t sent = ::send(m_socket, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            taken += static_cast<std::size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            state = SendState::WaitWritable;
            break;
        } else if (errno != EINTR) {
            state = SendState::Broken;
            break;
        }
    }
    return state;
}

void ClientConnection::SendNow(std::string_view data) {
    if (m_tlsContext != nullptr) {
        if (m_handshakeDone) {
            SSL_write(m_tls, data.data(), static_cast<int>(data.size()));
            ERR_clear_error();
        }
        return;
    }
    (void)::send(m_socket, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace verode::service
