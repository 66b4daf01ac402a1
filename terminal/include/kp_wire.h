// The keyphone wire format: the 12-byte `KpHeader`, classes, ids and marker bytes, the WIDE
// message table, the name tables of the trace, and the packing of the software version.
// Multi-byte fields are big-endian on the wire; they are read and written byte by byte here,
// never by laying a struct over the datagram.
#pragma once
#include <array>
#include <cstddef>

#include "byte_order.h"
#include "vxWorks.h"

// ---- Header -----------------------------------------------------------------------------------

constexpr size_t KP_HEADER_SIZE = 12;
constexpr size_t KP_WIDE_PAYLOAD_MAX = 1216;                                // WIDE_CONF_GROUP
constexpr size_t KP_TX_BUFFER_SIZE = KP_HEADER_SIZE + KP_WIDE_PAYLOAD_MAX;  // 1228
constexpr size_t KP_RX_BUFFER_SIZE = 512;  // a datagram of this size or more is dropped
static_assert(KP_TX_BUFFER_SIZE == 1228);

// Offsets of the header fields.
constexpr size_t KP_HDR_SYNC0 = 0;
constexpr size_t KP_HDR_SYNC1 = 1;
constexpr size_t KP_HDR_LPM = 2;     // 16-bit
constexpr size_t KP_HDR_LENGTH = 4;  // 16-bit, payload + 12
constexpr size_t KP_HDR_TAG1 = 6;
constexpr size_t KP_HDR_TAG2 = 7;
constexpr size_t KP_HDR_MARK1 = 8;
constexpr size_t KP_HDR_MARK2 = 9;
constexpr size_t KP_HDR_CLASS = 10;
constexpr size_t KP_HDR_ID = 11;

constexpr UINT8 KP_SYNC0 = 0x7E;
constexpr UINT8 KP_SYNC1 = 0x80;
constexpr UINT16 KP_LPM_UNASSIGNED = 0xFFFF;

// Variant bytes (offsets 6 and 7) and marker bytes (8 and 9) of what the phone sends.
constexpr UINT8 KP_TAG1_KP = 6;
constexpr UINT8 KP_TAG2_KP = 0x10;
constexpr UINT8 KP_TAG1_HBS_WIDE = 7;  // class 0x29
constexpr UINT8 KP_TAG1_HBS = 2;       // any other class
constexpr UINT8 KP_TAG2_HBS = 0x8B;
constexpr UINT8 KP_PHONE_MARK1 = 0x10;
constexpr UINT8 KP_PHONE_MARK2 = 0x11;

// Classes.
constexpr UINT8 KP_CLASS_NORMAL = 0x10;
constexpr UINT8 KP_CLASS_LARGE = 0x11;
constexpr UINT8 KP_CLASS_EMERGENCY = 0x01;
constexpr UINT8 KP_CLASS_SPOT = 0xFF;
constexpr UINT8 KP_CLASS_WIDE = 0x29;
constexpr UINT8 KP_CLASS_WIDE_HBS = 0x27;

// Marker bytes of the server's messages.
constexpr UINT8 KP_MARK1_TEXT = 0x40;
constexpr UINT8 KP_MARK1_HBS_ORDER = 0x0B;
constexpr UINT8 KP_MARK2_RESTART = 0xA0;
constexpr UINT8 KP_MARK2_DOWNLOAD = 0xA3;
constexpr UINT8 KP_MARK1_LOAD_BALANCE = 0xA7;
constexpr UINT8 KP_MARK1_SRTP = 0xA8;

// LARGE ids that reach the registration machine.
enum : UINT8 {
  LARGE_INITIAL_IND = 0,
  LARGE_VERS_CHECK = 1,
  LARGE_SVR_RECONN = 48,
  LARGE_SYS_RESET = 49,
  LARGE_LINK_TEST = 54,
  LARGE_RR_MSG = 114,
  LARGE_GKIP_CHANGE = 130,
  LARGE_ID_MAX = 160,
};

// WIDE ids.
enum : UINT8 {
  WIDE_EVENT_DATA = 0,
  WIDE_PHONE_START = 1,
  WIDE_INITIAL_REQ = 2,
  WIDE_UPGRADE_LOCK = 3,
  WIDE_PROGRAM_BUSY = 4,
  WIDE_DIGIT_STR = 5,
  WIDE_PHONE_DB0 = 6,
  WIDE_PROGRAM_MSG = 10,
  WIDE_VDIAL_NUMBER = 11,
  WIDE_SOFT_KEY = 13,
  WIDE_PROG_KEY = 14,
  WIDE_CONF_GROUP = 15,
  WIDE_CONF_DIAL = 17,
  WIDE_CONF_SET = 18,
  WIDE_CONF_DELETE = 19,
  WIDE_CONF_ADD = 20,
  WIDE_CONF_TRANS = 21,
  WIDE_TEXT_MSG = 22,
  WIDE_TEXT_SEND = 23,
  WIDE_SMS_SEND = 24,
  WIDE_SMS_OPEN = 25,
  WIDE_SMS_CLEAR = 26,
  WIDE_SMS_TEXT = 27,
  WIDE_DATA_REQ = 28,
  WIDE_SPOT_CHOICE = 33,
  WIDE_EXEC_STATE = 34,
  WIDE_EXEC_DATA = 35,
  WIDE_INITIAL_END = 39,
  WIDE_LINK_TEST = 54,
  WIDE_HANDSET_MODE = 101,
  WIDE_RR_MSG = 114,
};

// Event codes of WIDE_EVENT_DATA.
enum : UINT8 {
  KP_WIDE_EV_KEY = 0,
  KP_WIDE_EV_HOOK_OFF = 1,
  KP_WIDE_EV_HOOK_ON = 2,
  KP_WIDE_EV_DIGIT = 4,
  KP_WIDE_EV_LONG_PRESS = 41,
  KP_WIDE_EV_REPEAT = 42,
};

// Payload sizes of the messages the phone fills.
constexpr size_t KP_START_PAYLOAD_KP = 60;
constexpr size_t KP_START_PAYLOAD_HBS = 80;
constexpr size_t KP_LINK_TEST_KP = 8;
constexpr size_t KP_LINK_TEST_HBS = 14;


// ---- Received bytes ---------------------------------------------------------------------------

// A received datagram, or a part of it, with its length. Every reader of a server datagram goes
// through it: a byte past the end reads as 0, as it would in the receive buffer that the protocol
// zero-fills, so a short datagram is taken as if its missing bytes were zeros and nothing is read
// past its end, whatever the buffer holds there.
struct KpView {
  const UINT8* p = nullptr;
  size_t len = 0;

  bool has(size_t n) const { return len >= n; }
  UINT8 u8(size_t i) const { return i < len ? p[i] : 0; }
  UINT16 u16(size_t i) const { return static_cast<UINT16>(u8(i) << 8 | u8(i + 1)); }
  UINT32 u32(size_t i) const { return static_cast<UINT32>(u16(i)) << 16 | u16(i + 2); }
  // The bytes from `offset` on; empty past the end.
  KpView from(size_t offset) const { return offset < len ? KpView{p + offset, len - offset} : KpView{p + len, 0}; }
  // n bytes from `offset` into out, zeros past the end.
  void copy(size_t offset, void* out, size_t n) const;
};

// The four bytes at `offset` as a dotted IPv4 text, one byte per part.
void kp_dotted(const KpView& v, size_t offset, char* out, size_t size);

// The header of a received datagram.
struct KpHeader {
  KpView d;  // the whole datagram
  UINT16 lpm_port() const { return d.u16(KP_HDR_LPM); }
  UINT16 length() const { return d.u16(KP_HDR_LENGTH); }
  UINT8 mark1() const { return d.u8(KP_HDR_MARK1); }
  UINT8 mark2() const { return d.u8(KP_HDR_MARK2); }
  UINT8 msg_class() const { return d.u8(KP_HDR_CLASS); }
  UINT8 msg_id() const { return d.u8(KP_HDR_ID); }
  KpView payload() const { return d.from(KP_HEADER_SIZE); }
};

// Writes the header of a phone-to-server datagram for the given variant (0 KP, 1 HBS).
void kp_write_header(UINT8* buffer, int protocol, UINT16 lpm_port, size_t payload_length, UINT8 msg_class, UINT8 id);

// ---- WIDE message table -----------------------------------------------------------------------

enum KpRoute : UINT8 {
  KP_ROUTE_PRIMARY = 0,    // always the current server
  KP_ROUTE_ALTERNATE = 1,  // the HBS alternate server when valid, else the current server
  KP_ROUTE_LINK = 2,       // the link test's own alternation
};

struct KpWideRow {
  UINT8 id;
  UINT16 length_kp;
  UINT16 length_hbs;
  UINT8 class_kp;  // 0: the KP variant sends nothing
  UINT8 class_hbs;
  KpRoute route;
};

constexpr size_t KP_WIDE_ROWS = 31;
extern const std::array<KpWideRow, KP_WIDE_ROWS> kp_wide_table;
// The row of a WIDE id, or null.
const KpWideRow* kp_wide_row(UINT8 id);

// ---- Name tables (trace only; an id without a name has an empty text) -------------------------

extern const std::array<const char*, 71> KP_NORMAL_EVENT_str;
extern const std::array<const char*, 160> KP_LARGE_EVENT_str;
extern const std::array<const char*, 101> KP_WIDE_EVENT_str;
// The name of an id that the table covers, else "".
const char* kp_normal_name(unsigned id);
const char* kp_large_name(unsigned id);
const char* kp_wide_name(unsigned id);

// ---- Software version -------------------------------------------------------------------------

// Packs a digit text two characters a byte into out[0..out_size-1] (set to 0xFF first): high
// nibble the first character minus '0', low nibble the second (15 when above 13); '*', '#' and
// 'p' stand for ':', ';' and '='. Stops at the first pair that does not begin with '0' to '=', and
// never writes past out_size. Returns the bytes packed.
int str_2_nib(const char* text, int length, UINT8* out, int out_size);

// A strict dotted IPv4 text (four decimal parts 0-255) in network order; false otherwise.
bool kp_parse_dotted(const char* text, UINT32* address);
