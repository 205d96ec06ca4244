#pragma once

// One accepted connection, plain or TLS, on a non-blocking socket. The
// acceptor reads into it until a request head is complete; a worker then
// answers from the buffered bytes and writes what the socket takes at once.
// What it does not take, the acceptor sends as the client reads, so that a
// worker never waits on a client.

#include <chrono>
#include <list>
#include <string>
#include <string_view>

#include "http/request_head.h"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace verode::service {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class ReceiveState {
    WaitReadable,  // everything that has arrived is buffered
    WaitWritable,  // the TLS handshake has something to send first
    Closed,        // the client has finished sending (and may still read)
    Broken,        // the connection failed: nothing can be sent on it any more
};

enum class SendState {
    Done,          // all of the answer is out
    WaitWritable,  // the socket takes no more now
    WaitReadable,  // TLS must read before it can write on
    Broken,
};

class ClientConnection {
public:
    // Takes ownership of `socket`. With `tls` (nullptr for plain HTTP) its
    // TLS session is made once the client has sent something: a client that
    // only connects costs no session.
    ClientConnection(int socket, SSL_CTX* tls, std::string peerAddress, int peerPort,
                     HeadLimits limits);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int Socket() const { return m_socket; }
    const std::string& PeerAddress() const { return m_peerAddress; }
    int PeerPort() const { return m_peerPort; }

    // Never blocks: completes the TLS handshake if due, then buffers what has
    // arrived, up to `limit` bytes in all.
    ReceiveState ReceiveAvailable(std::size_t limit);
    // From the client's first bytes until the TLS handshake is complete; also
    // once it has failed, until the connection is closed.
    bool HandshakeUnderWay() const { return m_tls != nullptr && !m_handshakeDone; }
    // Why the handshake failed, once ReceiveAvailable() has found it so:
    // OpenSSL's reason, or how the client ended the connection.
    const std::string& HandshakeFailure() const { return m_handshakeFailure; }
    std::string& Buffer() { return m_buffer; }
    // Bytes of a next request received already, which no socket event will
    // announce.
    bool HasBufferedInput() const;
    RequestHeadScanner& Scanner() { return m_scanner; }

    // Adds `data` to what is still to be sent and sends as much as the
    // socket takes now; SendMore() goes on later.
    SendState Send(std::string_view data);
    SendState SendMore();
    bool HasUnsentOutput() const { return !m_unsent.empty(); }
    // A short refusal, as far as the socket takes it at once.
    void SendNow(std::string_view data);

    // Until when the acceptor waits for the next request head.
    SteadyTime headDeadline{};
    // When the head was complete: how long the request has waited since.
    SteadyTime readyAt{};
    // When its worker gave it back: the next head is due from then.
    SteadyTime returnedAt{};
    // The length of the head waiting to be answered, up to and including
    // its blank line.
    std::size_t headLength = 0;
    // Requests answered on it so far.
    std::size_t answered = 0;
    // The request waiting to be answered announced a body, which no one
    // reads: the connection ends with its answer.
    bool endsWithAnswer = false;
    // The client has finished sending: once the requests it sent are
    // answered, the connection ends.
    bool peerFinished = false;
    // The connection ends once its unsent output is out.
    bool endsWithOutput = false;
    // Its place among the connections whose handshake is under way, while
    // it is.
    std::list<int>::iterator handshakeEntry{};

private:
    // Sends from `data`, after `taken` bytes, as much as the socket takes
    // now; `taken` grows by what it took.
    SendState SendFrom(std::string_view data, std::size_t& taken);

    int m_socket;
    SSL_CTX* m_tlsContext;
    SSL* m_tls = nullptr;
    bool m_handshakeDone;
    std::string m_handshakeFailure;
    std::string m_peerAddress;
    int m_peerPort;
    std::string m_buffer;
    // Answer bytes the socket has not taken yet. With TLS, a write that must
    // be tried again is tried with these same bytes (more may follow them).
    std::string m_unsent;
    RequestHeadScanner m_scanner;
};

}  // namespace verode::service
