// The application's main control block `main_mcb`: one record, zeroed at start-up and read and
// written as plain fields by every subsystem (no lock; each field has one writing task).
#pragma once
#include <cstddef>

#include "appmain.h"
#include "kqs.h"
#include "vxWorks.h"

struct gw_config_record;

// DSP channel states.
enum : UINT16 { DSP_STATE_CLOSE = 0, DSP_STATE_IDLE = 1, DSP_STATE_DTMF = 2, DSP_STATE_VOICE = 3 };
// Audio modes.
enum : UINT8 { DSP_AUDIO_SPEAKER = 0, DSP_AUDIO_HANDSET = 1, DSP_AUDIO_HANDSET_LISTEN = 2 };

// Per DSP channel: 0 carries the call, 1 is opened at DSP start for recording.
struct DspChannelRecord {
  UINT16 state;
  UINT8 audio_mode;
  UINT32 payload_type;  // of the codec last defined on channel 0
  UINT32 packet_time;   // ms, last defined on channel 0
  UINT16 ring_vol;      // 0-7
  UINT16 hs_rx_vol;     // 0-7
  UINT16 spk_rx_vol;    // 0-15
  UINT16 ring_freq;     // ring frequency row 0-15
  UINT16 side_vol;      // 0-7
  UINT16 key_vol;       // 0-7
  UINT16 tx_vol;        // 0-7
  UINT16 off_ring_vol;  // 0-7
  UINT16 ring_cadence;  // ring cadence row
};

constexpr int DSP_CHANNELS = 2;

// Network modes.
enum : UINT8 { NETWORK_MODE_UNKNOWN = 0, NETWORK_MODE_STATIC = 1, NETWORK_MODE_DHCP = 2, NETWORK_MODE_PPPD = 3,
               NETWORK_MODE_PPPS = 4 };

constexpr size_t MCB_PPP_IFNAME_SIZE = 32;
constexpr size_t MCB_PPP_ADDR_SIZE = 20;
constexpr size_t MCB_SYSTEM_IP_SIZE = 16;
constexpr size_t MCB_PHONE_ID_SIZE = 16;
constexpr size_t MCB_PHONE_PASS_SIZE = 20;

struct AppMainMcb {
  UINT32 network_up;    // 1 once the network bring-up has completed
  UINT32 nat_wan_link;  // NAT type: LAN port has link
  UINT32 pc_link;       // NAT type: PC port has link
  UINT32 lan_link;      // switch type: LAN port has link
  char ppp_ifname[MCB_PPP_IFNAME_SIZE];
  char ppp_local_addr[MCB_PPP_ADDR_SIZE];
  char ppp_remote_addr[MCB_PPP_ADDR_SIZE];
  char ppp_dns1[MCB_PPP_ADDR_SIZE];
  char ppp_dns2[MCB_PPP_ADDR_SIZE];
  UINT32 ppp_reboot_flag;
  UINT32 dsp_booted;
  UINT32 lcd_running;
  UINT32 main_running;  // "MAIN" and "MAIQ" exist; the queuing senders refuse while 0
  UINT32 pppoe_up;
  UINT8 boot_menu_mode;  // 0 none, 1 self test, 2 setup, 3 Ethernet test
  gw_config_record* config_record;
  UINT32 rtp_running;
  UINT32 mute_on;
  UINT32 headset_on;
  UINT32 headset_call;
  UINT32 speaker_on;
  UINT32 hook_status;

  // Key timers and key state of "MAIN" (written only there).
  UiuKeyTimer uiu_short_key;
  UiuKeyTimer uiu_long_key;
  UiuKeyTimer uiu_continue;
  UiuKeyTimer uiu_same_key;
  UINT8 last_key;  // last released guarded key, UIU_NO_KEY for none
  UiuKeyTimer uiu_min_key;
  UiuKeyTimer uiu_key_rest;

  UINT16 spy_level;
  // Trace keys.
  UINT16 sm_spy_key;
  UINT16 uiu_spy_key;
  UINT16 dsp_spy_key;
  UINT16 dspapi_spy_key;
  UINT16 rtp_spy_key;
  UINT16 dhcpc_spy_key;
  UINT16 dhcps_spy_key;
  UINT16 prov_spy_key;
  UINT16 dsptone_spy_key;
  UINT16 upgr_spy_key;
  UINT16 cm_spy_key;
  UINT16 led_spy_key;

  DspChannelRecord dsp_channel[DSP_CHANNELS];

  UINT8 network_mode;
  UINT32 lan_vlan_enable;
  UINT16 lan_vlan_id;
  UINT8 lan_vlan_pri;
  UINT32 pc_vlan_enable;
  UINT16 pc_vlan_id;
  UINT8 pc_vlan_pri;
  UINT8 tos_value;
  char current_system_ip[MCB_SYSTEM_IP_SIZE];
  char current_phone_id[MCB_PHONE_ID_SIZE];
  char current_phone_pass[MCB_PHONE_PASS_SIZE];  // never printed or traced
  UINT32 selftest_mode;
  UINT32 menu_key_swallowed;
  UINT16 call_count;
  UINT32 media_signal;
  UINT32 longpress_reported;  // a long press was reported for the held key
  UINT16 opp_device;          // far end: 1 IP phone, 0 PSTN
};

// Offsets that other records and tables rely on.
static_assert(offsetof(AppMainMcb, ppp_ifname) == 16);
static_assert(offsetof(AppMainMcb, ppp_reboot_flag) == 128);
static_assert(offsetof(AppMainMcb, boot_menu_mode) == 148);
static_assert(offsetof(AppMainMcb, config_record) % sizeof(void*) == 0);
static_assert(sizeof(DspChannelRecord) == 32);

extern AppMainMcb main_mcb;
AppMainMcb* app_get_appmain_mcb();
