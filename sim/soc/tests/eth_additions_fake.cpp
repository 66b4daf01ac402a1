#include "eth_additions_fake.h"

#include <cstring>

#include "arpLib.h"
#include "tnetv1050_eth.h"

END_OBJ* dhcpc_end_obj = nullptr;

namespace ethfake {
State s;
void reset() { s = State{}; }
void macOf(int unit, uint8_t* mac) {
  const uint8_t m[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(unit)};
  memcpy(mac, m, 6);
}
}  // namespace ethfake

namespace {
std::string nameOf(END_OBJ* end) { return end ? std::string(end->devName) + std::to_string(end->unit) : "?"; }
}  // namespace

STATUS sysEnetAddrGet(int unit, UINT8* address) {
  ethfake::macOf(unit, address);
  return OK;
}

int eswitch_receive_additions(END_OBJ* end, M_BLK_ID pkt) {
  ethfake::s.calls.push_back(nameOf(end) + " rx " + std::to_string(pkt->mLen));
  ethfake::s.up.emplace_back(pkt->mData, pkt->mData + pkt->mLen);
  return ethfake::s.dropAll ? 0 : 1;
}

int cpmac_receive_additions(END_OBJ* end, M_BLK_ID pkt) {
  ethfake::s.calls.push_back(nameOf(end) + " rx " + std::to_string(pkt->mLen));
  return ethfake::s.dropAll ? 0 : 1;
}

void cpmac_send_additions(END_OBJ* end, M_BLK_ID pkt) {
  ethfake::s.calls.push_back(nameOf(end) + " tx " + std::to_string(pkt->mLen));
  if (pkt->mLen == 0 && ethfake::s.padTo > 0 && pkt->mRoom >= ethfake::s.padTo) pkt->mLen = ethfake::s.padTo;
}

void link_change(int port, int up) {
  ethfake::s.calls.push_back("link " + std::to_string(port) + " " + std::to_string(up));
  UINT32 bit = port == 0 ? 0x80u : 0x8000u;
  cpmac_link_stat = up ? (cpmac_link_stat | bit) : (cpmac_link_stat & ~bit);
}

void in_arpinput_conflict(const UINT8* sender) { ethfake::s.arp.emplace_back(sender, sender + 6); }
