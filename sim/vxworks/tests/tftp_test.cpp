// The platform's TFTP client against tftpd-hpa on loopback, and against a scripted peer for what a
// well-behaved server never does (lost packets, strangers, silence).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simTftp.h"
#include "tftpLib.h"
#include "tftpd_server.h"

namespace {

// 131 * 512 is a multiple of 256, so without the i >> 9 term each 512-byte block would hold the
// same bytes. With it, byte 0 is 0 and byte 512 is 1 for seed 0, so a swapped or repeated block
// shows up in a comparison.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return v;
}

// An empty error does not prove success by itself: it also stays empty when the transfer could not
// start, which status tells.
struct Result {
  STATUS status = ERROR;
  std::vector<uint8_t> data;
  std::vector<size_t> reads;  // the size of each read
  std::string error;
};

// Reads the whole transfer as the system does: reads of up to 513 bytes, then the error text.
Result fetch(const std::string& host, int port, const std::string& file, const char* mode = "binary") {
  Result r;
  int data = -1, err = -1;
  r.status = tftpXfer(host.c_str(), port, file.c_str(), "get", mode, &data, &err);
  if (r.status != OK) return r;
  // One byte more than a block, so a record that was too long would show as a read of 513 instead
  // of being cut to a plausible 512.
  uint8_t buf[513];
  for (;;) {
    ssize_t n = read(data, buf, sizeof buf);
    if (n <= 0) break;
    r.reads.push_back(static_cast<size_t>(n));
    r.data.insert(r.data.end(), buf, buf + n);
  }
  char text[512];
  // Reading the error after the data ends does not lose it: the transfer thread queues the text
  // before it closes the data end. After a good transfer this read returns 0, since that end was
  // closed with nothing sent.
  ssize_t n = read(err, text, sizeof text);
  if (n > 0) r.error.assign(text, static_cast<size_t>(n));
  close(data);
  close(err);
  return r;
}

// Transfers run on detached threads that cannot be joined, so this polls their count. It gives up
// quietly after about 5 seconds.
void waitIdle() {
  for (int i = 0; i < 500 && sim::tftp::activeTransfers() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class TftpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::tftp::setTiming(1000, 5);
    ASSERT_TRUE(server.ok()) << server.error();
  }
  // Runs before the server member is destroyed, so a transfer still finishing has its server to
  // talk to.
  void TearDown() override { waitIdle(); }
  testsupport::TftpdServer server;
};

TEST_F(TftpdTest, FilesOfEveryBlockBoundaryArriveWholeOneBlockPerRead) {
  const size_t sizes[] = {0, 1, 511, 512, 513, 1024, 1025, 70000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = "f" + std::to_string(size) + ".bin";
    auto bytes = pattern(size, static_cast<unsigned>(size));
    server.put(name, bytes);
    Result r = fetch(server.address(), server.port(), name);
    ASSERT_EQ(r.status, OK);
    EXPECT_EQ(r.data, bytes);
    EXPECT_EQ(r.error, "");
    // Rounds up to whole blocks: 0 gives 0 reads, 512 gives 1, 513 gives 2, and 70000 gives 137
    // with a last read of 368. A size that is a multiple of 512 ends with an empty block on the
    // wire, which the client does not pass on, so it adds no read.
    ASSERT_EQ(r.reads.size(), (size + 511) / 512);
    for (size_t i = 0; i < r.reads.size(); i++) EXPECT_EQ(r.reads[i], std::min<size_t>(512, size - 512 * i)) << i;
  }
}

TEST_F(TftpdTest, MissingFileEndsTheDataAndCarriesTheServersText) {
  Result r = fetch(server.address(), server.port(), "no/such.img");
  // The start succeeds even for a missing file, because tftpXfer returns once the request is sent
  // and the refusal arrives later.
  ASSERT_EQ(r.status, OK);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.error, "File not found");
}

TEST_F(TftpdTest, FilesInSubdirectoriesAndTheDefaultPort) {
  server.put("proj/model/zvhfile.ini", std::string("[MAINAPP]=app.img\n"));
  sim::tftp::setDefaultPort(server.port());
  Result r = fetch(server.address(), 0, "proj/model/zvhfile.ini");
  // The default port is process-wide. It is put back before the checks, so a failed ASSERT cannot
  // leave it set for later tests.
  sim::tftp::setDefaultPort(sim::tftp::kStandardPort);
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "[MAINAPP]=app.img\n");
  auto log = sim::tftp::requests();
  ASSERT_FALSE(log.empty());
  // The log holds the port actually used, because port 0 is replaced by the default before the
  // request is logged.
  EXPECT_EQ(log.back(), "get " + server.address() + ":" + std::to_string(server.port()) + " proj/model/zvhfile.ini");
}

TEST_F(TftpdTest, NetasciiLineEndsComeBackAsTheFileHasThem) {
  // Covers both netascii escapes: LF travels as CR LF and a bare CR as CR NUL. The CR LF of line
  // two therefore travels as CR NUL CR LF and must come back as two bytes.
  std::string text = "line one\nline two\r\nbare cr\rend\n";
  server.put("t.txt", text);
  Result r = fetch(server.address(), server.port(), "t.txt", "ascii");
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), text);
}

TEST(TftpXfer, RefusesWhatCannotStart) {
  int d = -1, e = -1;
  struct Case {
    const char* host;
    const char* file;
    const char* command;
    const char* mode;
  } cases[] = {
      {"127.0.0.1", "a", "put", "binary"},     // reads only
      {"127.0.0.1", "a", "get", "image"},      // no such mode
      {"not-an-address", "a", "get", "binary"},
      {"127.0.0.1", "", "get", "binary"},
      {"192.0.2.1", "a", "get", "binary"},     // off the loop network: the guard refuses the send
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.file + " " + c.command + " " + c.mode);
    // The first four cases fail on their arguments before a socket is opened; the last one gets as
    // far as the send.
    EXPECT_EQ(tftpXfer(c.host, 6969, c.file, c.command, c.mode, &d, &e), ERROR);
  }
}

// ---- A scripted peer --------------------------------------------------------------------------

struct Packet {
  std::vector<uint8_t> bytes;
  sockaddr_in from{};
  // Returns 0 for a packet that is too short or did not come, which matches no TFTP opcode, so the
  // scripts' loops end on silence.
  uint16_t op() const { return bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] << 8 | bytes[1]) : 0; }
  // In an ERROR packet the same two bytes hold the error code.
  uint16_t block() const { return bytes.size() >= 4 ? static_cast<uint16_t>(bytes[2] << 8 | bytes[3]) : 0; }
};

class Peer {
 public:
  Peer() {
    listen_ = open();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() {
    // The script uses the sockets and adds to fds_ through open(), so it must have ended before
    // they are closed.
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) close(fd);
  }
  int port() const { return port_; }
  int listenSock() const { return listen_; }
  // A new socket on 127.0.0.1 with a port of its own (a transfer id).
  int open() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which the constructor reads back with getsockname.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds_.push_back(s);
    return s;
  }
  // The next packet on `s` within `ms`; empty when none came.
  static Packet next(int s, int ms = 3000) {
    Packet p;
    pollfd pfd{s, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return p;
    uint8_t buf[1024];
    socklen_t len = sizeof p.from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&p.from), &len);
    if (n > 0) p.bytes.assign(buf, buf + n);
    return p;
  }
  // `len` counts the payload without the 4-byte header; less than 512 marks the last block.
  static void data(int s, const sockaddr_in& to, uint16_t block, size_t len) {
    std::vector<uint8_t> p(4 + len, 0x5A);
    p[0] = 0;
    p[1] = 3;
    p[2] = static_cast<uint8_t>(block >> 8);
    p[3] = static_cast<uint8_t>(block);
    sendto(s, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Start one script at a time: assigning over a thread that is still joinable terminates the
  // program.
  void script(std::function<void(Peer&)> fn) {
    thread_ = std::thread([this, fn] { fn(*this); });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fds_;
  std::thread thread_;
};

class ScriptedPeer : public ::testing::Test {
 protected:
  // Short times keep the silent cases quick: 150 ms for the request and for each of 3 retries,
  // about 600 ms in all.
  void SetUp() override { sim::tftp::setTiming(150, 3); }
  void TearDown() override {
    waitIdle();
    sim::tftp::setTiming(1000, 5);
  }
};

TEST_F(ScriptedPeer, ALostRequestIsSentAgainAndARepeatedBlockIsAckedAgainButDeliveredOnce) {
  Peer peer;
  std::atomic<int> requests{0}, acksOfBlock1{0};
  peer.script([&](Peer& p) {
    Packet rrq = Peer::next(p.listenSock());
    if (rrq.op() != 1) return;
    requests++;
    // Say nothing to the first request: the client must ask again.
    Packet again = Peer::next(p.listenSock());
    if (again.op() != 1) return;
    requests++;
    // Answers from a new port, as a TFTP server does; the client takes the port of the first DATA
    // packet as the transfer id.
    int tid = p.open();
    Peer::data(tid, again.from, 1, 512);
    // The 100 ms wait is shorter than the client's 150 ms time-out, so the loop normally ends
    // before the client repeats its ACK by itself. A slow run may still add one, hence the lower
    // bound in the check below.
    for (Packet a = Peer::next(tid); a.op() == 4 && a.block() == 1; a = Peer::next(tid, 100)) acksOfBlock1++;
    Peer::data(tid, again.from, 1, 512);  // as if the ACK was lost
    for (Packet a = Peer::next(tid); a.op() == 4 && a.block() == 1; a = Peer::next(tid, 100)) acksOfBlock1++;
    Peer::data(tid, again.from, 2, 10);
    Peer::next(tid);
  });
  Result r = fetch("127.0.0.1", peer.port(), "x");
  peer.join();
  EXPECT_GE(requests.load(), 2);
  EXPECT_GE(acksOfBlock1.load(), 2);
  // 512 + 10: the repeated block 1 would make it 1034 if it were delivered twice.
  EXPECT_EQ(r.data.size(), 522u);
  EXPECT_EQ(r.error, "");
}

TEST_F(ScriptedPeer, AStrangerIsToldUnknownTransferIdAndTheTransferGoesOn) {
  Peer peer;
  std::atomic<bool> strangerTold{false};
  peer.script([&](Peer& p) {
    Packet rrq = Peer::next(p.listenSock());
    int tid = p.open();
    Peer::data(tid, rrq.from, 1, 512);
    // Waiting for the ACK makes sure the client has settled on this port before the stranger
    // speaks.
    Peer::next(tid);
    int stranger = p.open();
    // Block 2 is just what the client expects next, from the right address, so the port alone
    // gives the stranger away. Were it accepted, its 512 bytes would show in the size check.
    Peer::data(stranger, rrq.from, 2, 512);
    Packet e = Peer::next(stranger);
    strangerTold = e.op() == 5 && e.block() == 5;
    // Block 1 was full, so an empty block is needed to end the transfer.
    Peer::data(tid, rrq.from, 2, 0);
    Peer::next(tid);
  });
  Result r = fetch("127.0.0.1", peer.port(), "x");
  peer.join();
  EXPECT_TRUE(strangerTold.load());
  EXPECT_EQ(r.data.size(), 512u);
  EXPECT_EQ(r.error, "");
}

TEST_F(ScriptedPeer, ASilentServerEndsInATimeOutAfterTheRetries) {
  Peer peer;
  std::atomic<int> requests{0};
  peer.script([&](Peer& p) {
    while (Peer::next(p.listenSock(), 1000).op() == 1) requests++;
  });
  Result r = fetch("127.0.0.1", peer.port(), "x");
  peer.join();
  EXPECT_EQ(requests.load(), 4);  // the request and 3 retries
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.error, "Transfer timed out");
}

TEST_F(ScriptedPeer, ACallerThatClosesEarlyCancelsTheTransferAtTheServer) {
  Peer peer;
  std::atomic<bool> cancelled{false};
  peer.script([&](Peer& p) {
    Packet rrq = Peer::next(p.listenSock());
    int tid = p.open();
    Peer::data(tid, rrq.from, 1, 512);
    Peer::next(tid);
    // Gives the caller time to read block 1 and close. The client notices a closed reader when it
    // next delivers a block, so block 2 must come after the close to bring out the cancellation.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Peer::data(tid, rrq.from, 2, 512);
    // Passes over other packets, such as a repeated ACK, until the ERROR comes or 3 seconds go by
    // in silence.
    for (Packet x = Peer::next(tid); !x.bytes.empty(); x = Peer::next(tid))
      if (x.op() == 5) {
        cancelled = true;
        break;
      }
  });
  int data = -1, err = -1;
  ASSERT_EQ(tftpXfer("127.0.0.1", peer.port(), "x", "get", "binary", &data, &err), OK);
  uint8_t buf[513];
  EXPECT_EQ(read(data, buf, sizeof buf), 512);
  close(data);
  close(err);
  peer.join();
  EXPECT_TRUE(cancelled.load());
}

TEST_F(ScriptedPeer, AServerErrorEndsTheTransferWithItsText) {
  Peer peer;
  peer.script([&](Peer& p) {
    Packet rrq = Peer::next(p.listenSock());
    int tid = p.open();
    // Opcode 5, error code 2, then the text with its closing NUL. The client cuts the text at the
    // NUL and drops the code when there is text, so the caller gets the bare words.
    const uint8_t e[] = {0, 5, 0, 2, 'A', 'c', 'c', 'e', 's', 's', ' ', 'v', 'i', 'o', 'l', 'a', 't', 'i', 'o', 'n', 0};
    sendto(tid, e, sizeof e, 0, reinterpret_cast<const sockaddr*>(&rrq.from), sizeof rrq.from);
  });
  Result r = fetch("127.0.0.1", peer.port(), "x");
  peer.join();
  EXPECT_EQ(r.error, "Access violation");
}

}  // namespace
