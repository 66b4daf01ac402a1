// Sends Ethernet frames as they are, 802.1Q tags included, on an interface of the namespace it
// runs in: what a peer without an 802.1Q device (this kernel has none) needs to put tagged frames
// on the wire.
//   raw_frame IFACE HEX [COUNT [INTERVAL_MS]]
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: raw_frame IFACE HEX [COUNT [INTERVAL_MS]]\n");
    return 2;
  }
  std::vector<unsigned char> frame;
  for (const char* p = argv[2]; *p;) {
    if (*p == ':' || *p == ' ' || *p == '.') {
      p++;
      continue;
    }
    unsigned byte;
    if (std::sscanf(p, "%2x", &byte) != 1 || !p[1]) {
      std::fprintf(stderr, "raw_frame: not hex: %s\n", p);
      return 2;
    }
    frame.push_back(static_cast<unsigned char>(byte));
    p += 2;
  }
  if (frame.size() < 14 || frame.size() > 1522) {
    std::fprintf(stderr, "raw_frame: a frame is 14 to 1522 bytes\n");
    return 2;
  }
  int count = argc > 3 ? std::atoi(argv[3]) : 1;
  int interval = argc > 4 ? std::atoi(argv[4]) : 100;
  if (count < 1 || count > 1000 || interval < 0 || interval > 10000) {
    std::fprintf(stderr, "raw_frame: COUNT 1-1000, INTERVAL_MS 0-10000\n");
    return 2;
  }
  int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) {
    std::perror("raw_frame: socket");
    return 1;
  }
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(if_nametoindex(argv[1]));
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  if (to.sll_ifindex == 0) {
    std::fprintf(stderr, "raw_frame: no interface %s\n", argv[1]);
    return 1;
  }
  for (int i = 0; i < count; i++) {
    if (i) usleep(static_cast<useconds_t>(interval) * 1000);
    if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      std::perror("raw_frame: send");
      return 1;
    }
  }
  close(fd);
  return 0;
}
