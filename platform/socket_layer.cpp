/*
 * Gives one set of TCP calls over Winsock and POSIX sockets. On POSIX, WSACleanup, closesocket and
 * the last-error pair map onto close and errno, so callers read failures through WSAGetLastError
 * on both platforms. connectSocket connects within kConnectTimeoutMs, asking an optional
 * keepWaiting callback between waits, and sets a receive timeout once connected. closeAfterPeer
 * ends a link by half-closing it and draining until the peer closes or a time limit passes.
 * listenOn binds with a backlog of one, and sendNow never waits for buffer space.
 */
#include "platform/socket_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32

// Sockets are not inherited by programs the process starts.
SOCKET platformOpenSocket() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
  return s;
}

int connectSocket(SOCKET s, const sockaddr_in *peer, bool (*keepWaiting)(void *), void *context) {
  u_long nonBlocking = 1;
  // The socket is non-blocking for the connect only, so connect returns at once with
  // WSAEWOULDBLOCK and the wait below can have a deadline.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int result = connect(s, (const sockaddr *)peer, sizeof(*peer));
  if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    const ULONGLONG deadline = GetTickCount64() + kConnectTimeoutMs;
    int ready = 0;
    bool interrupted = false;
    for (ULONGLONG now = GetTickCount64(); now < deadline && !interrupted; now = GetTickCount64()) {
      FD_ZERO(&writable);
      FD_SET(s, &writable);
      FD_ZERO(&failed);
      FD_SET(s, &failed);
      // With a callback, the wait goes in steps of at most kConnectStepMs so the callback is asked
      // between them. Without one, a single select covers the rest of the time.
      const int stepMs = keepWaiting ? (int)std::min<ULONGLONG>(kConnectStepMs, deadline - now) : (int)(deadline - now);
      timeval limit = {stepMs / 1000, (stepMs % 1000) * 1000};
      ready = select(0, nullptr, &writable, &failed, &limit);
      if (ready != 0) break;
      interrupted = keepWaiting && !keepWaiting(context);
    }
    result = (ready == 1 && FD_ISSET(s, &writable)) ? 0 : SOCKET_ERROR;
    // A refused or unreachable peer shows in the failed set; its reason is
    // the socket's own error, not the last error of select.
    int error = interrupted ? WSAEINTR : ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
    int size = sizeof(error);
    // A failure whose SO_ERROR cannot be read, or reads as 0, is reported as WSAECONNREFUSED.
    if (ready > 0 && result == SOCKET_ERROR &&
        (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&error, &size) == SOCKET_ERROR || error == 0))
      error = WSAECONNREFUSED;
    WSASetLastError(error);
  }
  // The error is kept across ioctlsocket, which may change it, while the socket is made blocking
  // again for the send and receive calls.
  const int error = WSAGetLastError();
  nonBlocking = 0;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  WSASetLastError(error);
  if (result != SOCKET_ERROR) {
    // Windows takes SO_RCVTIMEO as a DWORD of milliseconds, and it is set only on a connected
    // socket.
    DWORD timeout = kReceiveTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof(timeout));
  }
  return result;
}

int platformSendSome(SOCKET s, const char *data, int length) { return send(s, data, length, 0); }
// A close by the peer is no error: it leaves the code 0.
int platformReceiveSome(SOCKET s, char *buffer, int length) {
  const int received = recv(s, buffer, length, 0);
  if (received == 0) WSASetLastError(0);
  return received;
}

int waitReadable(SOCKET s, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  // Milliseconds are split into seconds and microseconds, so 1500 gives {1, 500000}. The result is
  // 1 when readable, 0 on timeout and SOCKET_ERROR on failure.
  timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &limit);
}

int bytesQueued(SOCKET s) {
  u_long queued = 0;
  if (ioctlsocket(s, FIONREAD, &queued) == SOCKET_ERROR) return SOCKET_ERROR;
  // FIONREAD reports an unsigned count, which is clamped when it exceeds the largest int.
  return queued > 0x7FFFFFFF ? 0x7FFFFFFF : (int)queued;
}

// WSAETIMEDOUT is the code a recv timed out by SO_RCVTIMEO leaves on Windows.
void setReceiveTimedOut() { WSASetLastError(WSAETIMEDOUT); }

void closeAfterPeer(SOCKET s, int limitMs) {
  // Shutting the send side tells the peer that no more data comes. Incoming data is then read and
  // dropped until recv returns 0 or an error, or the deadline passes, and only then is the socket
  // closed.
  shutdown(s, SD_SEND);
  char dropped[4096];
  // Clock time: a sensor still streaming keeps the socket readable, and
  // counting turns would end the wait after a few milliseconds.
  const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)limitMs;
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64())
    if (waitReadable(s, (int)(deadline - now)) == 1 && recv(s, dropped, sizeof(dropped), 0) <= 0) break;
  closesocket(s);
}

SOCKET listenOn(const char *address, int port, int *boundPort) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons((u_short)port);
  // Port 0 lets the system pick one, which getsockname reads back into boundPort; listen gets a
  // backlog of 1.
  local.sin_addr.s_addr = inet_addr(address);
  int size = sizeof(local);
  if (bind(s, (const sockaddr *)&local, sizeof(local)) == SOCKET_ERROR || listen(s, 1) == SOCKET_ERROR ||
      getsockname(s, (sockaddr *)&local, &size) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  *boundPort = ntohs(local.sin_port);
  return s;
}

SOCKET acceptClient(SOCKET listener) { return accept(listener, nullptr, nullptr); }

int waitReady(SOCKET s, bool wantWrite, int timeoutMs, bool *readable, bool *writable) {
  fd_set readSet, writeSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  FD_ZERO(&writeSet);
  if (wantWrite) FD_SET(s, &writeSet);
  timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The read set is always used and the write set only with wantWrite. A negative timeout passes
  // no timeval, so select waits without limit.
  const int ready = select(0, &readSet, &writeSet, nullptr, timeoutMs < 0 ? nullptr : &limit);
  *readable = ready > 0 && FD_ISSET(s, &readSet);
  *writable = ready > 0 && FD_ISSET(s, &writeSet);
  return ready;
}

int sendNow(SOCKET s, const char *data, int length) {
  u_long nonBlocking = 1;
  // The socket is non-blocking for this one send. WSAEWOULDBLOCK becomes 0, meaning nothing was
  // sent, and the error is saved before blocking mode is restored.
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int sent = send(s, data, length, 0);
  const int error = WSAGetLastError();
  nonBlocking = 0;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (sent == SOCKET_ERROR && error == WSAEWOULDBLOCK) return 0;
  WSASetLastError(error);
  return sent;
}

void setNoDelay(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&one, sizeof(one));
}

void resetOnClose(SOCKET s) {
  // Linger is on with a time of 0, so closing resets the connection at once and drops unsent data
  // instead of closing gracefully.
  linger hard = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&hard, sizeof(hard));
}

const char *socketErrorText(int code) {
  // The text lives in one static buffer, so each call overwrites the text of the last. A code the
  // system has no text for reads as "error N".
  static char text[256];
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code, 0, text,
                     sizeof(text), nullptr) == 0)
    snprintf(text, sizeof(text), "error %d", code);
  // The system's texts end in a full stop and a line end.
  size_t end = strlen(text);
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '.')) text[--end] = 0;
  return text;
}

#else

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int WSACleanup() { return 0; }
int closesocket(SOCKET s) { return close(s); }
int WSAGetLastError() { return errno; }
void WSASetLastError(int code) { errno = code; }

// Sockets close on exec: programs the process starts never hold a link.
SOCKET platformOpenSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// Milliseconds on the monotonic clock; clock_gettime is async-signal-safe.
long long monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int connectSocket(SOCKET s, const sockaddr_in *peer, bool (*keepWaiting)(void *), void *context) {
  // The original flags are kept and restored after the wait, so only the connect runs
  // non-blocking.
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int result = connect(s, (const sockaddr *)peer, sizeof(*peer));
  if (result < 0 && errno == EINPROGRESS) {
    pollfd waitFor = {s, POLLOUT, 0};
    const long long deadline = monotonicMs() + kConnectTimeoutMs;
    int ready = 0;
    bool interrupted = false;
    for (long long now = monotonicMs(); now < deadline && !interrupted; now = monotonicMs()) {
      const int stepMs = keepWaiting ? (int)std::min<long long>(kConnectStepMs, deadline - now) : (int)(deadline - now);
      ready = poll(&waitFor, 1, stepMs);
      // A poll cut short by a signal (EINTR) keeps waiting, and resetting ready keeps that poll
      // from counting as ready or as a failure.
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
      ready = 0;
      interrupted = keepWaiting && !keepWaiting(context);
    }
    int error = 0;
    socklen_t size = sizeof(error);
    // POLLOUT also comes with a failed connect, so success needs SO_ERROR to read back 0.
    if (ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
      result = 0;
    } else {
      result = SOCKET_ERROR;
      // The reasons are tried in order: EINTR when the callback stopped the wait, ETIMEDOUT when
      // nothing was ready by the deadline, else the socket's own error, or poll's errno when that
      // is 0.
      errno = interrupted ? EINTR : ready == 0 ? ETIMEDOUT : (error ? error : errno);
    }
  }
  int savedErrno = errno;
  fcntl(s, F_SETFL, flags);
  if (result == 0) {
    timeval timeout = {kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  errno = savedErrno;
  // Any failure, including an immediate one from connect itself, reads as SOCKET_ERROR with errno
  // as saved.
  return result < 0 ? SOCKET_ERROR : 0;
}

int platformSendSome(SOCKET s, const char *data, int length) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, and
  // EINTR restarts the send.
  ssize_t sent;
  do sent = send(s, data, (size_t)length, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return (int)sent;
}

int platformReceiveSome(SOCKET s, char *buffer, int length) {
  ssize_t received;
  do received = recv(s, buffer, (size_t)length, 0);
  while (received < 0 && errno == EINTR);
  if (received == 0) errno = 0;  // a close by the peer is no error
  return (int)received;
}

int waitReadable(SOCKET s, int timeoutMs) {
  pollfd waitFor = {s, POLLIN, 0};
  const int ready = poll(&waitFor, 1, timeoutMs);
  // A poll interrupted by a signal is counted as a timeout and returns 0.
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

void closeAfterPeer(SOCKET s, int limitMs) {
  // errno is saved on entry and restored after close, so a caller's error survives the closing.
  const int savedErrno = errno;
  shutdown(s, SHUT_WR);
  char dropped[4096];
  // Clock time: a sensor still streaming keeps the socket readable, and
  // counting turns would end the wait after a few milliseconds.
  const long long deadline = monotonicMs() + limitMs;
  for (long long now = monotonicMs(); now < deadline; now = monotonicMs()) {
    if (waitReadable(s, (int)(deadline - now)) != 1) continue;  // a signal, or the time is up
    // MSG_DONTWAIT makes a readiness that yields nothing return EAGAIN instead of blocking past
    // the deadline.
    const ssize_t n = recv(s, dropped, sizeof(dropped), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the peer closed, or the link failed
  }
  close(s);
  errno = savedErrno;
}

SOCKET listenOn(const char *address, int port, int *boundPort) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  int one = 1;
  // SO_REUSEADDR lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons((uint16_t)port);
  local.sin_addr.s_addr = inet_addr(address);
  socklen_t size = sizeof(local);
  if (bind(s, (const sockaddr *)&local, sizeof(local)) < 0 || listen(s, 1) < 0 ||
      getsockname(s, (sockaddr *)&local, &size) < 0) {
    const int error = errno;
    close(s);
    errno = error;
    return INVALID_SOCKET;
  }
  *boundPort = ntohs(local.sin_port);
  return s;
}

SOCKET acceptClient(SOCKET listener) {
  SOCKET client;
  do client = accept(listener, nullptr, nullptr);
  while (client < 0 && errno == EINTR);
  return client;
}

int waitReady(SOCKET s, bool wantWrite, int timeoutMs, bool *readable, bool *writable) {
  // POLLHUP and POLLERR count as readable and POLLERR as writable, so the recv or send that
  // follows meets the close or error itself. A negative timeout waits without limit, and EINTR
  // reads as 0.
  pollfd waitFor = {s, (short)(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  const int ready = poll(&waitFor, 1, timeoutMs);
  *readable = ready > 0 && (waitFor.revents & (POLLIN | POLLHUP | POLLERR));
  *writable = ready > 0 && (waitFor.revents & (POLLOUT | POLLERR));
  if (ready < 0) return errno == EINTR ? 0 : SOCKET_ERROR;
  return ready;
}

int sendNow(SOCKET s, const char *data, int length) {
  ssize_t sent;
  // MSG_DONTWAIT makes this one send non-blocking without changing the socket's mode, and a full
  // buffer (EAGAIN) returns 0.
  do sent = send(s, data, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return (int)sent;
}

void setNoDelay(SOCKET s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void resetOnClose(SOCKET s) {
  linger hard = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
}

const char *socketErrorText(int code) { return strerror(code); }

#endif
