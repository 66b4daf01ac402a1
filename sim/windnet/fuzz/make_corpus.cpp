// Writes the fuzz corpus: what the scripted peer sends to a link through whole exchanges (CHAP,
// PAP after CHAP refused, a refused password, the peer ending the session), in the fuzz target's
// input form. Run by scripts/fuzz when the corpus folder is empty.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "peer.h"
#include "ppp_link.h"

using namespace sim::windnet;

namespace {

void record(const char* path, peer::Auth auth, const char* password, bool terminate) {
  peer::Peer p;
  p.cfg.auth = auth;
  p.cfg.password = password;
  std::deque<std::vector<uint8_t>> toPeer, toLink;
  std::vector<uint8_t> out;
  p.send = [&](const std::vector<uint8_t>& f) { toLink.push_back(f); };
  LinkConfig cfg;
  const uint8_t mac[6] = {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74};
  for (int i = 0; i < 6; i++) cfg.ownMac[i] = mac[i];
  cfg.user = "user";
  cfg.chapSecret = cfg.papSecret = "secret";
  cfg.seed = 77;
  LinkCallbacks cb;
  cb.context = &toPeer;
  cb.send = [](void* c, const uint8_t* f, size_t n) {
    static_cast<std::deque<std::vector<uint8_t>>*>(c)->emplace_back(f, f + n);
  };
  PppLink link(cfg, cb);
  link.start(0);
  for (int i = 0; i < 200 && (!toPeer.empty() || !toLink.empty()); i++) {
    if (!toPeer.empty()) {
      p.input(toPeer.front().data(), toPeer.front().size());
      toPeer.pop_front();
    }
    if (!toLink.empty()) {
      const std::vector<uint8_t>& f = toLink.front();
      out.push_back(static_cast<uint8_t>(f.size() >> 8));
      out.push_back(static_cast<uint8_t>(f.size()));
      out.insert(out.end(), f.begin(), f.end());
      link.input(f.data(), f.size(), 0);
      toLink.pop_front();
    }
    if (terminate && toPeer.empty() && toLink.empty() && link.phase() == Phase::Open) p.terminate();
  }
  FILE* file = fopen(path, "wb");
  if (!file) return;
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  record((dir + "/chap").c_str(), peer::Auth::Chap, "secret", false);
  record((dir + "/pap_after_chap_refused").c_str(), peer::Auth::PapOnly, "secret", false);
  record((dir + "/wrong_password").c_str(), peer::Auth::Chap, "other", false);
  record((dir + "/peer_ends").c_str(), peer::Auth::Chap, "secret", true);
  return 0;
}
