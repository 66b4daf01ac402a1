// Keyphone wire format as the call server sees it: header layout, classes, ids, marker bytes,
// the name tables, and bounded big-endian byte access. Written for the simulator on its own, so
// that a mistake in the phone's tables shows up as a disagreement instead of hiding.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace callserver {

enum class Variant : uint8_t { KP = 0, HBS = 1 };
const char* variant_name(Variant v);

// Header (12 bytes, both directions). Offsets of its fields.
constexpr size_t HDR_LEN = 12;
constexpr size_t HDR_LPM = 2;
constexpr size_t HDR_TOTAL = 4;
constexpr size_t HDR_TAG1 = 6;  // phone to server: 6 (KP), 7 or 2 (HBS)
constexpr size_t HDR_TAG2 = 7;  // phone to server: 0x10 (KP), 0x8B (HBS)
constexpr size_t HDR_MARK1 = 8;
constexpr size_t HDR_MARK2 = 9;
constexpr size_t HDR_CLASS = 10;
constexpr size_t HDR_ID = 11;

constexpr uint8_t KP_SYNC0 = 0x7E;
constexpr uint8_t KP_SYNC1 = 0x80;
// The phone drops anything of 512 bytes or more, so nothing we send may reach that.
constexpr size_t PHONE_RX_LIMIT = 511;
constexpr uint16_t LPM_UNASSIGNED = 0xFFFF;

constexpr uint8_t PHONE_TAG1_KP = 6;
constexpr uint8_t PHONE_TAG2_KP = 0x10;
constexpr uint8_t PHONE_TAG1_HBS_WIDE = 7;
constexpr uint8_t PHONE_TAG1_HBS_OTHER = 2;
constexpr uint8_t PHONE_TAG2_HBS = 0x8B;

// Classes (header byte 10).
constexpr uint8_t CLASS_NORMAL = 0x10;
constexpr uint8_t CLASS_LARGE = 0x11;
constexpr uint8_t CLASS_EMERGENCY = 0x01;  // with marker 1 = MARK_TEXT
constexpr uint8_t CLASS_SPOT = 0xFF;       // with marker 1 = MARK_TEXT
constexpr uint8_t CLASS_WIDE = 0x29;
constexpr uint8_t CLASS_WIDE_HBS = 0x27;
// Class for marker-only orders: the phone dispatches nothing on it, so only the markers act.
constexpr uint8_t CLASS_NONE = 0x00;

// Marker bytes (header bytes 8 and 9). Ordinary commands carry the same pair the phone sends,
// which none of the marker tests matches.
constexpr uint8_t MARK1_PLAIN = 0x10;
constexpr uint8_t MARK2_PLAIN = 0x11;
constexpr uint8_t MARK1_TEXT = 0x40;
constexpr uint8_t MARK1_HBS_ORDER = 0x0B;
constexpr uint8_t MARK2_RESTART = 0xA0;
constexpr uint8_t MARK2_DOWNLOAD = 0xA3;
constexpr uint8_t MARK1_LOAD_BALANCE = 0xA7;
constexpr uint8_t MARK1_SRTP = 0xA8;

// NORMAL ids (class 0x10).
enum NormalId : uint8_t {
  NORMAL_DGP_DATE = 15,
  NORMAL_DURATION = 16,
  NORMAL_LED = 17,
  NORMAL_DGP_MSG = 18,
  NORMAL_DGP_LCD = 19,
  NORMAL_DGP_TONE = 20,
  NORMAL_DGP_VOL = 21,
  NORMAL_DGP_BRNG = 22,
  NORMAL_DGP_BTON = 23,
  NORMAL_DGP_RING = 24,
  NORMAL_DGP_INST = 25,
  NORMAL_DGP_RINGLED = 34,
  NORMAL_PAGE_ALL = 37,
  NORMAL_DISP_INFO = 62,
  NORMAL_DSP_VALUE = 71,  // no name in the table
};

// LARGE ids (class 0x11) that the simulator builds or recognises.
enum LargeId : uint8_t {
  LARGE_INITIAL_IND = 0,
  LARGE_VERS_CHECK = 1,
  LARGE_LED_DATA = 30,
  LARGE_SPOT_NEWS = 31,
  LARGE_SVR_RECONN = 48,  // no name in the table
  LARGE_SYS_RESET = 49,
  LARGE_AUDIO_CTRL = 51,
  LARGE_LINK_TEST = 54,
  LARGE_RR_REQ = 114,      // no name in the table
  LARGE_GKIP_CHANGE = 130,  // no name in the table
  LARGE_PHONE_RESET = 160,  // no name in the table
};

// WIDE ids (phone to server).
enum WideId : uint8_t {
  WIDE_EVENT_DATA = 0,
  WIDE_PHONE_START = 1,
  WIDE_INITIAL_REQ = 2,
  WIDE_UPGRADE_LOCK = 3,
  WIDE_PROGRAM_BUSY = 4,
  WIDE_DIGIT_STR = 5,
  WIDE_DATA_REQ = 28,
  WIDE_INITIAL_END = 39,
  WIDE_LINK_TEST = 54,
  WIDE_HANDSET_MODE = 101,  // no name in the table
  WIDE_RR_ANSWER = 114,     // no name in the table
};

// Name tables, indexed by id; an id without a name has an empty text.
extern const std::array<const char*, 71> KP_NORMAL_EVENT_str;
extern const std::array<const char*, 160> KP_LARGE_EVENT_str;
extern const std::array<const char*, 101> KP_WIDE_EVENT_str;

// Name of an id for the log: the table's text, or "<prefix>#<id>" where the table has none.
std::string normal_name(unsigned id);
std::string large_name(unsigned id);
std::string wide_name(unsigned id);

// Registration refusal results and their display texts (text2 on the phone).
struct RefusalName {
  Variant variant;
  uint8_t code;
  const char* name;  // what the command line takes
  const char* text;  // what the phone shows on its second line
};
extern const std::array<RefusalName, 16> REFUSALS;
// The HBS "duplicate" mark: an accepted reply whose keepalive period is 0xFFFF.
constexpr int REFUSE_HBS_DUP_MARK = 0x1FFFF;
constexpr uint16_t HBS_DUP_MARK_TTL = 0xFFFF;

// DGP_MSG sub-codes 0-30 by name (our names for the phone's audio and display switches).
extern const std::array<const char*, 31> DGP_MSG_NAMES;

// Bounded byte access. Writers work on a zero-filled buffer of fixed size and refuse to go past
// its end (the buffer is never grown by a stray offset); readers return false instead of reading
// outside the datagram.
class ByteWriter {
 public:
  explicit ByteWriter(size_t size) : buf_(size, 0) {}
  bool u8(size_t off, uint8_t v);
  bool u16(size_t off, uint16_t v);  // big-endian
  bool u32(size_t off, uint32_t v);  // big-endian
  bool bytes(size_t off, std::span<const uint8_t> b);
  // Text zero-filled to the width; a text of exactly the width has no terminating zero.
  bool text(size_t off, size_t width, std::string_view t);
  bool ok() const { return ok_; }
  std::vector<uint8_t>& buf() { return buf_; }

 private:
  bool room(size_t off, size_t n);
  std::vector<uint8_t> buf_;
  bool ok_ = true;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> b) : b_(b) {}
  size_t size() const { return b_.size(); }
  bool has(size_t off, size_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  bool u8(size_t off, uint8_t& v) const;
  bool u16(size_t off, uint16_t& v) const;
  bool u32(size_t off, uint32_t& v) const;
  // Text of at most width bytes, ending at the first zero.
  bool text(size_t off, size_t width, std::string& out) const;
  std::span<const uint8_t> sub(size_t off, size_t n) const;  // empty when out of range
  std::span<const uint8_t> all() const { return b_; }

 private:
  std::span<const uint8_t> b_;
};

// Addresses: 32-bit values in host order, dotted text.
bool parse_ipv4(std::string_view text, uint32_t& addr);
std::string ipv4_text(uint32_t addr);
inline bool is_loopback(uint32_t addr) { return (addr >> 24) == 127; }
// Whether this process runs in a network namespace of its own (a bench's, see scripts/bench):
// not the kernel's first one, nor that of process 1.
bool in_own_namespace();
// Lets the simulator use any address (--any-address); false, and nothing changes, outside a
// namespace of its own.
bool allow_any_address();
// Where the simulator may serve and send: loopback, or any address once allowed.
bool allowed_address(uint32_t addr);

std::string hex_bytes(std::span<const uint8_t> b, size_t max = 64);
// Parses "7e 80 0x10 ffff", commas allowed; false on anything that is not pairs of hex digits.
bool parse_hex(std::string_view text, std::vector<uint8_t>& out);
// Printable form of a text field: escapes everything outside plain ASCII.
std::string quoted(std::string_view t);

}  // namespace callserver
