// The call-server simulator: one UDP signal socket per server slot (and a link-test socket on the
// media port), a receive thread that logs every datagram and answers registrations and link
// tests, and the command interpreter that sends server commands on request.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kp_encode.h"
#include "kp_wire.h"

namespace callserver {

class Args;

constexpr uint16_t SIGNAL_PORT = 6000;
constexpr uint16_t MEDIA_PORT = 9000;
constexpr size_t MAX_SLOTS = 4;

struct Config {
  Variant variant = Variant::KP;
  std::vector<std::string> slots;  // dotted loopback addresses, slot 1 first; empty: 127.0.0.1
  uint16_t port = SIGNAL_PORT;     // 0 takes any free port (tests)
  // A KP phone sends every other link test from its media socket to this port of the server.
  // nullopt: no such socket; 0: any free port (tests).
  std::optional<uint16_t> media_port = MEDIA_PORT;
  uint16_t phone_port = SIGNAL_PORT;  // where an unknown phone's media-socket link test is answered
  int refuse = -1;                    // -1 accept; a result code; REFUSE_HBS_DUP_MARK
  std::optional<uint32_t> upgrade;    // answer "upgrade first", naming this upgrade server
  uint16_t ttl = 5;                   // keepalive period given in link-test (and HBS registration) replies
  uint8_t limit = 4;                  // KP keepalive fail limit in link-test replies
  uint8_t link_status = 1;            // link-test reply status; 1 answered
  bool silent = false;
  std::string alt = "self";  // HBS alternate server: "self" (the slot's address), "none" or an address
  uint16_t lpm_base = 1001;  // first lpm_port handed out
  uint8_t link_echo = 0x5A;
  uint8_t place_mode = 0;
  bool srtp = false;
  double expect_timeout = 10.0;
};

// Parses a refusal result for the variant: a name of the result table, "DUP_SYSTEM_DATA" (HBS),
// "off" (-1) or a number 0-255. False when unknown.
bool parse_refusal(Variant v, std::string_view text, int& result);

struct PhoneRecord {
  std::array<uint8_t, 6> mac{};
  bool has_mac = false;
  uint16_t lpm = LPM_UNASSIGNED;
  uint32_t addr = 0;  // signal socket of the phone
  uint16_t port = 0;
  size_t slot = 0;
  bool two_byte = false;
  bool registered = false;
  std::string phone_id;
};

enum class ExecStatus { OK, ERROR, EXPECT_FAILED, QUIT };
struct ExecResult {
  ExecStatus status = ExecStatus::OK;
  std::string message;
};

class Server {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit Server(Config cfg, Sink sink = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the sockets and starts the receive thread; false with the reason in err.
  bool start(std::string& err);
  void stop();
  // Ends waits, expects and a running script early (signal handling).
  void interrupt() { interrupted_ = true; }

  size_t slot_count() const { return slots_.size(); }
  uint16_t signal_port(size_t slot) const;
  uint16_t media_port(size_t slot) const;  // 0 when none

  // One command line; see help_text().
  ExecResult execute(std::string_view line);
  // Runs a script: 0 when it ran through, 1 when an expect failed or it was interrupted, 2 on an
  // error.
  int run_script(std::istream& in, const std::string& name);

  std::vector<std::string> received_lines() const;
  std::vector<PhoneRecord> phones() const;

 private:
  struct Slot {
    uint32_t addr = 0;
    int signal_fd = -1;
    int media_fd = -1;
    uint16_t signal_port = 0;
    uint16_t media_port = 0;
  };
  struct Target {
    uint32_t addr = 0;
    uint16_t port = 0;
    size_t slot = 0;
    uint16_t lpm = LPM_UNASSIGNED;
    bool two_byte = false;
  };

  void rx_loop();
  void on_datagram(size_t slot, bool media, uint32_t from, uint16_t from_port, std::span<const uint8_t> d);
  void answer_phone_start(size_t slot, size_t phone, Variant form);
  void answer_link_test(size_t slot, uint32_t addr, uint16_t port, uint16_t lpm);
  bool send_datagram(size_t slot, uint32_t addr, uint16_t port, const std::vector<uint8_t>& d);
  void log(const std::string& line);
  std::string endpoint(uint32_t addr, uint16_t port) const;

  // Command interpreter (commands.cpp).
  ExecResult send_frame(const Frame& f);
  ExecResult send_frames(const std::vector<Frame>& fs);
  std::optional<Target> target(std::string& why);
  ExecResult expect(std::string_view text, double timeout);
  ExecResult wait(double seconds);
  // The control commands, one handler per command word (the word is passed on).
  using Control = ExecResult (Server::*)(Args& a, const std::string& name);
  struct ControlRow {
    const char* name;
    Control run;
  };
  static const ControlRow kControls[];
  ExecResult cmd_quit(Args& a, const std::string& name);
  ExecResult cmd_help(Args& a, const std::string& name);
  ExecResult cmd_echo(Args& a, const std::string& name);
  ExecResult cmd_wait(Args& a, const std::string& name);
  ExecResult cmd_timeout(Args& a, const std::string& name);
  ExecResult cmd_expect(Args& a, const std::string& name);
  ExecResult cmd_silent(Args& a, const std::string& name);
  ExecResult cmd_refuse(Args& a, const std::string& name);
  ExecResult cmd_upgrade(Args& a, const std::string& name);
  ExecResult cmd_link_value(Args& a, const std::string& name);
  ExecResult cmd_to(Args& a, const std::string& name);
  ExecResult cmd_from(Args& a, const std::string& name);
  ExecResult cmd_display(Args& a, const std::string& name);
  ExecResult cmd_phones(Args& a, const std::string& name);

  Config cfg_;
  Sink sink_;
  std::vector<Slot> slots_;
  std::thread rx_;
  std::atomic<bool> running_{false};
  std::atomic<bool> interrupted_{false};
  const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();

  mutable std::mutex mu_;  // everything below
  std::condition_variable rx_cv_;
  std::vector<std::string> rx_lines_;
  size_t expect_pos_ = 0;
  std::vector<PhoneRecord> phones_;
  std::optional<size_t> last_phone_;
  std::optional<std::pair<uint32_t, uint16_t>> to_;  // explicit target
  std::optional<size_t> from_;                       // explicit sending slot
  std::optional<bool> two_byte_;                     // display type override
  std::mutex out_mu_;
};

const char* help_text();

}  // namespace callserver
