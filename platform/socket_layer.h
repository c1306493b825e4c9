// Platform socket layer: the Windows Sockets names the viewer uses, over
// winsock2 on Windows and over BSD sockets elsewhere, so that main and the
// transfer functions read the same on both.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

typedef int SOCKET;
typedef struct WSAData { int unused; } WSADATA;
const SOCKET INVALID_SOCKET = -1;
const int SOCKET_ERROR = -1;
#ifndef MAKEWORD
#define MAKEWORD(low, high) ((unsigned short)(((low) & 0xff) | (((high) & 0xff) << 8)))
#endif

int WSAStartup(unsigned short version, WSADATA *data);
int WSACleanup();
int closesocket(SOCKET s);
int WSAGetLastError();
void WSASetLastError(int code);
const int WSAECONNRESET = 104;  // ECONNRESET
const int WSAEMFILE = 24;       // EMFILE
#endif

// Bounds on waits the link would otherwise sit in forever when the sensor
// is unplugged or silent.
const int kConnectTimeoutMs = 3000;
const int kReceiveTimeoutMs = 5000;

// The entry points every transfer goes through (platform/socket_entry.cpp);
// tests link a fault-injecting set in their place.
SOCKET openSocket();
// connect bounded by kConnectTimeoutMs; SOCKET_ERROR on failure or time-out.
// With `keepWaiting`, the wait goes in steps of kConnectStepMs and stops,
// failing with the platform's EINTR code, when it returns false.
const int kConnectStepMs = 100;
int connectSocket(SOCKET s, const sockaddr_in *peer, bool (*keepWaiting)(void *) = nullptr, void *context = nullptr);
// send with flags 0; never raises SIGPIPE, resumes after EINTR.
int sendSome(SOCKET s, const char *data, int length);
// recv with flags 0 bounded by kReceiveTimeoutMs; resumes after EINTR. A
// close by the peer (0) leaves the last error 0, as Winsock does.
int receiveSome(SOCKET s, char *buffer, int length);

// The platform's own calls behind the entry points.
SOCKET platformOpenSocket();
int platformSendSome(SOCKET s, const char *data, int length);
int platformReceiveSome(SOCKET s, char *buffer, int length);

// Waits up to timeoutMs (0: just looks) until a receive would not block:
// bytes are queued, or the peer closed or the link failed. 1 when so, 0
// when the time ran out or a signal came, SOCKET_ERROR on error.
int waitReadable(SOCKET s, int timeoutMs);
// Bytes queued for receiving, 0 when none, SOCKET_ERROR on error.
int bytesQueued(SOCKET s);
// Leaves the platform's receive time-out code as the last error, the code a
// receive bounded by kReceiveTimeoutMs reports when it runs out.
void setReceiveTimedOut();

// Ends the sending side, then reads and drops what the peer still sends
// until it closes or limitMs pass, and closes. Closing with unread bytes
// queued would reset the link, and the peer could lose the last commands
// before it read them. Async-signal-safe.
void closeAfterPeer(SOCKET s, int limitMs);

// The serving side, for the simulator and the tests' stand-in sensors.
// A listening socket on an IPv4 address and port (0: any free port), or
// INVALID_SOCKET with the last error set; `boundPort` receives the port.
SOCKET listenOn(const char *address, int port, int *boundPort);
// accept, resumed after EINTR.
SOCKET acceptClient(SOCKET listener);
// Waits up to timeoutMs (-1: no limit) until the socket is readable or,
// when asked, writable. The number of ready conditions, 0 on time-out or a
// signal, SOCKET_ERROR on error.
int waitReady(SOCKET s, bool wantWrite, int timeoutMs, bool *readable, bool *writable);
// send without blocking: the bytes taken, 0 when the send queue is full,
// SOCKET_ERROR on error.
int sendNow(SOCKET s, const char *data, int length);
void setNoDelay(SOCKET s);
// Closing then resets the connection instead of ending it in order.
void resetOnClose(SOCKET s);
// The system's text for a last-error code.
const char *socketErrorText(int code);
