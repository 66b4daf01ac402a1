// The PPP link against the independent scripted peer over a link in memory, on a clock of the
// test's own; the wire formats' golden bytes and their parsers' edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "peer.h"
#include "ppp_link.h"
#include "ppp_wire.h"

using namespace sim::windnet;

namespace {

constexpr uint8_t kPhoneMac[6] = {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74};

struct Bench {
  peer::Peer p;
  LinkConfig cfg;
  std::deque<std::vector<uint8_t>> toPeer, toLink;
  std::vector<std::vector<uint8_t>> sent;  // everything the link sent
  int opened = 0, closed = 0;
  CloseReason reason = CloseReason::ByRequest;
  IpcpResult result;
  std::vector<std::vector<uint8_t>> ipIn, peerIpIn;
  int64_t now = 0;
  std::unique_ptr<PppLink> link;

  Bench() {
    memcpy(cfg.ownMac, kPhoneMac, 6);
    cfg.user = "user";
    cfg.chapSecret = cfg.papSecret = "secret";
    cfg.seed = 77;
    p.send = [this](const std::vector<uint8_t>& f) { toLink.push_back(f); };
    p.ipIn = [this](const uint8_t* d, size_t n) { peerIpIn.emplace_back(d, d + n); };
  }
  void make() {
    LinkCallbacks cb;
    cb.context = this;
    cb.send = [](void* c, const uint8_t* f, size_t n) {
      auto* b = static_cast<Bench*>(c);
      b->toPeer.emplace_back(f, f + n);
      b->sent.emplace_back(f, f + n);
    };
    cb.opened = [](void* c, const IpcpResult& r) {
      static_cast<Bench*>(c)->opened++;
      static_cast<Bench*>(c)->result = r;
    };
    cb.closed = [](void* c, CloseReason r) {
      static_cast<Bench*>(c)->closed++;
      static_cast<Bench*>(c)->reason = r;
    };
    cb.ipReceived = [](void* c, const uint8_t* d, size_t n) { static_cast<Bench*>(c)->ipIn.emplace_back(d, d + n); };
    link = std::make_unique<PppLink>(cfg, cb);
  }
  // Moves frames both ways until both sides are quiet (bounded).
  void pump() {
    for (int i = 0; i < 1000 && (!toPeer.empty() || !toLink.empty()); i++) {
      if (!toPeer.empty()) {
        auto f = toPeer.front();
        toPeer.pop_front();
        p.input(f.data(), f.size());
      }
      if (!toLink.empty()) {
        auto f = toLink.front();
        toLink.pop_front();
        link->input(f.data(), f.size(), now);
      }
    }
  }
  // Advances the clock in steps of a second, pumping after each.
  void run(int64_t ms) {
    for (int64_t end = now + ms; now < end;) {
      now = std::min(end, now + 1000);
      link->tick(now);
      pump();
    }
  }
  void start() {
    make();
    link->start(now);
    pump();
  }
  bool sentProtocol(uint16_t proto) const {
    for (const auto& f : sent)
      if (f.size() >= 22 && f[12] == 0x88 && f[13] == 0x64 && (f[20] << 8 | f[21]) == proto) return true;
    return false;
  }
};

bool has(const std::vector<std::string>& v, const std::string& e) { return std::find(v.begin(), v.end(), e) != v.end(); }

// ---- Authentication and address by the peer's choice ----

struct AuthCase {
  const char* name;
  peer::Auth auth;
  const char* password;  // the peer's; the link's secret is "secret"
  bool linkPap;          // the link may use PAP
  bool opens;
  uint16_t protocol;  // what the link ended up answering
  bool papSent;
};

const AuthCase kAuthCases[] = {
    {"chap", peer::Auth::Chap, "secret", true, true, kProtoChap, false},
    {"chapWrongPassword", peer::Auth::Chap, "other", true, false, kProtoChap, false},
    // A peer that asks for PAP but takes CHAP when offered gets CHAP: no password in the clear.
    {"papAskedChapTaken", peer::Auth::Pap, "secret", true, true, kProtoChap, false},
    // Only a peer that refuses CHAP gets PAP.
    {"papAfterChapRefused", peer::Auth::PapOnly, "secret", true, true, kProtoPap, true},
    {"papWrongPassword", peer::Auth::PapOnly, "other", true, false, kProtoPap, true},
    {"papNotAllowed", peer::Auth::PapOnly, "secret", false, false, 0, false},
};

class LinkAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(LinkAuth, OpensOnlyWithTheRightAccountAndPapOnlyAfterChapIsRefused) {
  const AuthCase& c = GetParam();
  Bench b;
  b.p.cfg.auth = c.auth;
  b.p.cfg.password = c.password;
  b.cfg.pap = c.linkPap;
  b.start();
  b.run(120000);
  EXPECT_EQ(b.opened, c.opens ? 1 : 0);
  EXPECT_EQ(b.sentProtocol(kProtoPap), c.papSent);
  if (c.opens) {
    EXPECT_EQ(b.link->phase(), Phase::Open);
    EXPECT_EQ(b.link->authProtocol(), c.protocol);
    EXPECT_EQ(b.result.localAddress, b.p.cfg.clientAddress);
    EXPECT_EQ(b.result.remoteAddress, b.p.cfg.ownAddress);
    EXPECT_EQ(b.result.dns1, b.p.cfg.dns1);
    EXPECT_EQ(b.result.dns2, b.p.cfg.dns2);
    EXPECT_TRUE(has(b.p.events, "IPCP-UP"));
  } else {
    EXPECT_EQ(b.closed, 1);
    EXPECT_EQ(b.link->phase(), Phase::Dead);
    if (c.protocol) {
      EXPECT_EQ(b.reason, CloseReason::AuthFailed);
      EXPECT_TRUE(has(b.p.events, "AUTH-FAIL"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkAuth, ::testing::ValuesIn(kAuthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Link, AcceptedOptionsCarryTheAddressesForTheSystemsHooks) {
  Bench b;
  b.start();
  ASSERT_EQ(b.opened, 1);
  auto find = [](const std::vector<CpOption>& v, uint8_t type) -> const CpOption* {
    for (const CpOption& o : v)
      if (o.type == type) return &o;
    return nullptr;
  };
  const CpOption* local = find(b.result.local, 3);
  const CpOption* remote = find(b.result.remote, 3);
  const CpOption* dns1 = find(b.result.local, 129);
  ASSERT_TRUE(local && remote && dns1);
  EXPECT_EQ(local->value, (std::vector<uint8_t>{10, 64, 0, 2}));
  EXPECT_EQ(remote->value, (std::vector<uint8_t>{10, 64, 0, 1}));
  EXPECT_EQ(dns1->value, (std::vector<uint8_t>{10, 64, 0, 0x35}));
}

TEST(Link, CarriesIpBothWaysOnlyWhileOpen) {
  Bench b;
  b.make();
  const uint8_t packet[] = {0x45, 0, 0, 20, 1, 2, 3, 4, 64, 17, 0, 0, 10, 64, 0, 2, 10, 64, 0, 1};
  EXPECT_FALSE(b.link->sendIp(packet, sizeof packet));
  b.link->start(0);
  b.pump();
  ASSERT_EQ(b.opened, 1);
  EXPECT_TRUE(b.link->sendIp(packet, sizeof packet));
  b.pump();
  ASSERT_EQ(b.peerIpIn.size(), 1u);
  EXPECT_EQ(b.peerIpIn[0], std::vector<uint8_t>(packet, packet + sizeof packet));
  EXPECT_TRUE(b.p.sendIp(packet, sizeof packet));
  b.pump();
  EXPECT_EQ(b.ipIn.size(), 1u);
}

// ---- Discovery, echo and the ends of a connection ----

TEST(Link, NoAccessConcentratorEndsDiscoveryAfterItsTries) {
  Bench b;
  b.p.cfg.answerDiscovery = false;
  b.start();
  b.run(61000);  // 2 + 4 + 8 + 16 s and the fifth try's 32 s not yet over
  EXPECT_EQ(b.closed, 0);
  b.run(2000);
  EXPECT_EQ(b.closed, 1);
  EXPECT_EQ(b.reason, CloseReason::NoPeer);
  EXPECT_EQ(std::count(b.p.events.begin(), b.p.events.end(), "PADI"), 5);
}

TEST(Link, EchoEveryIntervalAndTheLinkEndsAfterTooManyUnanswered) {
  Bench b;
  b.start();
  ASSERT_EQ(b.opened, 1);
  b.run(180000);
  EXPECT_EQ(b.p.echoRequests, 1);
  EXPECT_EQ(b.closed, 0);
  b.p.cfg.answerEcho = false;
  b.run(3 * 180000);  // three requests unanswered: still allowed
  EXPECT_EQ(b.p.echoRequests, 4);
  EXPECT_EQ(b.closed, 0);
  b.run(180000);
  EXPECT_EQ(b.closed, 1);
  EXPECT_EQ(b.reason, CloseReason::EchoLost);
}

TEST(Link, PeerThatEndsTheSessionClosesIt) {
  Bench b;
  b.start();
  ASSERT_EQ(b.opened, 1);
  b.p.terminate();
  b.pump();
  b.run(10000);
  EXPECT_EQ(b.closed, 1);
  EXPECT_EQ(b.reason, CloseReason::PeerEnded);
  EXPECT_EQ(b.link->phase(), Phase::Dead);
}

TEST(Link, CloseTerminatesLcpAndThenTheSession) {
  Bench b;
  b.start();
  ASSERT_EQ(b.opened, 1);
  b.link->close(b.now);
  b.pump();
  EXPECT_EQ(b.closed, 1);
  EXPECT_EQ(b.reason, CloseReason::ByRequest);
  EXPECT_TRUE(has(b.p.events, "TERM"));
  EXPECT_TRUE(has(b.p.events, "PADT"));
  // The last frame is the PADT for the session.
  const auto& last = b.sent.back();
  EXPECT_EQ(last[15], 0xA7);
  EXPECT_EQ(last[16] << 8 | last[17], b.p.cfg.session);
}

TEST(Link, FramesFromAnotherSessionOrHostAreIgnored) {
  Bench b;
  b.start();
  ASSERT_EQ(b.opened, 1);
  // A terminate request for another session, and one from another MAC for ours.
  std::vector<uint8_t> f = {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74, 0x02, 0x50, 0x45, 0x45, 0x52, 0x01, 0x88, 0x64,
                            0x11, 0x00, 0x12, 0x35, 0x00, 0x06, 0xC0, 0x21, 0x05, 0x09, 0x00, 0x04};
  b.link->input(f.data(), f.size(), b.now);
  f[16] = 0x12;
  f[17] = 0x34;
  f[11] = 0x99;
  b.link->input(f.data(), f.size(), b.now);
  EXPECT_EQ(b.link->phase(), Phase::Open);
}

// ---- Wire formats ----

TEST(Wire, PadiCarriesServiceNameAndHostUniq) {
  Bench b;
  b.p.cfg.answerDiscovery = false;
  b.start();
  ASSERT_FALSE(b.sent.empty());
  const auto& f = b.sent[0];
  const std::vector<uint8_t> head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74,
                                     0x88, 0x63, 0x11, 0x09, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x01, 0x00, 0x00,
                                     0x01, 0x03, 0x00, 0x04};
  ASSERT_EQ(f.size(), head.size() + 4);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
}

TEST(Wire, ChapResponseIsMd5OfIdSecretAndChallenge) {
  // MD5 over identifier 'a', secret "b" and challenge "c" is RFC 1321's MD5("abc").
  const uint8_t challenge[] = {'c'};
  uint8_t out[16];
  chapMd5('a', "b", challenge, 1, out);
  const uint8_t abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                           0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(0, memcmp(out, abc, 16));
}

struct ParseCase {
  const char* name;
  std::vector<uint8_t> frame;
  bool ok;
};

const std::vector<uint8_t> kPadt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x88, 0x63, 0x11, 0xA7, 0x12, 0x34, 0, 0};

TEST(Wire, PppoeParserChecksLengthsVersionAndType) {
  auto with = [](std::vector<uint8_t> f, size_t at, uint8_t v) {
    f[at] = v;
    return f;
  };
  const ParseCase cases[] = {
      {"padt", kPadt, true},
      {"short", std::vector<uint8_t>(kPadt.begin(), kPadt.begin() + 19), false},
      {"version2", with(kPadt, 14, 0x21), false},
      {"notPppoe", with(kPadt, 13, 0x00), false},
      {"lengthPastEnd", with(kPadt, 19, 1), false},
  };
  for (const ParseCase& c : cases) {
    PppoeFrame f;
    EXPECT_EQ(parsePppoe(c.frame.data(), c.frame.size(), &f), c.ok) << c.name;
  }
}

TEST(Wire, TagsAndOptionsThatRunPastTheirDataAreRefused) {
  PppoeTags t;
  const uint8_t goodTags[] = {0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 'a', 'c'};
  ASSERT_TRUE(parseTags(goodTags, sizeof goodTags, &t));
  EXPECT_TRUE(t.serviceName.present);
  EXPECT_EQ(t.acName.length, 2u);
  const uint8_t longTag[] = {0x01, 0x02, 0x00, 0x05, 'a', 'c'};
  EXPECT_FALSE(parseTags(longTag, sizeof longTag, &t));
  const uint8_t cutHeader[] = {0x01, 0x02, 0x00};
  EXPECT_FALSE(parseTags(cutHeader, sizeof cutHeader, &t));

  std::vector<CpOption> o;
  const uint8_t goodOpts[] = {1, 4, 0x05, 0xD4, 5, 6, 1, 2, 3, 4};
  ASSERT_TRUE(parseOptions(goodOpts, sizeof goodOpts, &o));
  EXPECT_EQ(o.size(), 2u);
  const uint8_t zeroLength[] = {1, 0, 0, 0};
  EXPECT_FALSE(parseOptions(zeroLength, sizeof zeroLength, &o));
  const uint8_t pastEnd[] = {1, 6, 0, 0};
  EXPECT_FALSE(parseOptions(pastEnd, sizeof pastEnd, &o));
  CpPacket p;
  const uint8_t cp[] = {1, 1, 0, 3};
  EXPECT_FALSE(parseCp(cp, sizeof cp, &p));
  const uint8_t cpLong[] = {1, 1, 0, 9, 0};
  EXPECT_FALSE(parseCp(cpLong, sizeof cpLong, &p));
}

}  // namespace
