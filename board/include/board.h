// The board's share of start-up: the hooks the platform calls while the kernel starts, the boot
// keys, the display type, the network type, the MAC addresses and the attach of the Ethernet
// interfaces from the boot lines kept in the boot environment.
#pragma once
#include <cstddef>

#include "bootLib.h"
#include "endLib.h"
#include "vxWorks.h"

// The boot menu chosen by a key held at power-on.
enum : UINT8 { BOOT_KEY_NONE = 0, BOOT_KEY_SELFTEST = 1, BOOT_KEY_SETUP = 2, BOOT_KEY_EIM = 3 };
extern UINT8 BOOT_KEY;
extern int BOARD_LCD_TYPE;  // 1: the Korean two-byte display, 0: the English one
extern int BOARD_TYPE;

// Network type: 0 switch mode ("esw" unit 3), 1 NAT mode ("cpmac" units 0 and 1).
enum : int { ZVH_NETWORK_SWITCH = 0, ZVH_NETWORK_NAT = 1 };
extern int ZVH_NAT_TYPE;
extern int ZVH_TNETV1050_CPMAC0;
extern int ZVH_TNETV1050_CPMAC1;
extern int ZVH_TNETV1050_ESWITCH;

// Fixed areas below the system image, shared with the platform and the boot loader.
constexpr UINT32 BOOT_LINE_ADRS = 0x94100700;
constexpr UINT32 EXC_MSG_ADRS = 0x94100800;

// Platform start-up hooks.
void sysHwInit();
void sysHwInit2();
void usrSystemInit();
// Returns to the boot loader; does not return.
void sysToMonitor(int startType);

void sys_check_env_variables();
void boot_key_detect();
int keypad_scan(int row, int column);  // 1 while the key is up, 0 while it is pressed

int sysLCD_Type_Set();
int sysLCD_Type_Get();
int sysBoard_Type_Set();
int sysBoard_Type_Get();
void print_lcd_type();

int ZVH86XX_set_network_type(int type);
int ZVH86XX_get_network_type();

STATUS sysEnetAddrGet(int unit, UINT8* address);
int sysEnetAddrCvt(UINT8* address, const char* text);
int sysEnetAddr2Cvt(UINT8* address, const char* text);

// END device tables: {unit, load routine, init text, loan flag, board data, processed}.
struct END_TBL_ENTRY {
  int unit;
  END_LOAD_FUNC endLoadFunc;
  const char* endLoadString;
  BOOL endLoan;
  void* pBSP;
  BOOL processed;
};
extern END_TBL_ENTRY usrSwitchEndDevTbl[];
extern END_TBL_ENTRY usrNatEndDevTbl[];

int usrNetInit2(END_TBL_ENTRY* table);
int sysNetInit(const char* bootLine);

// Copies of the boot lines that were attached, searched by the DHCP client to change an
// interface's address.
constexpr int P_BOOTLINE_SLOTS = 5;
extern char* p_bootline[P_BOOTLINE_SLOTS];
void sys_save_params(BOOT_PARAMS* params);
int WzobootStringToSturct(const char* name, BOOT_PARAMS* params);
int WzobootSturctToString(const char* name, BOOT_PARAMS* params);

// Forgets the RAM state of this module (a reboot in tests).
void board_reset_ram();
void board_net_reset_ram();
