// The framework's calls on the manual clock, with the scripted peer behind the transport seam:
// parameters as texts, stacks and their callbacks, secrets read at open, the IPCP and PPPoE hooks,
// the connection up-calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m2pppLib.h"
#include "peer.h"
#include "pfwLib.h"
#include "pfwSim.h"
#include "simKernel.h"
#include "simNet.h"
#include "sysLib.h"

namespace {

// What the system's hooks saw.
struct Seen {
  std::vector<std::string> calls;
  PPP_OPTION_LIST local{}, remote{};
  int pppoeFrames = 0;
  uint8_t lastSource[6] = {};
};
Seen seen;

constexpr uint8_t kPhoneMac[6] = {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74};

}  // namespace

// The system's side, as this test plays it.
void build_ip_ppp_accepted_parameters(PFW_STACK_OBJ*, const PPP_OPTION_LIST* local, const PPP_OPTION_LIST* remote) {
  seen.calls.push_back("ip");
  seen.local = *local;
  seen.remote = *remote;
}
void build_dns_addr_accepted_parameters(PFW_STACK_OBJ*, const PPP_OPTION_LIST*) { seen.calls.push_back("dns"); }
void pppOEReceive(const UINT8* frame, int) {
  seen.pppoeFrames++;
  memcpy(seen.lastSource, frame + 6, 6);
}
STATUS sysEnetAddrGet(int, UINT8* address) {
  memcpy(address, kPhoneMac, 6);
  return OK;
}

namespace {

struct Fixture;
Fixture* self = nullptr;
extern const PFW_STACK_STATUS_CALLBACKS kCallbacks;
extern const PPP_CONNECTION_UPCALLS kUpcalls;

struct Fixture : ::testing::Test {
  peer::Peer p;
  PFW_OBJ* fw = nullptr;
  PFW_PROFILE_OBJ* profile = nullptr;
  std::vector<std::string> events;
  PFW_STACK_OBJ* stack = nullptr;
  PPP_CLOSE_REASON reason = PPP_CLOSED_BY_REQUEST;
  bool readd = false;

  void SetUp() override {
    self = this;
    seen = Seen{};
    sim::KernelConfig cfg;
    cfg.manualClock = true;
    sim::kernelStart(cfg);
    sysClkRateSet(500);
    sim::windnet::frameworkReset();
    static sim::windnet::Transport t{this, [](void* c, const char*, int, const uint8_t* f, size_t n) {
                                       static_cast<Fixture*>(c)->p.input(f, n);
                                       return 0;
                                     }};
    t.context = this;
    sim::windnet::setTransport(&t);
    p.send = [](const std::vector<uint8_t>& f) { sim::windnet::deliverFrame("esw", 3, f.data(), f.size()); };
    sim::runInTask([&] {
      pfwInit();
      fw = pfwCreate("ZVH", 2048, 2048, 1, 1, nullptr, nullptr);
      for (auto create : {pppFramingLayerCreate, pppAdapterLayerCreate, pppAsyncFramingCreate, pppMuxAdapterCreate,
                          pppControlLayerCreate, pppLcpCreate, pppIpcpCreate, pppChapCreate, pppPapCreate,
                          pppNetworkLayerCreate, pppInterfaceLayerCreate, pppVsEndCreate})
        create(fw);
      pppSioAdapterCreate(fw, 1);
      pppOEthernetCreate(fw, 3, 2);
      m2pppSecuritySecretsLibInit();
      m2pppLibInit();
      profile = pfwBaseProfileCreate(fw, "base");
      for (auto [name, value] : kProfile) ASSERT_EQ(set(name, value), OK) << name << " " << value;
    });
  }
  void TearDown() override {
    sim::kernelStop();
    sim::windnet::setTransport(nullptr);
    sim::windnet::frameworkReset();
    sim::net::netReset();
  }
  STATUS set(const char* name, const char* value) { return pfwProfileSet(profile, pfwParameterIdGet(fw, name), value); }
  void run(unsigned seconds) {
    for (unsigned i = 0; i < seconds; i++) sim::tickAdvance(500);
  }
  static constexpr std::pair<const char*, const char*> kProfile[] = {
      {"_add_static_PPP_LCP", ""},
      {"_add_dynamic_PPP_CHAP", ""},
      {"_add_static_PPP_IPCP", ""},
      {"_remove_SIO_ADAPTER", ""},
      {"_remove_ASYNC_FRAMING", ""},
      {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c223"},
      {"lcp_MRU", "Local:Negotiation Not Required,Negotiable:1492"},
      {"lcp_MRU", "Remote:Range:576,1492,0"},
      {"muxDevName", "esw"},
      {"muxDevUnit", "3"},
      {"muxSvcType", "0x8864:0x8863"},
      {"chap_localUserName", "user"},
      {"ipcp_ipAddr", "Local:Negotiation Required,Negotiable:"},
  };
};

const PFW_STACK_STATUS_CALLBACKS kCallbacks = {
      [](PFW_STACK_OBJ* s) {
        self->events.push_back("added");
        m2pppSecretsEntrySet(0, 1, M2_PPP_SECRET_CHAP, "user", "secret", M2_PPP_SECRET_VALID);
        pppConnectionOpen(s, &kUpcalls, nullptr);
      },
      [](PFW_STACK_OBJ* s) {
        self->events.push_back("deleted " + std::to_string(pfwStackIdGet(s)));
        if (self->readd) self->stack = pfwStackAdd(self->profile, &kCallbacks, nullptr, nullptr);
      },
      [](PFW_STACK_OBJ*) { self->events.push_back("add error"); },
      [](PFW_STACK_OBJ*) { self->events.push_back("delete error"); },
  };
const PPP_CONNECTION_UPCALLS kUpcalls = {
      [](PFW_STACK_OBJ*) { self->events.push_back("opened"); },
      [](PFW_STACK_OBJ* s, PPP_CLOSE_REASON r) {
        self->events.push_back("closed");
        self->reason = r;
        pfwStackDelete(s);
      },
  };


TEST_F(Fixture, StackOpensThroughTheCallbacksAndTheHooksSeeTheAddresses) {
  sim::runInTask([&] { stack = pfwStackAdd(profile, &kCallbacks, nullptr, nullptr); });
  ASSERT_NE(stack, nullptr);
  run(2);
  EXPECT_EQ(events, (std::vector<std::string>{"added", "opened"}));
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"ip", "dns"}));
  ASSERT_GE(seen.local.count, 1);
  EXPECT_EQ(seen.local.option[0].type, 3);
  EXPECT_EQ(0, memcmp(seen.local.option[0].data, "\x0a\x40\x00\x02", 4));
  EXPECT_EQ(seen.remote.option[0].type, 3);
  EXPECT_GT(seen.pppoeFrames, 0);
  EXPECT_EQ(0, memcmp(seen.lastSource, p.cfg.mac, 6));
  auto info = sim::windnet::stacks();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].phase, "open");
  EXPECT_EQ(info[0].session, p.cfg.session);
}

// Another client's broadcast discovery and a frame flooded to another host are not the phone's
// peer: only frames addressed to the phone's own address are recorded.
TEST_F(Fixture, OnlyFramesAddressedToThePhoneReachThePppoeHook) {
  const uint8_t other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  auto frame = [&](const uint8_t* to, uint8_t code, uint16_t session) {
    std::vector<uint8_t> f(60, 0);
    memcpy(f.data(), to, 6);
    memcpy(f.data() + 6, other, 6);
    f[12] = 0x88;
    f[13] = code ? 0x63 : 0x64;
    f[14] = 0x11;
    f[15] = code;
    f[16] = static_cast<uint8_t>(session >> 8);
    f[17] = static_cast<uint8_t>(session);
    return f;
  };
  const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t elsewhere[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
  struct Row {
    const uint8_t* to;
    uint8_t code;
    int seen;
  } rows[] = {{broadcast, 0x09, 0}, {elsewhere, 0x65, 0}, {elsewhere, 0x00, 0}, {kPhoneMac, 0x07, 1}};
  for (const Row& r : rows) {
    seen = Seen{};
    auto f = frame(r.to, r.code, 0x0bad);
    sim::windnet::deliverFrame("esw", 3, f.data(), f.size());
    run(1);
    EXPECT_EQ(seen.pppoeFrames, r.seen) << "code " << int(r.code);
    if (r.seen) {
      EXPECT_EQ(0, memcmp(seen.lastSource, other, 6));
    }
  }
}

TEST_F(Fixture, ClosedConnectionDeletesTheStackAndTheCallbackMayAddTheNext) {
  readd = true;
  sim::runInTask([&] { stack = pfwStackAdd(profile, &kCallbacks, nullptr, nullptr); });
  run(2);
  PFW_STACK_OBJ* first = stack;
  sim::runInTask([&] { pppConnectionClose(first); });
  run(2);
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[2], "closed");
  EXPECT_EQ(reason, PPP_CLOSED_BY_REQUEST);
  EXPECT_EQ(events[3], "deleted 1");
  EXPECT_EQ(events[4], "added");
  EXPECT_EQ(events[5], "opened");
  EXPECT_NE(stack, first);
  EXPECT_EQ(pfwStackIdGet(stack), 2);
}

TEST_F(Fixture, WrongSecretClosesWithAuthFailed) {
  p.cfg.password = "other";
  sim::runInTask([&] { stack = pfwStackAdd(profile, &kCallbacks, nullptr, nullptr); });
  run(5);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], "closed");
  EXPECT_EQ(reason, PPP_CLOSED_AUTH_FAILED);
}

struct SetCase {
  const char* name;
  const char* value;
  STATUS status;
};

TEST_F(Fixture, ParameterTextsAreCheckedAndKept) {
  const SetCase cases[] = {
      {"lcp_ACCM", "Local:", OK},
      {"lcp_ACCM", "Remote:", OK},
      {"lcp_authProtocol", "Local", OK},
      {"lcp_authProtocol", "Remote:Alternate:c023", OK},
      {"lcp_magicNumber", "Remote:Range:1,2147483647,0", OK},
      {"lcp_MRU", "Both:1492", ERROR},
      {"_add_dynamic_PPP_PAP", "x", ERROR},  // a component takes the empty text only
      {"no_such_parameter", "1", ERROR},
  };
  sim::runInTask([&] {
    for (const SetCase& c : cases) EXPECT_EQ(set(c.name, c.value), c.status) << c.name << " " << c.value;
  });
  char text[128];
  ASSERT_EQ(pfwProfileGet(profile, pfwParameterIdGet(fw, "lcp_authProtocol"), text, sizeof text), OK);
  EXPECT_STREQ(text, "Local:;Remote:Negotiation Not Required,Not Negotiable:c223 alternate c023");
  EXPECT_EQ(pfwParameterIdGet(fw, "no_such_parameter"), 0);
}

TEST_F(Fixture, ProfileThatCannotMakeAPppoeStackIsRefused) {
  PFW_STACK_OBJ* s = nullptr;
  sim::runInTask([&] {
    PFW_PROFILE_OBJ* serial = pfwBaseProfileCreate(fw, "serial");
    s = pfwStackAdd(serial, &kCallbacks, nullptr, nullptr);
  });
  EXPECT_EQ(s, nullptr);
}

TEST_F(Fixture, SecretsTableRefusesWhatItCannotHold) {
  std::string longText(M2_PPP_SECRET_MAX, 'x');
  EXPECT_EQ(m2pppSecretsEntrySet(0, 1, 3, "u", "s", M2_PPP_SECRET_VALID), ERROR);
  EXPECT_EQ(m2pppSecretsEntrySet(0, 1, M2_PPP_SECRET_CHAP, "u", longText.c_str(), M2_PPP_SECRET_VALID), ERROR);
  EXPECT_EQ(m2pppSecretsEntrySet(0, 1, M2_PPP_SECRET_PAP, "u", "s", M2_PPP_SECRET_VALID), OK);
}

}  // namespace
