/* Preloaded into the program when it serves its window over VNC: Qt's VNC
 * platform listens on every address of the machine, and the window must be
 * reachable from this machine only, at 127.0.0.1. A bind of an IPv4 socket to
 * the "any" address becomes a bind to 127.0.0.1; a bind of an IPv6 socket to
 * the "any" address (Qt's dual-stack "any") becomes a bind to 127.0.0.1 in
 * its IPv4-mapped form ::ffff:127.0.0.1. Every other bind passes unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*TBind)(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  static TBind systemBind = NULL;
  if (systemBind == NULL) systemBind = (TBind)dlsym(RTLD_NEXT, "bind");
  if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
    struct sockaddr_in loopback;
    memcpy(&loopback, address, sizeof loopback);
    if (loopback.sin_addr.s_addr == htonl(INADDR_ANY)) {
      loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return systemBind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
    }
  }
  if (address != NULL && address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
    struct sockaddr_in6 loopback;
    memcpy(&loopback, address, sizeof loopback);
    if (memcmp(&loopback.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
      static const unsigned char mappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0xff, 0xff, 127, 0, 0, 1};
      memcpy(&loopback.sin6_addr, mappedLoopback, sizeof mappedLoopback);
      return systemBind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
    }
  }
  return systemBind(fd, address, length);
}
