// The table of start-up's steps and its runner.
#include "app_steps.h"

#include <cstdio>

#include "app.h"
#include "app_internal.h"
#include "app_mcb.h"
#include "app_util.h"
#include "appmain.h"
#include "board.h"
#include "dsp_hpi.h"
#include "dsptone_api.h"
#include "ipProto.h"
#include "keypad.h"
#include "kp_mcb.h"
#include "lcd_task.h"
#include "led_api.h"
#include "not_built.h"
#include "rtp_mgr.h"
#include "snmp_mib.h"
#include "ti_kpad_hal.h"
#include "tm_api.h"
#include "tnetv1050.h"
#include "upload_api.h"
#include "vlan_api.h"
#include "web_api.h"

namespace {

bool outsideBootMenu() { return main_mcb.boot_menu_mode == 0; }

// A start function whose answer start-up does not look at: done unless its stub answered.
int done(int rc) { return rc == NOT_BUILT ? NOT_BUILT : 1; }

int startSwitchVlans() {
  if (ZVH86XX_get_network_type() != ZVH_NETWORK_SWITCH) return 1;
  return done(hwu_vlan_init());
}

int startKeypad() {
  kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq());
  return 1;
}

int startDsp() {
  int rc = app_initialize_dsp(&main_mcb);
  return rc == NOT_BUILT ? NOT_BUILT : rc == 0 ? 1 : 0;
}

int startSnmp() {
  if (usrSnmpCfgInit() == NOT_BUILT) return NOT_BUILT;
  std::printf("[BOOTMSG] SNMP: Success initalized.\n");
  return 1;
}

int startHttp() {
  int rc = vxhttp();
  if (rc == NOT_BUILT) return NOT_BUILT;
  if (rc != 0) return 0;  // it has said why
  std::printf("[BOOTMSG] HTTP: Success initalized.\n");
  return 1;
}

int startIpv6() {
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) {
    usrNetIpv6Attach("cpmac", 0);
    std::printf("[BOOTMSG] IPV6: Success initalized(NAT Mode).\n");
  } else {
    usrNetIpv6Attach("esw", 3);
    std::printf("[BOOTMSG] IPV6: Success initalized(SWTICH Mode).\n");
  }
  return 1;
}

// Every key lamp in the second colour for two seconds.
int lampCheck() {
  key_led_all(2);
  delayMs(2000);
  key_led_all(0);
  return 1;
}

int startTaskMonitor() { return outsideBootMenu() ? done(taskMonitor_init(main_mcb.spy_level)) : 1; }

int startDisplayTask() {
  lcdtask_create(main_mcb.spy_level, main_mcb.current_phone_id);
  main_mcb.lcd_running = 1;
  return 1;
}

int startRtp() {
  if (initRTPTask() == NOT_BUILT) return NOT_BUILT;
  std::printf("[BOOTMSG] RTP: Task created.\n");
  return 1;
}

// The keyphone task starts a second and a half after the voice tasks.
int startKeyphone() {
  delayMs(1000);
  delayMs(500);
  return done(kp_Task_create(main_mcb.spy_level));
}

}  // namespace

const AppStartStep app_start_steps[] = {
    {APP_PHASE_HARDWARE, "DSP host-port window", [] { hwu_dsp_init(); return 1; }, nullptr},
    {APP_PHASE_HARDWARE, "Switch VLANs", startSwitchVlans, nullptr},
    {APP_PHASE_HARDWARE, "Port VLANs", [] { app_setup_port_vlans(); return 1; }, nullptr},
    {APP_PHASE_HARDWARE, "Keypad and hookswitch", startKeypad, nullptr},
    {APP_PHASE_DSP, "DSP", startDsp, "[BOOTMSG] DSP Module failed to initialize.\n"},
    {APP_PHASE_SERVICES, "SNMP", startSnmp, nullptr},
    {APP_PHASE_SERVICES, "HTTP", startHttp, nullptr},
    {APP_PHASE_SERVICES, "Upload service", [] { return done(autoUpload_init(main_mcb.spy_level)); }, nullptr},
    {APP_PHASE_SERVICES, "IPv6", startIpv6, nullptr},
    {APP_PHASE_SERVICES, "Key lamps", lampCheck, nullptr},
    {APP_PHASE_SERVICES, "SNMP communities", [] { return done(init_community_name()); }, nullptr},
    {APP_PHASE_COMPLETION, "Task monitor", startTaskMonitor, nullptr},
    {APP_PHASE_COMPLETION, "Display task", startDisplayTask, nullptr},
    {APP_PHASE_ROOT, "Lamp task", [] { return done(led_task_init()); }, nullptr},
    {APP_PHASE_ROOT, "Tone task", [] { return done(dsptone_task_create()); }, nullptr},
    {APP_PHASE_ROOT, "RTP", startRtp, nullptr},
    {APP_PHASE_ROOT, "Keyphone protocol", startKeyphone, nullptr},
    {APP_PHASE_ROOT, "Link monitor", [] { return done(link_monitor_task_create()); }, nullptr},
};
const size_t app_start_step_count = sizeof app_start_steps / sizeof app_start_steps[0];

int app_run_start_steps(AppStartPhase phase) {
  for (const AppStartStep& s : app_start_steps) {
    if (s.phase != phase) continue;
    if (s.start() == 0 && s.failure != nullptr) {
      std::printf("%s", s.failure);
      return 0;
    }
  }
  return 1;
}
