// Keyphone wire format: header writer, WIDE message table, name tables, version packing.
#include "kp_wire.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// Spreads sparse id and name pairs over an array indexed by id. Each id must be below N, because
// t[id] is not checked; with N = 71 the highest usable id is 70. If an id is listed twice, the
// later row wins.
template <size_t N>
constexpr std::array<const char*, N> names(std::initializer_list<std::pair<unsigned, const char*>> rows) {
  std::array<const char*, N> t{};
  // Ids without a row keep this empty string, so the name can go straight to a %s format; a null
  // pointer there would be undefined behaviour.
  for (auto& e : t) e = "";
  for (const auto& [id, name] : rows) t[id] = name;
  return t;
}

}  // namespace

// Ids run to 70 here. A NORMAL command above that, such as 71, can still be handled, but its name
// comes back empty.
const std::array<const char*, 71> KP_NORMAL_EVENT_str = names<71>({
    {15, "NORMAL_DGP_DATE"},  {16, "NORMAL_DURATION"}, {17, "NORMAL_LED"},       {18, "NORMAL_DGP_MSG"},
    {19, "NORMAL_DGP_LCD"},   {20, "NORMAL_DGP_TONE"}, {21, "NORMAL_DGP_VOL"},   {22, "NORMAL_DGP_BRNG"},
    {23, "NORMAL_DGP_BTON"},  {24, "NORMAL_DGP_RING"}, {25, "NORMAL_DGP_INST"},  {34, "NORMAL_DGP_RINGLED"},
    {37, "NORMAL_PAGE_ALL"},  {62, "NORMAL_DISP_INFO"},
});

// The numbering has gaps, for example 16 and 20, which read as empty names. Ids from 160 up lie
// outside the array and depend on the bound check in kp_large_name.
const std::array<const char*, 160> KP_LARGE_EVENT_str = names<160>({
    {0, "LARGE_INITIAL_IND"},   {1, "LARGE_VERS_CHECK"},     {2, "LARGE_CALL_RESP"},       {3, "LARGE_CALL_STATUS"},
    {4, "LARGE_IDLE_STATUS"},   {5, "LARGE_CALL_NUMBER"},    {6, "LARGE_CALL_NAME"},       {7, "LARGE_DIAL_NUMBER"},
    {8, "LARGE_DIAL_NAME"},     {9, "LARGE_PHONE_DB0"},      {10, "LARGE_PHONE_DB1"},      {11, "LARGE_PHONE_DB2"},
    {12, "LARGE_PHONE_DB3"},    {13, "LARGE_ONOFF_DISP"},    {14, "LARGE_PMSG_TXT"},       {15, "LARGE_VDIAL_NUMBER"},
    {17, "LARGE_SOFT_MENU"},    {18, "LARGE_SOFT_LIST"},     {19, "LARGE_PROG_KEY"},       {21, "LARGE_KEY_ENBLOC"},
    {22, "LARGE_CONF_START"},   {23, "LARGE_CONF_END"},      {24, "LARGE_CONF_GROUP"},     {26, "LARGE_CONF_STATUS"},
    {28, "LARGE_CONF_TRANS"},   {29, "LARGE_IDLE_SCREEN"},   {30, "LARGE_LED_DATA"},       {31, "LARGE_SPOT_NEWS"},
    {32, "LARGE_SPOT_CALL"},    {34, "LARGE_TEXT_MSG"},      {35, "LARGE_TEXT_RECV"},      {36, "LARGE_TEXT_START"},
    {37, "LARGE_SMS_RECV"},     {38, "LARGE_SMS_SEND"},      {39, "LARGE_SMS_OPEN"},       {40, "LARGE_SMS_CLEAR"},
    {41, "LARGE_SMS_TEXT"},     {42, "LARGE_SMS_ALLREQ"},    {49, "LARGE_SYS_RESET"},      {50, "LARGE_SMS_CANCEL"},
    {51, "LARGE_AUDIO_CTRL"},   {52, "LARGE_CALL_DICONNECT"}, {53, "LARGE_MISSED_CALL"},   {54, "LARGE_LINK_TEST"},
    {55, "LARGE_SPOT_CHOICE"},  {57, "LARGE_SPOT_INFO"},     {58, "LARGE_EXEC_STATE"},     {59, "LARGE_EXEC_FIXED"},
    {60, "LARGE_EXEC_DATA"},    {62, "LARGE_ERROR_RESP"},    {63, "LARGE_DISP_INFO"},      {64, "LARGE_SMS_SENDED"},
    {66, "LARGE_SMS_CANCELED"}, {67, "LARGE_BGM_STATE"},     {71, "LARGE_IDLE_DISP"},      {72, "LARGE_TEXT_READ"},
    {73, "LARGE_AOM_DISP"},     {80, "LARGE_VIDEO_CONN"},    {101, "LARGE_ICON_STATUS"},   {102, "LARGE_LCDKEY_MODE"},
    {103, "LARGE_VOL_WINDOW"},  {104, "LARGE_VIDEO_RESEND"}, {118, "LARGE_SOFT_IDLE"},
});

// Ids 32 and 43 share one text, so a trace that shows this name does not tell which of the two was
// meant.
const std::array<const char*, 101> KP_WIDE_EVENT_str = names<101>({
    {0, "WIDE_EVENT_DATA"},    {1, "WIDE_PHONE_START"},  {2, "WIDE_INITIAL_REQ"},  {3, "WIDE_UPGRADE_LOCK"},
    {4, "WIDE_PROGRAM_BUSY"},  {5, "WIDE_DIGIT_STR"},    {6, "WIDE_PHONE_DB0"},    {10, "WIDE_PROGRAM_MSG"},
    {11, "WIDE_VDIAL_NUMBER"}, {13, "WIDE_SOFT_KEY"},    {14, "WIDE_PROG_KEY"},    {15, "WIDE_CONF_GROUP"},
    {17, "WIDE_CONF_DIAL"},    {18, "WIDE_CONF_SET"},    {19, "WIDE_CONF_DELETE"}, {20, "WIDE_CONF_ADD"},
    {21, "WIDE_CONF_TRANS"},   {22, "WIDE_TEXT_MSG"},    {23, "WIDE_TEXT_SEND"},   {24, "WIDE_SMS_SEND"},
    {25, "WIDE_SMS_OPEN"},     {26, "WIDE_SMS_CLEAR"},   {27, "WIDE_SMS_TEXT"},    {28, "WIDE_DATA_REQ"},
    {31, "WIDE_SMS_CANCEL"},   {32, "WIDE_TEXT_STOP"},   {33, "WIDE_SPOT_CHOICE"}, {34, "WIDE_EXEC_STATE"},
    {35, "WIDE_EXEC_DATA"},    {39, "WIDE_INITIAL_END"}, {43, "WIDE_TEXT_STOP"},   {54, "WIDE_LINK_TEST"},
});

// The bound check lets callers pass an id straight from a datagram: a byte can be as high as 255,
// well past the end of each of these three arrays.
const char* kp_normal_name(unsigned id) { return id < KP_NORMAL_EVENT_str.size() ? KP_NORMAL_EVENT_str[id] : ""; }
const char* kp_large_name(unsigned id) { return id < KP_LARGE_EVENT_str.size() ? KP_LARGE_EVENT_str[id] : ""; }
const char* kp_wide_name(unsigned id) { return id < KP_WIDE_EVENT_str.size() ? KP_WIDE_EVENT_str[id] : ""; }

// id, payload KP / HBS, class KP / HBS, route.
const std::array<KpWideRow, KP_WIDE_ROWS> kp_wide_table = {{
    {WIDE_EVENT_DATA, 2, 2, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_PHONE_START, KP_START_PAYLOAD_KP, KP_START_PAYLOAD_HBS, KP_CLASS_WIDE, KP_CLASS_WIDE, KP_ROUTE_PRIMARY},
    {WIDE_INITIAL_REQ, 1, 1, KP_CLASS_WIDE, KP_CLASS_WIDE, KP_ROUTE_PRIMARY},
    {WIDE_UPGRADE_LOCK, 2, 2, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_PROGRAM_BUSY, 2, 2, KP_CLASS_WIDE, KP_CLASS_WIDE, KP_ROUTE_ALTERNATE},
    {WIDE_DIGIT_STR, 18, 18, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_PHONE_DB0, 200, 58, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_PROGRAM_MSG, 80, 80, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_VDIAL_NUMBER, 262, 262, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_SOFT_KEY, 1, 1, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_PROG_KEY, 1, 1, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_CONF_GROUP, 1216, 1216, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_CONF_DIAL, 1, 1, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_CONF_SET, 12, 44, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_CONF_DELETE, 12, 1, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_CONF_ADD, 12, 12, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_CONF_TRANS, 4, 4, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_TEXT_MSG, 160, 160, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_TEXT_SEND, 6, 6, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_SMS_SEND, 96, 96, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_SMS_OPEN, 2, 2, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_SMS_CLEAR, 8, 12, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_SMS_TEXT, 96, 96, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_DATA_REQ, 2, 2, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_SPOT_CHOICE, 10, 10, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_EXEC_STATE, 6, 6, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_EXEC_DATA, 4, 4, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_ALTERNATE},
    {WIDE_INITIAL_END, 0, 0, KP_CLASS_WIDE, KP_CLASS_WIDE_HBS, KP_ROUTE_PRIMARY},
    {WIDE_LINK_TEST, KP_LINK_TEST_KP, KP_LINK_TEST_HBS, KP_CLASS_WIDE, KP_CLASS_WIDE, KP_ROUTE_LINK},
    {WIDE_HANDSET_MODE, 0, 2, 0, KP_CLASS_WIDE_HBS, KP_ROUTE_PRIMARY},
    {WIDE_RR_MSG, 2, 2, KP_CLASS_WIDE, KP_CLASS_WIDE, KP_ROUTE_ALTERNATE},
}};

// A linear search that returns a pointer into the constant table, so the row stays valid and must
// not be freed. A row is returned even when its class is 0 for one variant; wide_send makes that
// distinction.
const KpWideRow* kp_wide_row(UINT8 id) {
  for (const KpWideRow& r : kp_wide_table)
    if (r.id == id) return &r;
  return nullptr;
}

// Reads through u8 byte by byte rather than with memcpy, so a copy that runs over the end of the
// view follows the same rule for missing bytes as a single read.
void KpView::copy(size_t offset, void* out, size_t n) const {
  UINT8* o = static_cast<UINT8*>(out);
  for (size_t i = 0; i < n; i++) o[i] = u8(offset + i);
}

void kp_dotted(const KpView& v, size_t offset, char* out, size_t size) {
  snprintf(out, size, "%d.%d.%d.%d", v.u8(offset), v.u8(offset + 1), v.u8(offset + 2), v.u8(offset + 3));
}

// Fills in the header at b and leaves the payload to the caller. The buffer must have room for
// KP_HEADER_SIZE bytes.
void kp_write_header(UINT8* b, int protocol, UINT16 lpm_port, size_t payload_length, UINT8 msg_class, UINT8 id) {
  bool hbs = protocol == 1;
  b[KP_HDR_SYNC0] = KP_SYNC0;
  b[KP_HDR_SYNC1] = KP_SYNC1;
  put_be16(b + KP_HDR_LPM, lpm_port);
  // The length on the wire counts the header too, and the sum has to fit 16 bits. A message
  // without payload, such as WIDE_INITIAL_END, therefore carries KP_HEADER_SIZE and not 0.
  put_be16(b + KP_HDR_LENGTH, static_cast<UINT16>(payload_length + KP_HEADER_SIZE));
  // Under HBS the first tag depends on the message class, so class and tag must come from the same
  // row. Under KP it is the same for each class.
  b[KP_HDR_TAG1] = hbs ? (msg_class == KP_CLASS_WIDE ? KP_TAG1_HBS_WIDE : KP_TAG1_HBS) : KP_TAG1_KP;
  b[KP_HDR_TAG2] = hbs ? KP_TAG2_HBS : KP_TAG2_KP;
  b[KP_HDR_MARK1] = KP_PHONE_MARK1;
  b[KP_HDR_MARK2] = KP_PHONE_MARK2;
  b[KP_HDR_CLASS] = msg_class;
  b[KP_HDR_ID] = id;
}

// Packs two characters into one byte, the first in the high half, and returns the number of bytes
// packed. "0123" gives 0x01 0x23; "123" gives 0x12 0x3F, also two bytes. Packing ends when
// out_size is reached, so further digits are dropped without notice.
int str_2_nib(const char* text, int length, UINT8* out, int out_size) {
  constexpr int kTextMax = 200;
  char t[kTextMax + 2] = {};
  if (text == nullptr || out == nullptr || out_size <= 0) return 0;
  int n = length < kTextMax ? length : kTextMax;
  if (n < 0) n = 0;
  // The given length is an upper limit: a terminator found earlier ends the text, and no more than
  // 200 characters are looked at.
  n = static_cast<int>(strnlen(text, static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    char c = text[i];
    // Moves the three dial characters into the range right after '9', so that subtracting '0'
    // yields their nibble: '*' becomes ':' and then 10, '#' becomes ';' and 11, 'p' becomes '='
    // and 13.
    t[i] = c == '*' ? ':' : c == '#' ? ';' : c == 'p' ? '=' : c;
  }
  // Bytes that receive no digits stay 0xFF, the same filler the odd last digit gets in its low
  // half.
  memset(out, 0xFF, static_cast<size_t>(out_size));
  int packed = 0;
  for (int i = 0; packed < out_size; i += 2) {
    char first = t[i];
    // A character outside the range ends the packing when it falls on a high half, which is also
    // how the zeros behind the text stop the loop. On a low half it merely turns into 15: "1x23"
    // gives 0x1F 0x23.
    if (first < '0' || first > '=') break;
    // The cast wraps characters below '0' to large values, a space to 240 for example, so the
    // single test for more than 13 catches both ends of the range.
    UINT8 low = static_cast<UINT8>(t[i + 1] - '0');
    if (low > 13) low = 15;  // also the filler after an odd last digit
    out[packed++] = static_cast<UINT8>(((first - '0') << 4) | low);
    if (t[i + 1] == '\0') break;
  }
  return packed;
}

bool kp_parse_dotted(const char* text, UINT32* address) {
  if (text == nullptr) return false;
  UINT8 part[4];
  const char* p = text;
  for (int i = 0; i < 4; i++) {
    if (*p < '0' || *p > '9') return false;
    int v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      // Testing inside the loop keeps v small however long the run of digits is. A part of four
      // digits is refused even when its value is low, as in "0001".
      if (++digits > 3 || v > 255) return false;
      p++;
    }
    part[i] = static_cast<UINT8>(v);
    if (i < 3) {
      if (*p != '.') return false;
      p++;
    }
  }
  if (*p != '\0') return false;
  // Network order: the first part is the first byte in memory.
  UINT32 a = 0;
  memcpy(&a, part, 4);
  if (address != nullptr) *address = a;
  return true;
}
