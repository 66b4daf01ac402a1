/*
 * Runs the simulator's UDP side: it binds a signal socket and, if configured, a media socket for
 * each slot, and answers phones from one receive thread. Each datagram is decoded, recorded and
 * matched to a phone record, then logged; phone starts and link tests also get a reply, sent from
 * the slot's signal socket. The line history, the phone records and the settings used for replies
 * are read and changed under mu_, which is released before logging or sending. start() must
 * succeed before anything is received, and stop() joins the thread before it closes the sockets.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kp_decode.h"

namespace callserver {

namespace {

// Upper bound on the lines kept for searching; when it is passed, on_datagram drops the older half
// in one go, so the costly erase at the front happens rarely.
constexpr size_t RX_HISTORY = 100000;

// Takes address and port in host order, as the rest of the program keeps them, and converts both
// to network order.
sockaddr_in sock_addr(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

// A bound UDP socket, or -1 with the reason.
int bind_udp(uint32_t addr, uint16_t port, uint16_t& bound, std::string& err) {
  // Non-blocking is required by rx_loop, which reads each socket until recvfrom fails; on a
  // blocking socket it would hang there and never notice stop().
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  sockaddr_in sa = sock_addr(addr, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // The message is built before close(), which may overwrite errno.
    err = "cannot bind " + ipv4_text(addr) + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  // With port 0 the kernel picks a free port, so the real number has to be read back for the log
  // and for signal_port().
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  bound = ntohs(sa.sin_port);
  return fd;
}

std::string upper(std::string_view t) {
  std::string s(t);
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char above 0x7F can give.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Turns the text into -1 for accept, a result code from 0 to 255, or REFUSE_HBS_DUP_MARK, which
// lies above the byte range and so cannot collide with a code. Words are tried first, without
// regard to case, then numbers. On false the result is left untouched.
bool parse_refusal(Variant v, std::string_view text, int& result) {
  std::string u = upper(text);
  if (u == "OFF" || u == "NONE" || u == "ACCEPT") {
    result = -1;
    return true;
  }
  if (v == Variant::HBS && u == "DUP_SYSTEM_DATA") {
    result = REFUSE_HBS_DUP_MARK;
    return true;
  }
  for (const auto& r : REFUSALS) {
    // The same name may stand for different codes in the two variants, so both fields have to
    // match.
    if (r.variant == v && u == r.name) {
      result = r.code;
      return true;
    }
  }
  char* end = nullptr;
  std::string s(text);
  // Base 0 accepts decimal, hex and octal: "16" and "0x10" both give 16, "010" gives 8. The test
  // on end turns down trailing text such as "16x".
  long n = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end != '\0' || n < 0 || n > 255) return false;
  result = static_cast<int>(n);
  return true;
}

Server::Server(Config cfg, Sink sink) : cfg_(std::move(cfg)), sink_(std::move(sink)) {}

Server::~Server() { stop(); }

// Checks the whole configuration before opening a socket and works on a local slot list, so a
// failed start leaves slots_ as it was and no socket open. Calling it while running does nothing
// and returns true.
bool Server::start(std::string& err) {
  if (running_) return true;
  std::vector<std::string> names = cfg_.slots.empty() ? std::vector<std::string>{"127.0.0.1"} : cfg_.slots;
  if (names.size() > MAX_SLOTS) {
    err = "at most 4 server slots";
    return false;
  }
  std::vector<Slot> slots;
  for (const auto& n : names) {
    Slot s;
    if (!parse_ipv4(n, s.addr)) {
      err = "not an IPv4 address: " + n;
      return false;
    }
    if (!allowed_address(s.addr)) {
      err = "refusing to serve " + n + ": only loopback addresses (127.0.0.0/8) are allowed";
      return false;
    }
    // Compares the parsed addresses, not their spelling.
    for (const auto& o : slots)
      if (o.addr == s.addr) {
        err = "slot address given twice: " + n;
        return false;
      }
    slots.push_back(s);
  }
  if (cfg_.alt != "self" && cfg_.alt != "none") {
    uint32_t a = 0;
    if (!parse_ipv4(cfg_.alt, a) || !allowed_address(a)) {
      err = "HBS alternate server must be self, none or a 127.0.0.0/8 address: " + cfg_.alt;
      return false;
    }
  }
  if (cfg_.upgrade && !allowed_address(*cfg_.upgrade)) {
    err = "upgrade server must be a 127.0.0.0/8 address";
    return false;
  }
  auto close_all = [&] {
    for (auto& s : slots) {
      if (s.signal_fd >= 0) close(s.signal_fd);
      if (s.media_fd >= 0) close(s.media_fd);
    }
  };
  for (auto& s : slots) {
    // A signal socket is mandatory: one failure closes those already opened for earlier slots and
    // ends the start. A media socket that cannot be bound is only logged further down.
    s.signal_fd = bind_udp(s.addr, cfg_.port, s.signal_port, err);
    if (s.signal_fd < 0) {
      close_all();
      return false;
    }
  }
  slots_ = std::move(slots);
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    log("-- slot " + std::to_string(i + 1) + " " + variant_name(cfg_.variant) + " server on " +
        endpoint(s.addr, s.signal_port));
    if (!cfg_.media_port) continue;
    std::string why;
    s.media_fd = bind_udp(s.addr, *cfg_.media_port, s.media_port, why);
    if (s.media_fd < 0)
      // Not fatal: a phone on this host may hold the media port; the KP phone then gets every
      // other link test unanswered, which its fail count tolerates.
      log("-- " + why + "; link tests sent to the media port go unanswered");
    else
      log("-- slot " + std::to_string(i + 1) + " link tests also on " + endpoint(s.addr, s.media_port));
  }
  // Clears what an earlier stop() left behind. running_ must be true before the thread is created,
  // since rx_loop would otherwise return at once.
  interrupted_ = false;
  running_ = true;
  rx_ = std::thread([this] { rx_loop(); });
  return true;
}

void Server::stop() {
  // The exchange lets just one caller do the shutdown; a second call, such as the destructor's
  // after main has called stop(), returns here.
  if (!running_.exchange(false)) return;
  interrupted_ = true;
  rx_cv_.notify_all();
  // Joined before the sockets are closed, because the thread still polls them and a closed
  // descriptor number could be reused for something else.
  if (rx_.joinable()) rx_.join();
  for (auto& s : slots_) {
    if (s.signal_fd >= 0) close(s.signal_fd);
    if (s.media_fd >= 0) close(s.media_fd);
    s.signal_fd = s.media_fd = -1;
  }
}

uint16_t Server::signal_port(size_t slot) const { return slot < slots_.size() ? slots_[slot].signal_port : 0; }
uint16_t Server::media_port(size_t slot) const {
  // 0 stands for no such slot and also for a slot whose media socket is not open.
  return slot < slots_.size() && slots_[slot].media_fd >= 0 ? slots_[slot].media_port : 0;
}

std::vector<std::string> Server::received_lines() const {
  // Returns a copy made under the lock, since the receive thread may append or erase at any
  // moment.
  std::lock_guard lk(mu_);
  return rx_lines_;
}

std::vector<PhoneRecord> Server::phones() const {
  std::lock_guard lk(mu_);
  return phones_;
}

std::string Server::endpoint(uint32_t addr, uint16_t port) const { return ipv4_text(addr) + ":" + std::to_string(port); }

void Server::log(const std::string& line) {
  if (!sink_) return;
  // The steady clock keeps the time stamps rising even when the system time is changed.
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  char ts[24];
  std::snprintf(ts, sizeof ts, "%9.3f ", t);
  // The sink runs under this lock, so lines from different threads do not mix. It is separate from
  // mu_, so slow output does not hold up access to the records.
  std::lock_guard lk(out_mu_);
  sink_(ts + line);
}

void Server::rx_loop() {
  std::vector<pollfd> fds;
  // Runs parallel to fds: entry k tells which slot and which kind of socket fds[k] belongs to, so
  // both lists must grow together.
  std::vector<std::pair<size_t, bool>> who;  // slot, media socket
  for (size_t i = 0; i < slots_.size(); ++i) {
    fds.push_back({slots_[i].signal_fd, POLLIN, 0});
    who.emplace_back(i, false);
    if (slots_[i].media_fd >= 0) {
      fds.push_back({slots_[i].media_fd, POLLIN, 0});
      who.emplace_back(i, true);
    }
  }
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::vector<uint8_t> buf(65536);
  while (running_) {
    // Bounded wait, so that stop() is seen within one period.
    int n = poll(fds.data(), fds.size(), 50);
    // Covers the timeout and a poll interrupted by a signal; either way running_ is tested again.
    if (n <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t got = recvfrom(fds[k].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        // Normally means that the socket is drained. An empty datagram gives 0, not a negative
        // value, and is passed on like the others.
        if (got < 0) break;
        on_datagram(who[k].first, who[k].second, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                    std::span<const uint8_t>(buf.data(), static_cast<size_t>(got)));
      }
    }
  }
}

void Server::on_datagram(size_t slot, bool media, uint32_t from, uint16_t from_port, std::span<const uint8_t> d) {
  Decoded dec = decode_datagram(d);
  const Slot& s = slots_[slot];
  std::string line = "rx " + endpoint(s.addr, media ? s.media_port : s.signal_port) + " < " +
                     endpoint(from, from_port) + " " + dec.line;
  // An index, not a pointer, because phones_ may move its records when it grows. It remains empty
  // when no record matches.
  std::optional<size_t> idx;
  bool silent;
  {
    std::lock_guard lk(mu_);
    rx_lines_.push_back(line);
    if (rx_lines_.size() > RX_HISTORY) {
      // A server left running for days keeps only the recent half; expect searches from its
      // last match, which is rarely that far back.
      size_t drop = RX_HISTORY / 2;
      rx_lines_.erase(rx_lines_.begin(), rx_lines_.begin() + static_cast<std::ptrdiff_t>(drop));
      // Keeps the search position on the same line after the erase: with 50000 lines dropped,
      // 70000 becomes 20000, and 30000, whose line is gone, becomes 0.
      expect_pos_ = expect_pos_ > drop ? expect_pos_ - drop : 0;
    }
    if (!dec.malformed) {
      auto find = [&](auto pred) -> std::optional<size_t> {
        for (size_t i = 0; i < phones_.size(); ++i)
          if (pred(phones_[i])) return i;
        return std::nullopt;
      };
      if (dec.wide && dec.phone_start) {
        const PhoneStart& ps = *dec.phone_start;
        // A starting phone is recognised by its MAC, so one that restarts gets its old record and
        // lpm back.
        idx = find([&](const PhoneRecord& p) { return p.has_mac && p.mac == ps.mac; });
        if (!idx) {
          PhoneRecord p;
          p.mac = ps.mac;
          p.has_mac = true;
          // Numbers are handed out in order of first contact: with a base of 1000 the third new
          // phone gets 1002.
          p.lpm = static_cast<uint16_t>(cfg_.lpm_base + phones_.size());
          phones_.push_back(p);
          idx = phones_.size() - 1;
        }
        PhoneRecord& p = phones_[*idx];
        // Refreshed on each start, as the phone may come back from another port or turn to another
        // slot.
        p.addr = from;
        p.port = from_port;
        p.slot = slot;
        p.two_byte = ps.two_byte_display();
        p.phone_id = ps.phone_id;
      } else if (dec.lpm != LPM_UNASSIGNED) {
        // Skipped for LPM_UNASSIGNED, which does not single out one phone.
        idx = find([&](const PhoneRecord& p) { return p.lpm == dec.lpm; });
      }
      if (!idx && dec.link_test && dec.link_test->form == Variant::KP)
        idx = find([&](const PhoneRecord& p) { return p.has_mac && p.mac == dec.link_test->mac; });
      // Last resort, and only for the signal socket: a datagram on the media socket need not come
      // from the port kept in the record.
      if (!idx && !media)
        idx = find([&](const PhoneRecord& p) { return p.addr == from && p.port == from_port; });
      if (idx) last_phone_ = idx;
    }
    silent = cfg_.silent;
  }
  // Notified after mu_ is released, so a woken thread can take the lock without waiting for this
  // one.
  rx_cv_.notify_all();
  log(line);
  // Silent mode suppresses only the replies; the datagram has been recorded, matched and logged by
  // now.
  if (dec.malformed || silent || !dec.wide) return;

  if (dec.id == WIDE_PHONE_START && dec.phone_start) {
    // idx is always set here: a well-formed wide datagram with phone_start either found its record
    // above or created one.
    answer_phone_start(slot, *idx, dec.phone_start->form);
  } else if (dec.id == WIDE_LINK_TEST && dec.link_test) {
    uint32_t addr = from;
    uint16_t port = from_port;
    uint16_t lpm = dec.lpm;
    if (idx) {
      std::lock_guard lk(mu_);
      // A known phone is answered at the address and port of its last start, not at the source of
      // this datagram, which may be a short-lived media socket.
      addr = phones_[*idx].addr;
      port = phones_[*idx].port;
      lpm = phones_[*idx].lpm;
    } else if (media || dec.link_test->from_media) {
      // The phone listens on its signal socket only; the media socket was opened for one send.
      port = cfg_.phone_port;
    }
    answer_link_test(slot, addr, port, lpm);
  }
}

// Copies the record and the settings under the lock, then builds and sends the reply without it.
// phone must be a valid index into phones_.
void Server::answer_phone_start(size_t slot, size_t phone, Variant form) {
  RegReply r;
  PhoneRecord p;
  Variant v;
  int refuse;
  {
    std::lock_guard lk(mu_);
    p = phones_[phone];
    v = cfg_.variant;
    refuse = cfg_.refuse;
    r.lpm = p.lpm;
    r.upgrade = cfg_.upgrade.has_value();
    r.upgrade_server = cfg_.upgrade.value_or(0);
    r.srtp = cfg_.srtp;
    // The duplicate mark has no result byte of its own; it travels as a keepalive of 0xFFFF in an
    // otherwise accepted reply, in place of the configured ttl.
    r.keepalive = refuse == REFUSE_HBS_DUP_MARK ? HBS_DUP_MARK_TTL : cfg_.ttl;
    r.link_echo = cfg_.link_echo;
    r.place_mode = cfg_.place_mode;
    if (cfg_.alt == "self")
      r.alt_server = ipv4_text(slots_[slot].addr);
    else if (cfg_.alt != "none")
      r.alt_server = cfg_.alt;
  }
  // Accept is -1, so results from 0 up refuse, apart from the duplicate mark, which is positive
  // but not a refusal.
  bool refused = refuse >= 0 && refuse != REFUSE_HBS_DUP_MARK;
  bool accepted = !r.upgrade && !refused;
  Frame f;
  if (v == Variant::KP) {
    // KP has one result byte: "upgrade first" is result 1.
    r.result = r.upgrade ? 1 : refused ? static_cast<uint8_t>(refuse) : 0;
    f = reg_reply_kp(r);
  } else {
    // Unlike KP, the upgrade does not replace the result here. With refusal 5 and an upgrade
    // server both set, KP sends result 1 and HBS sends 5.
    r.result = refused ? static_cast<uint8_t>(refuse) : 0;
    f = reg_reply_hbs(r);
  }
  // State and note first, so that whoever sees the reply also sees them.
  if (form == v) {
    std::lock_guard lk(mu_);
    // Also clears the flag of a phone that was registered before and is now refused, sent to
    // upgrade or given the duplicate mark.
    phones_[phone].registered = accepted && refuse != REFUSE_HBS_DUP_MARK;
  }
  std::string who = endpoint(p.addr, p.port) + " phone_id=" + quoted(p.phone_id) + " lpm_port=" + std::to_string(p.lpm);
  if (form != v) {
    // A phone searching for the variant sends the HBS form first; the KP reply tells it to
    // repeat in the KP form.
    log("-- " + who + ": " + variant_name(form) + " form answered by a " + variant_name(v) + " server");
  } else if (r.upgrade) {
    log("-- " + who + ": told to upgrade first from " + ipv4_text(r.upgrade_server));
  } else if (refuse == REFUSE_HBS_DUP_MARK) {
    log("-- " + who + ": accepted with the duplicate mark");
  } else if (accepted) {
    log("-- " + who + ": registered");
  } else {
    log("-- " + who + ": refused with result " + std::to_string(refuse));
  }
  send_datagram(slot, p.addr, p.port, frame_bytes(f, p.lpm));
}

void Server::answer_link_test(size_t slot, uint32_t addr, uint16_t port, uint16_t lpm) {
  uint8_t status, limit;
  uint16_t ttl;
  {
    // Read afresh for each test, so the reply carries the settings as they are at that moment.
    std::lock_guard lk(mu_);
    status = cfg_.link_status;
    ttl = cfg_.ttl;
    limit = cfg_.limit;
  }
  send_datagram(slot, addr, port, frame_bytes(link_test_reply(status, ttl, limit), lpm));
}

bool Server::send_datagram(size_t slot, uint32_t addr, uint16_t port, const std::vector<uint8_t>& d) {
  const Slot& s = slots_[slot];
  // Checked for each datagram, because the destination usually comes from a received packet and
  // not from the checked configuration.
  if (!allowed_address(addr)) {
    log("-- refused to send to " + ipv4_text(addr) + ": only loopback addresses (127.0.0.0/8)");
    return false;
  }
  sockaddr_in sa = sock_addr(addr, port);
  // Uses the signal socket even for a link test that came in on the media port, so the phone sees
  // the signal port as the source.
  ssize_t n = sendto(s.signal_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  std::string line = "tx " + endpoint(s.addr, s.signal_port) + " > " + endpoint(addr, port) + " " +
                     describe_server_datagram(d);
  if (n != static_cast<ssize_t>(d.size())) line += std::string(" send failed: ") + std::strerror(errno);
  log(line);
  return n == static_cast<ssize_t>(d.size());
}

}  // namespace callserver
