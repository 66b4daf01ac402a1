// The configuration record `gw_config_record` and its flash file.
//
// The record is stored as it lies in memory on the target, so its layout here is that stored
// image, byte for byte: every field is a byte or a byte array (no padding, no host byte order);
// the one multi-byte number, the magic, is big-endian and read through gwcfg_magic().
#pragma once
#include <cstddef>

#include "ffs.h"
#include "vxWorks.h"

constexpr UINT16 GW_CONFIG_MAGIC = 0x0300;
constexpr size_t GW_CONFIG_SIZE = 31284;
constexpr int GW_CONFIG_ID = 4;  // the only file id of the configuration layer
constexpr int GW_NAT_MAPS = 20;
constexpr int GW_DHCPS_RESERVATIONS = 127;
constexpr int GW_ACCOUNT_LEN = 20;  // texts of at most 19 characters

// Codec numbers of the record.
enum GwCodec : UINT8 { GW_CODEC_G723 = 1, GW_CODEC_G729A = 2, GW_CODEC_G711U = 3, GW_CODEC_G711A = 4, GW_CODEC_G726 = 5 };

struct GwDhcpsReservation {
  UINT8 used;
  char ip[16];
  char mac[13];  // 12 hex digits and NUL
};

struct gw_config_record {
  UINT8 magic[2];
  UINT8 spy_level;
  UINT8 codec;
  UINT8 ptime;
  UINT8 vad;
  UINT8 cng;
  UINT8 ec;
  UINT8 agc;
  UINT8 nlp;
  UINT8 hs_txvol;
  UINT8 hs_rxvol;
  UINT8 hf_txvol;
  UINT8 hf_rxvol;
  UINT8 reserved1[20497];
  char web_admin_id[GW_ACCOUNT_LEN];
  char web_admin_pass[GW_ACCOUNT_LEN];
  char web_user_id[GW_ACCOUNT_LEN];
  char web_user_pass[GW_ACCOUNT_LEN];
  char tcp_nat_ip[GW_NAT_MAPS][16];
  char tcp_nat_port[GW_NAT_MAPS][6];
  char udp_nat_ip[GW_NAT_MAPS][16];
  char udp_nat_port[GW_NAT_MAPS][6];
  GwDhcpsReservation dhcps_resv[GW_DHCPS_RESERVATIONS];
  UINT8 ipv6_enable;
  UINT8 ipsec_enable;
  UINT8 reserved2[6001];
};

static_assert(sizeof(GwDhcpsReservation) == 30);
static_assert(sizeof(gw_config_record) == GW_CONFIG_SIZE);
static_assert(offsetof(gw_config_record, spy_level) == 2);
static_assert(offsetof(gw_config_record, codec) == 3);
static_assert(offsetof(gw_config_record, ptime) == 4);
static_assert(offsetof(gw_config_record, nlp) == 9);
static_assert(offsetof(gw_config_record, hs_txvol) == 10);
static_assert(offsetof(gw_config_record, hf_rxvol) == 13);
static_assert(offsetof(gw_config_record, reserved1) == 14);
static_assert(offsetof(gw_config_record, web_admin_id) == 20511);
static_assert(offsetof(gw_config_record, web_admin_pass) == 20531);
static_assert(offsetof(gw_config_record, web_user_id) == 20551);
static_assert(offsetof(gw_config_record, web_user_pass) == 20571);
static_assert(offsetof(gw_config_record, tcp_nat_ip) == 20591);
static_assert(offsetof(gw_config_record, tcp_nat_port) == 20911);
static_assert(offsetof(gw_config_record, udp_nat_ip) == 21031);
static_assert(offsetof(gw_config_record, udp_nat_port) == 21351);
static_assert(offsetof(gw_config_record, dhcps_resv) == 21471);
static_assert(offsetof(gw_config_record, ipv6_enable) == 25281);
static_assert(offsetof(gw_config_record, ipsec_enable) == 25282);
static_assert(offsetof(gw_config_record, reserved2) == 25283);

UINT16 gwcfg_magic(const gw_config_record* record);
void gwcfg_set_magic(gw_config_record* record, UINT16 magic);

// Boot-environment keys that hold the factory values of the web accounts (written by the factory
// programming; the firmware carries no built-in credentials).
extern const char GW_FACTORY_WEB_ADMIN_ID[];
extern const char GW_FACTORY_WEB_ADMIN_PASS[];
extern const char GW_FACTORY_WEB_USER_ID[];
extern const char GW_FACTORY_WEB_USER_PASS[];
extern const char GW_CONFIG_FILE_KEY[];      // "gwconfig"
extern const char GW_CONFIG_FILE_DEFAULT[];  // "/etc/gwconf"

int appConfigRestore();
int appConfigStore();
int appConfig_FactorySet();
void appconfig_restore_defaults();
gw_config_record* appConfig_get_config_record();

FFS_FILE* flash_config_open(int id, const char* mode);
int flash_config_read(void* buffer, int length, FFS_FILE* file);
int flash_config_write(const void* record, int length, FFS_FILE* file);
int flash_config_close(FFS_FILE* file);
int flash_config_erase(int id);
const char* flash_config_get_filename(int id);
int flash_config_set_filename(int id);

int appCheck_MacClone(UINT8* address);
void uint32_to_uint8_string(UINT8* bytes, UINT32 value);
void uint8_string_to_uint32(const UINT8* bytes, UINT32* value);
