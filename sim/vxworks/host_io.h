// The CPU-aware sends of host_calls.cpp, for the loop network's guard, which checks where a send
// goes before it is made.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

namespace sim::host {

ssize_t send(int fd, const void* buf, size_t len, int flags);
ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t toLen);
ssize_t sendmsg(int fd, const msghdr* msg, int flags);

}  // namespace sim::host
