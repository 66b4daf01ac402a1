// The phone-to-server WIDE messages: the transmit buffer and header, the PHONE_START payloads of
// both variants, the link test, and one sender per message.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appConfig.h"
#include "app_mcb.h"
#include "bootEnv.h"
#include "hwu_api.h"
#include "kp_doors.h"
#include "kp_internal.h"
#include "kp_mcb.h"
#include "kqs.h"

namespace {

bool hbs_link_from_media = true;  // the HBS link test alternates, the media socket first

// The largest version both start payloads can carry: four packed digits in the KP form, and 99 and
// 99 as two separate bytes in the HBS form.
constexpr int KP_VERSION_MAX = 9999;

// Fills byte 43 of both start payloads. A missing configuration record and a codec other than the
// two tested here both give 0.
UINT8 codec_preference() {
  const gw_config_record* r = main_mcb.config_record;
  if (r == nullptr) return 0;
  if (r->codec == GW_CODEC_G729A) return 2;
  if (r->codec == GW_CODEC_G711U) return 1;
  return 0;
}

// The alternate system is used just for rows marked KP_ROUTE_ALTERNATE, and just while
// kp_hbs_alt_valid agrees. Otherwise the message takes the primary path, so WIDE_PHONE_START,
// whose row is KP_ROUTE_PRIMARY, never goes to the alternate.
int route_send(KpRoute route, const UINT8* d, int length) {
  if (route == KP_ROUTE_ALTERNATE && kp_hbs_alt_valid(nullptr)) return tx_with_hbs_system(d, length);
  return tx_with_kp_system(d, length);
}

// Builds and sends one WIDE message by its row; payload null: all zero.
int wide_send(UINT8 id, const UINT8* payload, bool trace) {
  // An id without a row returns -1. An id whose row has class 0 for the running variant returns 0
  // with nothing sent, as WIDE_HANDSET_MODE does under KP.
  const KpWideRow* row = kp_wide_row(id);
  if (row == nullptr) return -1;
  bool hbs = kp_mcb.protocol == 1;
  UINT8 cls = hbs ? row->class_hbs : row->class_kp;
  if (cls == 0) return 0;  // not a message of this variant
  size_t length = hbs ? row->length_hbs : row->length_kp;
  // On the stack: a task deleted in the middle of a send leaves nothing behind.
  UINT8 buffer[KP_TX_BUFFER_SIZE] = {};
  kp_make_header(buffer, length, cls, id);
  // The row, not the caller, sets how many bytes are read, so the payload must hold at least the
  // row's length for the running variant, for example 18 bytes for WIDE_DIGIT_STR.
  if (payload != nullptr && length != 0) memcpy(buffer + KP_HEADER_SIZE, payload, length);
  if (trace) Xspy(kp_mcb.kp_spy_key, SPY_LEVEL_EVENT, "KP: [%20s]  ========> ", kp_wide_name(id));
  return route_send(row->route, buffer, static_cast<int>(length + KP_HEADER_SIZE));
}

int wide_zero(UINT8 id) { return wide_send(id, nullptr, true); }

}  // namespace

// Writes a fixed-width field, not a C string. With width 8, "1234" gives four characters and four
// zeros, while a text of 8 or more characters fills the field and leaves no terminator. A null src
// gives an all-zero field.
void kp_put_text(UINT8* dst, size_t width, const char* src) {
  memset(dst, 0, width);
  if (src == nullptr) return;
  memcpy(dst, src, strnlen(src, width));
}

int kp_two_byte_display() { return sysLCD_Type_Get() != 0 ? 1 : 0; }


// Variant and port are read from kp_mcb at the moment of the call, so a sender that changes either
// must do so before the header is built.
void kp_make_header(UINT8* buffer, size_t payload_length, UINT8 msg_class, UINT8 id) {
  kp_write_header(buffer, static_cast<int>(kp_mcb.protocol), kp_mcb.lpm_port, payload_length, msg_class, id);
}

// An IMAGE_INDEX other than "1" selects the second image's setting. A missing version counts as 0,
// and the clamp keeps the result in 0 to 9999, which both packings in the start payloads rely on.
int kp_software_version() {
  const char* key = sys_getenv("IMAGE_INDEX").equals("1") ? "IMAGE1_VER" : "IMAGE2_VER";
  EnvValue v = sys_getenv(key);
  int version = v ? atoi(v.c_str()) : 0;
  if (version < 0) version = 0;
  if (version > KP_VERSION_MAX) version = KP_VERSION_MAX;
  return version;
}

void kp_make_hbs_phone_start(KpMcb* mcb) {
  UINT8* p = mcb->hbs_start_payload;
  memset(p, 0, KP_START_PAYLOAD_HBS);
  int version = kp_software_version();
  // Hundreds and remainder go into separate binary bytes: version 123 becomes 1 and 23.
  p[0] = static_cast<UINT8>(version / 100);
  p[1] = static_cast<UINT8>(version % 100);
  // kp_parse_dotted writes its result only on success, so this zero is what the payload carries
  // when system_ip is not a valid dotted address.
  UINT32 server = 0;
  kp_parse_dotted(mcb->system_ip, &server);
  memcpy(p + 2, &server, 4);  // both in network order already
  memcpy(p + 6, &mcb->phone_ip, 4);
  hwu_get_mac_address(p + 10);
  p[42] = kp_two_byte_display() ? 'M' : 'L';
  p[43] = codec_preference();
  kp_put_text(p + 44, 8, mcb->phone_pass);
  kp_put_text(p + 52, 8, mcb->phone_pass);
  p[62] = 1;
  kp_put_text(p + 64, KP_PHONE_ID_LEN, mcb->phone_id);
}

// Building this form also overwrites hbs_start_payload, from which the server address, the phone
// address and the MAC are copied.
void kp_make_kp_phone_start(KpMcb* mcb) {
  // The addresses and the MAC come from the HBS form, so it is built first, here.
  kp_make_hbs_phone_start(mcb);
  const UINT8* h = mcb->hbs_start_payload;
  UINT8* k = mcb->kp_start_payload;
  memset(k, 0, KP_START_PAYLOAD_KP);
  char version[8];
  // The clamped version always prints as exactly four digits, so 123 becomes "0123" and str_2_nib
  // packs it into the bytes 0x01 0x23.
  snprintf(version, sizeof version, "%04d", kp_software_version());
  str_2_nib(version, static_cast<int>(strlen(version)), k, 2);
  memcpy(k + 2, h + 2, 4);
  memcpy(k + 6, h + 6, 4);
  memcpy(k + 10, h + 10, 6);
  kp_put_text(k + 18, KP_PHONE_ID_LEN, mcb->phone_id);
  kp_put_text(k + 34, 8, mcb->phone_pass);
  k[42] = kp_two_byte_display() ? 'D' : 'A';
  k[43] = codec_preference();
  kp_put_text(k + 44, 8, mcb->phone_pass);
  kp_put_text(k + 52, 8, mcb->phone_pass);
}

// ---- Senders ----------------------------------------------------------------------------------

int kp_fn_wide_event_data(int event, int value) {
  UINT8 p[2] = {static_cast<UINT8>(event), static_cast<UINT8>(value)};
  return wide_send(WIDE_EVENT_DATA, p, true);
}

int kp_fn_wide_phone_start(KpMcb* mcb) {
  // The port must be reset before the send, because the header picks it up from kp_mcb while
  // wide_send runs.
  mcb->lpm_port = KP_LPM_UNASSIGNED;
  int rc;
  // The payload form is chosen by mcb, but wide_send takes length and class from kp_mcb, so the
  // protocol of the two has to agree.
  if (mcb->protocol == 1) {
    kp_make_hbs_phone_start(mcb);
    rc = wide_send(WIDE_PHONE_START, mcb->hbs_start_payload, true);
    printf("kp_fn_wide_phone_start...HBS\n");
  } else {
    kp_make_kp_phone_start(mcb);
    rc = wide_send(WIDE_PHONE_START, mcb->kp_start_payload, true);
    printf("kp_fn_wide_phone_start...KP\n");
  }
  printf("PHONE_START : server %s, phone id %s\n", mcb->system_ip, mcb->phone_id);
  return rc;
}

int kp_fn_wide_initial_req() { return wide_zero(WIDE_INITIAL_REQ); }

int kp_fn_wide_upgrade_lock(int locked) {
  UINT8 p[2] = {static_cast<UINT8>(locked ? 1 : 0), 0};
  return wide_send(WIDE_UPGRADE_LOCK, p, true);
}

int kp_fn_wide_program_busy(int busy) {
  UINT8 p[2] = {static_cast<UINT8>(busy ? 1 : 0), 0};
  return wide_send(WIDE_PROGRAM_BUSY, p, true);
}

int kp_fn_wide_digit_str(const char* text, int flag, int type) {
  UINT8 p[18] = {};
  kp_put_text(p, 16, text);
  p[16] = flag ? 1 : 0;
  // Another type is reported on the console, but the message still goes out with 0 in byte 17.
  if (type == 0 || type == 1 || type == 255)
    p[17] = static_cast<UINT8>(type);
  else
    printf("kp_fn_wide_digit_str : call type(%d) not recognised\n", type);
  return wide_send(WIDE_DIGIT_STR, p, true);
}

int kp_fn_wide_phone_db0() { return wide_zero(WIDE_PHONE_DB0); }
int kp_fn_wide_program_msg_t() { return wide_zero(WIDE_PROGRAM_MSG); }
int kp_fn_wide_vdial_number() { return wide_zero(WIDE_VDIAL_NUMBER); }
int kp_fn_wide_soft_key() { return wide_zero(WIDE_SOFT_KEY); }
int kp_fn_wide_prog_key() { return wide_zero(WIDE_PROG_KEY); }
int kp_fn_wide_conf_group() { return wide_zero(WIDE_CONF_GROUP); }
int kp_fn_wide_conf_dial() { return wide_zero(WIDE_CONF_DIAL); }
int kp_fn_wide_conf_set() { return wide_zero(WIDE_CONF_SET); }
int kp_fn_wide_conf_delete() { return wide_zero(WIDE_CONF_DELETE); }
int kp_fn_wide_conf_add() { return wide_zero(WIDE_CONF_ADD); }
int kp_fn_wide_conf_trans() { return wide_zero(WIDE_CONF_TRANS); }
int kp_fn_wide_text_msg() { return wide_zero(WIDE_TEXT_MSG); }
int kp_fn_wide_text_send() { return wide_zero(WIDE_TEXT_SEND); }
int kp_fn_wide_sms_send() { return wide_zero(WIDE_SMS_SEND); }
int kp_fn_wide_sms_open() { return wide_zero(WIDE_SMS_OPEN); }
int kp_fn_wide_sms_cancel() { return wide_zero(WIDE_SMS_CLEAR); }
int kp_fn_wide_sms_buff() { return wide_zero(WIDE_SMS_TEXT); }

int kp_fn_wide_data_req(int block_id) {
  UINT8 p[2] = {0, static_cast<UINT8>(block_id)};
  return wide_send(WIDE_DATA_REQ, p, true);
}

int kp_fn_wide_spot_choice() { return wide_zero(WIDE_SPOT_CHOICE); }
int kp_fn_wide_exec_state() { return wide_zero(WIDE_EXEC_STATE); }
int kp_fn_wide_exec_data() { return wide_zero(WIDE_EXEC_DATA); }
int kp_fn_wide_initial_end() { return wide_send(WIDE_INITIAL_END, nullptr, true); }
// Under HBS this sends two zero bytes; under KP the row's class is 0, so nothing is sent and the
// result is 0.
int kp_fn_wide_handset_mode() { return wide_zero(WIDE_HANDSET_MODE); }

int kp_fn_wide_rr_msg() {
  UINT8 p[2] = {1, 0xFF};
  return wide_send(WIDE_RR_MSG, p, false);
}

// Gives the RR sender the shape of a command handler: the received bytes are ignored and the send
// result is dropped.
void kp_fn_large_rr_msg(KpView) { kp_fn_wide_rr_msg(); }

// Builds its own datagram instead of using wide_send, since its choice of socket follows neither
// the primary nor the alternate route: HBS swaps between two sockets, KP uses the rotating sender.
int kp_fn_wide_link_test(KpMcb* mcb) {
  UINT8 buffer[KP_TX_BUFFER_SIZE] = {};
  UINT8* p = buffer + KP_HEADER_SIZE;
  int rc;
  if (mcb->protocol == 1) {
    bool media = hbs_link_from_media;
    // Flipped before the send, so a failed attempt still moves the next test to the other socket.
    hbs_link_from_media = !hbs_link_from_media;
    kp_make_header(buffer, KP_LINK_TEST_HBS, KP_CLASS_WIDE, WIDE_LINK_TEST);
    p[1] = 1;
    p[2] = 1;
    p[4] = mcb->link_echo;
    put_be16(p + 6, mcb->lpm_port);
    memcpy(p + 8, &mcb->phone_ip, 4);
    p[12] = mcb->place_mode;
    // Tells the server which of the two sockets carried this test, so it must match the choice of
    // sender below.
    p[13] = media ? 1 : 0;
    int length = static_cast<int>(KP_HEADER_SIZE + KP_LINK_TEST_HBS);
    rc = media ? tx_with_media_kp_system(buffer, length) : tx_with_kp_system(buffer, length);
  } else {
    kp_make_header(buffer, KP_LINK_TEST_KP, KP_CLASS_WIDE, WIDE_LINK_TEST);
    p[0] = 1;
    p[1] = 1;
    hwu_get_mac_address(p + 2);
    Xspy(mcb->kp_spy_key, SPY_LEVEL_EVENT, "KP: [%20s]  ========> ", kp_wide_name(WIDE_LINK_TEST));
    rc = tx_with_kp_system_in_rotation(buffer, static_cast<int>(KP_HEADER_SIZE + KP_LINK_TEST_KP));
  }
  return rc;
}

void kp_wide_reset_ram() { hbs_link_from_media = true; }
