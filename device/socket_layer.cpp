/*
 * Gives Winsock and POSIX sockets one interface. On POSIX the WSA names are defined on top of
 * close and errno, and send, receive and the connect wait retry on EINTR. connectSocket bounds the
 * connect: it switches the socket to non-blocking, waits up to kConnectTimeoutMs for it to become
 * writable, and restores blocking mode. On success it then sets SO_RCVTIMEO to kReceiveTimeoutMs,
 * so later receives fail instead of hanging.
 */
#include "device/socket_layer.h"

#ifdef _WIN32

SOCKET openSocket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

int connectSocket(SOCKET s, const sockaddr_in *peer) {
  u_long nonBlocking = 1;
  // Non-blocking only for the connect, so the wait below can bound it.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int result = connect(s, (const sockaddr *)peer, sizeof(*peer));
  if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    // Milliseconds split into seconds and microseconds; for example, 2500 ms becomes {2, 500000}.
    timeval limit = {kConnectTimeoutMs / 1000, (kConnectTimeoutMs % 1000) * 1000};
    // Winsock ignores the first argument and reports a refused connect in the except set, not the
    // writable set.
    int ready = select(0, nullptr, &writable, &failed, &limit);
    result = (ready == 1 && FD_ISSET(s, &writable)) ? 0 : SOCKET_ERROR;
    // A ready count of 0 means the wait ran out. Any other failure keeps select's own error.
    if (ready == 0) WSASetLastError(WSAETIMEDOUT);
  }
  // Blocking mode is restored so that recv waits, bounded by SO_RCVTIMEO.
  nonBlocking = 0;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (result != SOCKET_ERROR) {
    DWORD timeout = kReceiveTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof(timeout));
  }
  return result;
}

int sendSome(SOCKET s, const char *data, int length) { return send(s, data, length, 0); }
int receiveSome(SOCKET s, char *buffer, int length) { return recv(s, buffer, length, 0); }

int waitReadable(SOCKET s, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &limit);
}

int bytesQueued(SOCKET s) {
  u_long queued = 0;
  if (ioctlsocket(s, FIONREAD, &queued) == SOCKET_ERROR) return SOCKET_ERROR;
  // Clamped so a count above INT_MAX still fits the int return.
  return queued > 0x7FFFFFFF ? 0x7FFFFFFF : (int)queued;
}

void setReceiveTimedOut() { WSASetLastError(WSAETIMEDOUT); }

#else

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Winsock needs no start-up or cleanup here; these stand in so shared code calls them unchanged.
int WSAStartup(unsigned short, WSADATA *) { return 0; }
int WSACleanup() { return 0; }
int closesocket(SOCKET s) { return close(s); }
int WSAGetLastError() { return errno; }

SOCKET openSocket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

int connectSocket(SOCKET s, const sockaddr_in *peer) {
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int result = connect(s, (const sockaddr *)peer, sizeof(*peer));
  if (result < 0 && errno == EINPROGRESS) {
    pollfd waitFor = {s, POLLOUT, 0};
    int ready;
    do ready = poll(&waitFor, 1, kConnectTimeoutMs);
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof(error);
    // POLLOUT only says the connect finished; SO_ERROR tells whether it succeeded.
    if (ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
      result = 0;
    } else {
      result = SOCKET_ERROR;
      // ETIMEDOUT when the wait ran out, else the connect's SO_ERROR code, else the error from
      // poll or getsockopt.
      errno = ready == 0 ? ETIMEDOUT : (error ? error : errno);
    }
  }
  // Saved because the fcntl and setsockopt calls below may change errno before the caller reads
  // it.
  int savedErrno = errno;
  fcntl(s, F_SETFL, flags);
  if (result == 0) {
    timeval timeout = {kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  errno = savedErrno;
  return result < 0 ? SOCKET_ERROR : 0;
}

int sendSome(SOCKET s, const char *data, int length) {
  ssize_t sent;
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
  // would end the process.
  do sent = send(s, data, (size_t)length, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return (int)sent;
}

int receiveSome(SOCKET s, char *buffer, int length) {
  ssize_t received;
  do received = recv(s, buffer, (size_t)length, 0);
  while (received < 0 && errno == EINTR);
  return (int)received;
}

int waitReadable(SOCKET s, int timeoutMs) {
  pollfd waitFor = {s, POLLIN, 0};
  const int ready = poll(&waitFor, 1, timeoutMs);
  // An interrupted wait returns 0, like a wait that ran out, so stepping callers simply loop
  // again.
  if (ready < 0) return errno == EINTR ? 0 : SOCKET_ERROR;
  return ready;
}

int bytesQueued(SOCKET s) {
  int queued = 0;
  if (ioctl(s, FIONREAD, &queued) < 0) return SOCKET_ERROR;
  return queued;
}

// What SO_RCVTIMEO makes recv report here.
void setReceiveTimedOut() { errno = EAGAIN; }

#endif
