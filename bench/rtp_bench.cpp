// What the media relay costs: the system's relay on the real clock at the 500 Hz tick, with the
// bench playing the DSP (it writes packets into the DSP-to-host voice FIFO and takes them from
// the host-to-DSP one) and the far end (loopback sockets).
//
//   rtp_bench [--seconds N]
//
// 1. Latency the host adds per packet, both ways at 10 ms packets: from the DSP's FIFO to the
//    far end's socket, and from the far end's send to the DSP's FIFO; median and 99th percentile.
// 2. CPU per call with SRTP at 10 ms packets both ways, for three calls one after another: the
//    relay tasks' threads ("tKQV_RTPT", "tRTPRX0") from /proc, as a share of one core.
// 3. The relay's SRTP cost against the bare library in the same run: the relay's SRTP step per
//    packet (the session lock around srtp_protect / srtp_unprotect, the checks and counts)
//    against srtp_protect / srtp_unprotect alone on the same packets; and a whole relay pass with
//    and without SRTP.
// Exits 2 when a goal is missed (a latency beyond the relay's polling period, a call above 1% of
// a core, SRTP in the relay above 1.2 times the library), 1 when it cannot run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "dsp_loader.h"
#include "dspimage.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "rtp_mgr.h"
#include "simDsp.h"
#include "simKernel.h"
#include "socHpi.h"
#include "taskLib.h"
#include "tnetv1050.h"
#include "test_net.h"
#include "tnetv1050_timer.h"
#include "udp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPacketMs = 10;
constexpr int kPayload = 80;  // G.711 at 10 ms
constexpr double kTxPollMs = 2, kRxPollMs = 4;  // one tick, two ticks
constexpr double kGoalCallCpu = 1.0;             // % of a core
constexpr double kGoalSrtpRatio = 1.2;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct sockaddr_in addr(const std::string& ip, int port) { return peer::address(ip, port); }

// The phone's and the far end's addresses, in a loopback block of the bench's own.
TestNet& net() {
  static TestNet n;
  return n;
}
std::string phoneIp() { return net().host(2); }
std::string farIp() { return net().host(3); }

// ---- the DSP's side of the voice FIFOs ----

void dspWritePacket(const std::vector<uint8_t>& rtp) {
  std::vector<uint8_t> b(4 + rtp.size());
  put_be16(&b[0], static_cast<uint16_t>(b.size()));
  put_be16(&b[2], 1);
  std::copy(rtp.begin(), rtp.end(), b.begin() + 4);
  b.resize((b.size() + 3) & ~size_t{3}, 0);
  sim::soc::DspLockScope lock;
  const HpiFifoRecord& q = hpi_desc.fifo[dsp2host_fifo_vfd];
  uint16_t in = sim::soc::dspRead16(q.in_address);
  for (size_t i = 0; i < b.size(); i += 2, in = static_cast<uint16_t>((in + 1) % q.size))
    sim::soc::dspWrite16(q.base + 2u * in, be16(&b[i]));
  sim::soc::dspWrite16(q.in_address, in);
}

// The packets the host wrote since the last call (their RTP bytes), the FIFO emptied.
std::vector<std::vector<uint8_t>> dspTakePackets() {
  std::vector<std::vector<uint8_t>> out;
  sim::soc::DspLockScope lock;
  const HpiFifoRecord& q = hpi_desc.fifo[host2dsp_fifo_vfd];
  uint16_t in = sim::soc::dspRead16(q.in_address), o = sim::soc::dspRead16(q.out_address);
  std::vector<uint8_t> b;
  for (; o != in; o = static_cast<uint16_t>((o + 1) % q.size)) {
    uint16_t w = sim::soc::dspRead16(q.base + 2u * o);
    b.push_back(static_cast<uint8_t>(w >> 8));
    b.push_back(static_cast<uint8_t>(w));
  }
  sim::soc::dspWrite16(q.out_address, in);
  for (size_t at = 0; b.size() - at >= 4;) {
    const size_t length = be16(&b[at]);
    if (length < 4 || at + length > b.size()) break;
    out.emplace_back(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at + length));
    at += (length + 3) & ~size_t{3};
  }
  return out;
}

std::vector<uint8_t> rtp(uint16_t seq, int64_t stamp) {
  std::vector<uint8_t> p(12 + kPayload, 0xFF);
  p[0] = 0x80;
  p[1] = 0;
  put_be16(&p[2], seq);
  put_be32(&p[4], 80u * seq);
  put_be32(&p[8], 0x1234);
  put_be32(&p[12], static_cast<uint32_t>(stamp >> 32));
  put_be32(&p[16], static_cast<uint32_t>(stamp));
  return p;
}

int64_t stampOf(const uint8_t* p) { return int64_t{be32(p + 12)} << 32 | be32(p + 16); }

// ---- SRTP ----

srtp_t session(srtp_ssrc_type_t type) {
  static const uint8_t key[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f,
                                  0x3c, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
  srtp_t s = peer::srtpSession(type, key);
  if (s == nullptr) {
    std::fprintf(stderr, "rtp_bench: srtp_create failed\n");
    std::exit(1);
  }
  return s;
}

// ---- the relay's threads ----

// CPU time of the named threads, from the scheduler's own count (nanoseconds on the CPU).
double threadCpuSeconds(const std::vector<std::string>& names) {
  double total = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    std::ifstream stat(base + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e9;
  }
  closedir(d);
  return total;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Call {
  int farFd = -1;
  void start() {
    int rc = 0;
    sim::runInTask([&] { rc = rtp_manager_control(RTP_CMD_START, 0, addr(phoneIp(), 40000), addr(farIp(), 41000), kPacketMs, 0x11, 0); });
    if (rc != 1) {
      std::fprintf(stderr, "rtp_bench: the session did not start\n");
      std::exit(1);
    }
  }
  void stop() {
    sim::runInTask([] { rtp_manager_control(RTP_CMD_STOP, 0, addr("0.0.0.0", 0), addr("0.0.0.0", 0), 0, 0, 3); });
  }
};

// Both ways at 10 ms for `seconds`: the DSP side writes and takes packets, the far end receives
// and sends; each packet carries the time it was handed over. srtp: the far end's sessions.
struct Traffic {
  std::vector<double> txMs, rxMs;
  unsigned long txSent = 0, rxSent = 0;
};

Traffic run(int farFd, double seconds, srtp_t farSend, srtp_t farReceive) {
  Traffic t;
  std::atomic<bool> done{false};
  const struct sockaddr_in phone = addr(phoneIp(), 40000);
  std::thread far([&] {
    uint8_t b[2048];
    uint16_t seq = 1;
    int64_t next = nowNs();
    while (!done) {
      for (ssize_t n; (n = recv(farFd, b, sizeof b, MSG_DONTWAIT)) > 0;) {
        const int64_t at = nowNs();
        int len = static_cast<int>(n);
        if (farReceive && srtp_unprotect(farReceive, b, &len) != srtp_err_status_ok) continue;
        t.txMs.push_back(static_cast<double>(at - stampOf(b)) / 1e6);
      }
      if (nowNs() >= next) {
        std::vector<uint8_t> p = rtp(seq++, 0);
        p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
        int len = 12 + kPayload;
        const int64_t stamp = nowNs();
        put_be32(&p[12], static_cast<uint32_t>(stamp >> 32));
        put_be32(&p[16], static_cast<uint32_t>(stamp));
        if (farSend) srtp_protect(farSend, p.data(), &len);
        sendto(farFd, p.data(), static_cast<size_t>(len), 0, reinterpret_cast<const struct sockaddr*>(&phone), sizeof phone);
        t.rxSent++;
        next += kPacketMs * 1000000LL;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  uint16_t seq = 1;
  const int64_t end = nowNs() + static_cast<int64_t>(seconds * 1e9);
  int64_t next = nowNs();
  while (nowNs() < end) {
    if (nowNs() >= next) {
      dspWritePacket(rtp(seq++, nowNs()));
      t.txSent++;
      next += kPacketMs * 1000000LL;
    }
    for (auto& p : dspTakePackets()) {
      const int64_t at = nowNs();
      if (p.size() >= 20) t.rxMs.push_back(static_cast<double>(at - stampOf(p.data())) / 1e6);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  done = true;
  far.join();
  return t;
}

// Nanoseconds per call of fn, the fastest of 15 batches (the one the rest of the host disturbed
// least).
template <typename F>
double perCall(int n, F fn) {
  double best = 0;
  for (int b = 0; b < 15; ++b) {
    const int64_t t0 = nowNs();
    for (int i = 0; i < n; ++i) fn(i);
    const double each = static_cast<double>(nowNs() - t0) / n;
    if (b == 0 || each < best) best = each;
  }
  return best;
}

// The DSP's side of the signalling: every host message is taken at once (the bench answers none).
struct SignallingDrain {
  std::atomic<bool> done{false};
  std::thread t{[this] {
    while (!done) {
      {
        sim::soc::DspLockScope lock;
        const HpiFifoRecord& q = hpi_desc.fifo[host2dsp_fifo_normal];
        sim::soc::dspWrite16(q.out_address, sim::soc::dspRead16(q.in_address));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }};
  ~SignallingDrain() {
    done = true;
    t.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: rtp_bench [--seconds N]\n");
      return 1;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  sim::kernelStart({.manualClock = false, .clockRate = 500});
  sim::soc::chipReset();
  if (!sim::soc::chipMap() || !sim::soc::hpiMap() || !sim::dsp::dspStart(sim::dsp::DspRun::Thread)) return 1;
  std::vector<uint8_t> image;
  if (!dspimage::buildVariant("standin", {}, &image)) return 1;
  int booted = 0;
  sim::runInTask([&] {
    kqvCreate();
    if (dspld_convert_images(&dspld_image_list, image.data() + DSPLD_SKIPPED_HEADER,
                             static_cast<UINT32>(image.size() - DSPLD_SKIPPED_HEADER)) == 1)
      booted = dsp_download(0, 0);
  });
  if (booted != 1) {
    std::fprintf(stderr, "rtp_bench: the DSP did not boot\n");
    return 1;
  }
  sim::dsp::dspStop();  // from here the bench is the DSP
  SignallingDrain signalling;
  kp_mcb.wan_link = 1;
  sim::runInTask([] { initRTPTask(); });
  int farFd = socket(AF_INET, SOCK_DGRAM, 0);
  const struct sockaddr_in farAt = addr(farIp(), 41000);
  if (bind(farFd, reinterpret_cast<const struct sockaddr*>(&farAt), sizeof farAt) != 0) {
    std::perror("rtp_bench: far end");
    return 1;
  }
  bool ok = true;
  Call call;

  // 1. Latency, plain.
  call.start();
  Traffic t = run(farFd, seconds, nullptr, nullptr);
  call.stop();
  const double txMed = percentile(t.txMs, 0.5), txP99 = percentile(t.txMs, 0.99);
  const double rxMed = percentile(t.rxMs, 0.5), rxP99 = percentile(t.rxMs, 0.99);
  std::printf("latency DSP FIFO -> far end: %zu of %lu packets, median %.3f ms, 99th %.3f ms (goal at most %.0f ms, "
              "the transmit poll)\n",
              t.txMs.size(), t.txSent, txMed, txP99, kTxPollMs);
  std::printf("latency far end -> DSP FIFO: %zu of %lu packets, median %.3f ms, 99th %.3f ms (goal at most %.0f ms, "
              "the receive poll)\n",
              t.rxMs.size(), t.rxSent, rxMed, rxP99, kRxPollMs);
  ok = ok && txP99 <= kTxPollMs && rxP99 <= kRxPollMs && !t.txMs.empty() && !t.rxMs.empty();

  // 2. CPU per call with SRTP, three calls.
  const std::vector<std::string> relay = {"tKQV_RTPT", "tRTPRX0"};
  double worst = 0;
  for (int c = 1; c <= 3; ++c) {
    srtp_t phoneTx = session(ssrc_any_outbound), phoneRx = session(ssrc_any_inbound);
    srtp_t farTx = session(ssrc_any_outbound), farRx = session(ssrc_any_inbound);
    g_tx_session = phoneTx;
    g_rx_session = phoneRx;
    g_sec_servs = 3;
    g_srtp_start = 1;
    call.start();
    const double cpu0 = threadCpuSeconds(relay), tx0 = threadCpuSeconds({relay[0]});
    const int64_t w0 = nowNs();
    Traffic s = run(farFd, seconds, farTx, farRx);
    const double wall = static_cast<double>(nowNs() - w0) / 1e9;
    const double share = 100 * (threadCpuSeconds(relay) - cpu0) / wall;
    const double txShare = 100 * (threadCpuSeconds({relay[0]}) - tx0) / wall;
    call.stop();
    g_srtp_start = g_sec_servs = 0;
    g_tx_session = g_rx_session = nullptr;
    for (srtp_t x : {phoneTx, phoneRx, farTx, farRx}) srtp_dealloc(x);
    std::printf("call %d with SRTP, 10 ms both ways: %zu sent and %zu taken in, relay CPU %.2f%% of a core (transmit "
                "task %.2f%%, receive task %.2f%%; goal under %.0f%%)\n",
                c, s.txMs.size(), s.rxMs.size(), share, txShare, share - txShare, kGoalCallCpu);
    worst = std::max(worst, share);
    ok = ok && !s.txMs.empty() && !s.rxMs.empty();
  }
  ok = ok && worst < kGoalCallCpu;

  // 3. SRTP in the relay against the bare library: the relay's passes run here, its tasks held.
  call.start();
  const int tx = taskNameToId("tKQV_RTPT"), rx = manager_info[0].rx_task;
  double txPlain = 0, txSrtp = 0, rxPlain = 0, rxSrtp = 0, bareProtect = 0, bareUnprotect = 0, lockPair = 0;
  double relayProtect = 0, relayUnprotect = 0;
  constexpr int kN = 2000;
  sim::runInTask([&] {
    taskSuspend(tx);
    taskSuspend(rx);
    const std::vector<uint8_t> base = rtp(0, 0);
    uint8_t drain[2048];
    auto txPass = [&](int i) {
      std::vector<uint8_t> p = base;
      put_be16(&p[2], static_cast<uint16_t>(i));
      put_be32(&p[4], 80u * static_cast<uint32_t>(i));
      dspWritePacket(p);
      rtp_manager_tx_polling();
      while (recv(farFd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
    };
    srtp_t phoneTx = session(ssrc_any_outbound), phoneRx = session(ssrc_any_inbound);
    srtp_t farTx = session(ssrc_any_outbound), bareTx = session(ssrc_any_outbound), bareRx = session(ssrc_any_inbound);
    txPlain = perCall(kN, txPass);
    g_tx_session = phoneTx;
    g_rx_session = phoneRx;
    g_sec_servs = 3;
    g_srtp_start = 1;
    // Every protected packet has a sequence number of its own (no replay).
    int counter = 0;
    txSrtp = perCall(kN, [&](int) { txPass(counter++); });
    // Receive: datagrams made in advance, one per pass.
    const struct sockaddr_in phone = addr(phoneIp(), 40000);
    std::vector<std::vector<uint8_t>> made;
    for (int i = 0; i < 15 * kN; ++i) {
      std::vector<uint8_t> p = base;
      put_be16(&p[2], static_cast<uint16_t>(i));
      put_be32(&p[4], 80u * static_cast<uint32_t>(i));
      p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
      int len = static_cast<int>(base.size());
      srtp_protect(farTx, p.data(), &len);
      p.resize(static_cast<size_t>(len));
      made.push_back(p);
    }
    auto rxPass = [&](const std::vector<uint8_t>& p) {
      sendto(farFd, p.data(), p.size(), 0, reinterpret_cast<const struct sockaddr*>(&phone), sizeof phone);
      rtp_manager_rx_polling(0);
      dspTakePackets();
    };
    size_t next = 0;
    rxSrtp = perCall(kN, [&](int) { rxPass(made[next++]); });

    // The relay's SRTP steps against the bare library on the same packets, a batch of each in
    // turn, each with fresh sessions of one key; the packet is copied into the work buffer first
    // in both (the relay's copy out of the FIFO read, or its receive).
    srtp_t relayTx = session(ssrc_any_outbound), relayRx = session(ssrc_any_inbound);
    g_tx_session = relayTx;
    g_rx_session = relayRx;
    alignas(16) uint8_t work[RTP_SRTP_BUFFER];
    RtpSlot& slot = manager_info[0];
    double relayP = 0, bareP = 0, relayU = 0, bareU = 0;
    for (int b = 0; b < 15; ++b) {
      auto batch = [&](auto step) {
        const int64_t t0 = nowNs();
        for (int i = 0; i < kN; ++i) step(b * kN + i);
        return static_cast<double>(nowNs() - t0) / kN;
      };
      auto keep = [b](double* best, double v) { *best = b == 0 || v < *best ? v : *best; };
      auto plainOf = [&](int i) {
        memcpy(work, base.data(), base.size());
        put_be16(work + 2, static_cast<uint16_t>(i));
        put_be32(work + 4, 80u * static_cast<uint32_t>(i));
      };
      keep(&relayP, batch([&](int i) {
        plainOf(i);
        int len = static_cast<int>(base.size());
        rtp_relay_protect(work, &len);
      }));
      keep(&bareP, batch([&](int i) {
        plainOf(i);
        int len = static_cast<int>(base.size());
        srtp_protect(bareTx, work, &len);
      }));
      keep(&relayU, batch([&](int i) {
        memcpy(work, made[static_cast<size_t>(i)].data(), made[static_cast<size_t>(i)].size());
        int len = static_cast<int>(made[static_cast<size_t>(i)].size());
        rtp_relay_unprotect(slot, work, &len);
      }));
      keep(&bareU, batch([&](int i) {
        memcpy(work, made[static_cast<size_t>(i)].data(), made[static_cast<size_t>(i)].size());
        int len = static_cast<int>(made[static_cast<size_t>(i)].size());
        srtp_unprotect(bareRx, work, &len);
      }));
    }
    relayProtect = relayP;
    bareProtect = bareP;
    relayUnprotect = relayU;
    bareUnprotect = bareU;
    for (srtp_t x : {relayTx, relayRx}) srtp_dealloc(x);
    g_srtp_start = g_sec_servs = 0;
    g_tx_session = g_rx_session = nullptr;
    rxPlain = perCall(kN, [&](int) { rxPass(base); });
    lockPair = perCall(kN, [&](int) {
      semTake(g_semMutex_tx, NO_WAIT);
      semGive(g_semMutex_tx);
    });
    for (srtp_t x : {phoneTx, phoneRx, farTx, bareTx, bareRx}) srtp_dealloc(x);
    taskResume(tx);
    taskResume(rx);
  });
  call.stop();
  std::printf("relay pass per packet (FIFO, SRTP, socket): send %.0f ns plain, %.0f ns with SRTP; receive %.0f ns "
              "plain, %.0f ns with SRTP\n",
              txPlain, txSrtp, rxPlain, rxSrtp);
  std::printf("SRTP in the relay: protect %.0f ns against %.0f ns bare (%.2fx), unprotect %.0f ns against %.0f ns "
              "bare (%.2fx) (goal at most %.1fx); a semTake and semGive of the session lock cost %.0f ns\n",
              relayProtect, bareProtect, relayProtect / bareProtect, relayUnprotect, bareUnprotect,
              relayUnprotect / bareUnprotect, kGoalSrtpRatio, lockPair);
  ok = ok && relayProtect / bareProtect <= kGoalSrtpRatio && relayUnprotect / bareUnprotect <= kGoalSrtpRatio;

  close(farFd);
  sim::soc::hwClockStop();
  sim::kernelStop();
  std::printf("%s\n", ok ? "goals met" : "a goal was missed");
  return ok ? 0 : 2;
}
