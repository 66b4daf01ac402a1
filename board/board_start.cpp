// Board start-up hooks: what runs from the boot entry and the first clock connection, before any
// application task exists.
#include <cstdio>
#include <cstring>

#include "appConfig.h"
#include "board.h"
#include "bootEnv.h"
#include "factorySettings.h"
#include "ffs.h"
#include "keypad.h"
#include "lcd_drv.h"
#include "led_api.h"
#include "flashMgr.h"
#include "shellFunc.h"
#include "tnetv1050_bus.h"
#include "sysLib.h"
#include "tnetv1050.h"

// Takes the board from reset to a usable flash disk in two steps. sysHwInit records the boot line
// address, sets the clocks and loads the boot environment and flash tables; sysHwInit2 then fills
// in missing settings, reads the boot key, starts the lamps and display, starts the flash file
// system and writes the boot line. The second step relies on the first for the address and the
// environment. The results stay in globals, which board_reset_ram puts back to their starting
// values.
UINT8 BOOT_KEY = BOOT_KEY_NONE;
int BOARD_LCD_TYPE = 0;
int BOARD_TYPE = 0;
int ZVH_NAT_TYPE = ZVH_NETWORK_SWITCH;
int ZVH_TNETV1050_CPMAC0 = 0;
int ZVH_TNETV1050_CPMAC1 = 0;
int ZVH_TNETV1050_ESWITCH = 1;

namespace {

int env_initialized = 0;
bool hwInit2Done = false;
bool ffsStarted = false;

// Processor status words for tasks and for the interrupt state.
constexpr UINT32 kTaskStatusReg = 0x9C01;
constexpr UINT32 kIntStatusReg = 0x9C00;
UINT32 taskSrValue = 0;
UINT32 intSrValue = 0;
// Zero until sysHwInit sets it, so writeDefaultBootLine must not run earlier.
UINT32 sysBootLine = 0;
UINT32 sysExcMsg = 0;

// The board's clock controller inputs (Hz): the voice front end, the Ethernet and the crystal.
constexpr UINT32 kClkInputs[3] = {8192000, 25000000, 12000000};
// The peripheral ports' clock (MHz).
constexpr UINT32 kPortsClockMhz = 75;

// Boot-key rows and the column line they are read on.
constexpr int kSetupKeyRow = 8;
constexpr int kEimKeyRow = 9;
constexpr int kSelfTestKeyRow = 10;
constexpr int kBootKeyRows[] = {kSetupKeyRow, kEimKeyRow, kSelfTestKeyRow};
constexpr int kBootKeyColumn = 19;


// One setting and the text stored when its key is missing.
struct EnvDefault {
  const char* key;
  const char* value;  // null: the factory settings hold it
};

// Written only where the key is missing, in this order.
const EnvDefault kEnvDefaults[] = {
    {"SYSTEM_IP", "0.0.0.0"}, {"PHONE_ID", "0"},         {"PHONE_PASS", nullptr},     {"NETWORK_MODE", "STATIC"},
    {"NET_NAT_MODE", "FALSE"}, {"ADSL_ID", nullptr},     {"ADSL_PASS", nullptr},      {"DNS1", "0.0.0.0"},
    {"DNS2", "0.0.0.0"},      {"VLAN_ENABLE", "FALSE"}, {"VLAN_ID", "0"},            {"VLAN_PRI", "0"},
    {"TOS_ENABLE", "FALSE"},  {"TOS_ID", "0"},          {"TRAP_IP", "0.0.0.0"},
};

// Indexed by BOOT_KEY. Entry 0 is null, so a caller must rule out BOOT_KEY_NONE before displaying
// a title.
const char* kBootMenuTitle[] = {nullptr, "!! BOOT DIAGNOSE MENU !!", "!! BOOT SETUP MENU !!", "!! BOOT EIM MENU !!"};

// The development boot line of the "dummy" device: the platform's network start attaches nothing
// for it. Its user and password are factory settings.
void writeDefaultBootLine() {
  char line[BOOT_LINE_SIZE + 1];
  std::snprintf(line, sizeof line, "dummy(254,0)host:file h=127.0.0.1 e=127.0.0.2:ffffff00 u=%s pw=%s tn=%s",
                factory_setting("BOOT_USER"), factory_setting("BOOT_PASSWORD"), factory_setting("BOOT_TARGET"));
  size_t n = std::strlen(line);
  // For a line shorter than BOOT_LINE_SIZE, running to i == n copies the terminating zero as well.
  for (size_t i = 0; i <= n && i < BOOT_LINE_SIZE; i++) busWrite8(sysBootLine + static_cast<UINT32>(i), line[i]);
}

}  // namespace

void sysHwInit() {
  tnetv1050_type_init();
  taskSrValue = kTaskStatusReg;
  intSrValue = kIntStatusReg;
  sysBootLine = BOOT_LINE_ADRS;
  sysExcMsg = EXC_MSG_ADRS;
  tnetv1050_clkc_init(kClkInputs[0], kClkInputs[1], kClkInputs[2]);
  int out = (busRead32(TNETV1050_CHIP_CFG_REG) & TNETV1050_CHIP_CFG_MIPS_FROM_OUTPUT1) ? TNETV1050_CLK_OUT_MIPS_ALT
                                                                                   : TNETV1050_CLK_OUT_MIPS;
  tnetv1050_set_mips_freq(tnetv1050_clkc_get_freq(out));
  tnetv1050_set_vbus_freq(tnetv1050_clkc_get_freq(TNETV1050_CLK_OUT_MIPS) / 2);
  tnetv1050_reset_ctrl(TNETV1050_RESET_CORE, 1);
  env_initialized = sys_initenv();
  FWBGet_flash_type();
  FMMInit();
  FMMConfigSections();
}

void sysHwInit2() {
  if (!hwInit2Done) {
    hwInit2Done = true;
    sys_check_env_variables();
    tnetv1050_pin_group(TNETV1050_PINS_BOOT_KEYS, 1);
    for (int row : kBootKeyRows) tnetv1050_gpio_init(row);
    tnetv1050_gpio_init(kBootKeyColumn);
    boot_key_detect();
    tnetv1050_pin_group(TNETV1050_PINS_BOOT_KEYS, 0);
    tnetv1050_reset_ctrl(TNETV1050_RESET_PERIPH_A, 0);
    tnetv1050_reset_ctrl(TNETV1050_RESET_PERIPH_C, 0);
    tnetv1050_reset_ctrl(TNETV1050_RESET_PERIPH_B, 0);
    tnetv1050_pin_group(TNETV1050_PINS_GPIO, 1);
    led_gpio_init();
    enable_refresh_watchdog();
    sysLCD_Type_Set();
    set_key_mapping(1);
    tnetv1050_reset_ctrl(TNETV1050_RESET_PERIPH_C, 1);
    tnetv1050_reset_ctrl(TNETV1050_RESET_PERIPH_B, 1);
    tnetv1050_pin_group(TNETV1050_PINS_PORT_A, 1);
    tnetv1050_pin_group(TNETV1050_PINS_PORT_B, 1);
    tnetv1050_clkc_set_output(TNETV1050_CLK_OUT_PORTS, kPortsClockMhz);
    key_led_all(1);
    KPLCD_Driver_Init();
    KPLCD_HW_Init(0, 0);
    if (BOOT_KEY >= BOOT_KEY_SELFTEST && BOOT_KEY <= BOOT_KEY_EIM) {
      KPLCD_Clear(0);
      KPLCD_XY_Set(0, 0);
      KPLCD_Display(kBootMenuTitle[BOOT_KEY]);
      KPLCD_XY_Set(0, 1);
      KPLCD_Display("  WAIT A MOMENT ");
    }
    tnetv1050_int_connect(TNETV1050_IVEC_SYSCLK);
    tnetv1050_pin_group(TNETV1050_PINS_PORT_C, 1);
  }
  if (!ffsStarted) {
    ffsStarted = true;
    ffs_init();
  }
  writeDefaultBootLine();
}

// Repairs absent keys only; a value that is present but invalid, such as NETWORK_MODE=static,
// passes through unchanged.
void sys_check_env_variables() {
  for (const EnvDefault& d : kEnvDefaults) {
    if (sys_getenv(d.key)) continue;
    std::printf("[BOOTMSG] No Parameter : %s\n", d.key);
    sys_setenv(d.key, d.value ? d.value : factory_setting(d.key));
  }
}

// Drives the boot-key rows high, then the tested row low, so the column reads 0 only when a key
// joins it to that row. The pins must already be initialised.
int keypad_scan(int row, int column) {
  tnetv1050_gpio_dir(row, TNETV1050_GPIO_OUTPUT);
  tnetv1050_gpio_dir(column, TNETV1050_GPIO_INPUT);
  for (int r : kBootKeyRows) tnetv1050_gpio_out(r, 1);
  tnetv1050_gpio_out(row, 0);
  return tnetv1050_gpio_in(column) ? 1 : 0;
}

void boot_key_detect() {
  if (keypad_scan(kSetupKeyRow, kBootKeyColumn) == 0) {
    BOOT_KEY = BOOT_KEY_SETUP;
  } else if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) {
    if (keypad_scan(kEimKeyRow, kBootKeyColumn) == 0) BOOT_KEY = BOOT_KEY_EIM;
  } else {
    BOOT_KEY = keypad_scan(kSelfTestKeyRow, kBootKeyColumn) == 0 ? BOOT_KEY_SELFTEST : BOOT_KEY_NONE;
  }
}

int sysLCD_Type_Set() {
  BOARD_LCD_TYPE = sys_getenv("LCD_TYPE").equals("KOR") ? 1 : 0;
  return 1;
}

int sysLCD_Type_Get() { return BOARD_LCD_TYPE; }

int sysBoard_Type_Set() {
  BOARD_TYPE = sys_getenv("BOARD_TYPE").equals("8650C") ? 1 : 0;
  return 1;
}

int sysBoard_Type_Get() { return BOARD_TYPE; }

void print_lcd_type() { std::printf("\n##BOARD_LCD_TYPE = %s##\n", BOARD_LCD_TYPE ? "KOR" : "ENG"); }
SHELL_FUNC(print_lcd_type);

// Keeps the interface flags in step with the type. A value that is neither NAT nor switch is
// stored, but the flags stay as they were.
int ZVH86XX_set_network_type(int type) {
  ZVH_NAT_TYPE = type;
  if (type == ZVH_NETWORK_NAT) {
    ZVH_TNETV1050_CPMAC0 = 1;
    ZVH_TNETV1050_ESWITCH = 0;
  } else if (type == ZVH_NETWORK_SWITCH) {
    ZVH_TNETV1050_CPMAC0 = 0;
    ZVH_TNETV1050_CPMAC1 = 0;
    ZVH_TNETV1050_ESWITCH = 1;
  }
  return 1;
}

int ZVH86XX_get_network_type() { return ZVH_NAT_TYPE; }

void board_reset_ram() {
  BOOT_KEY = BOOT_KEY_NONE;
  BOARD_LCD_TYPE = 0;
  BOARD_TYPE = 0;
  ZVH_NAT_TYPE = ZVH_NETWORK_SWITCH;
  ZVH_TNETV1050_CPMAC0 = 0;
  ZVH_TNETV1050_CPMAC1 = 0;
  ZVH_TNETV1050_ESWITCH = 1;
  env_initialized = 0;
  // Clearing both flags lets the next sysHwInit2 run its one-time parts again. The addresses need
  // no reset here because sysHwInit assigns them anew.
  hwInit2Done = false;
  ffsStarted = false;
  board_net_reset_ram();
  kpad_reset_ram();
  hookswitch_reset_ram();
  watchdog_reset_ram();
  led_reset_ram();
}
