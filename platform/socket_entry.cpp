// The socket layer's replaceable entry points, forwarding to the platform.
#include "platform/socket_layer.h"

#ifndef _WIN32
int WSAStartup(unsigned short, WSADATA *) { return 0; }
#endif

SOCKET openSocket() { return platformOpenSocket(); }
int sendSome(SOCKET s, const char *data, int length) { return platformSendSome(s, data, length); }
int receiveSome(SOCKET s, char *buffer, int length) { return platformReceiveSome(s, buffer, length); }
