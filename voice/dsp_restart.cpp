// The DSP restart, run by the one-shot task "DSP_RESET" after a write into the DSP failed for
// good: the tasks that talk to the DSP are parked, the DSP is reset and loaded again until it is
// up (the board is reset before an eleventh try), both channels are reopened in the state the
// phone was in, and the tasks are resumed in order.
//
// The DSP is out of service from the restart's start until the reload has booted it: every sender
// of messages or voice drops what it has meanwhile. The restart parks the tasks only while it
// holds the DSP sender lock and the two SRTP locks, so no task is parked inside a send or an SRTP
// call, and none resumes into a write begun against the DSP that was reset.
#include "dsp_restart.h"

#include <cstdio>

#include "app.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_loader.h"
#include "dsp_msg.h"
#include "kp_mcb.h"
#include "rtp_api.h"
#include "rtp_mgr.h"
#include "semLib.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"

UINT32 restart_cnt = 0;

namespace {

constexpr int kPriority = 1;
constexpr int kStack = 8000;
constexpr UINT32 kCountWrap = 10000;
constexpr int kSettleTicks = 10;

// In the order they are parked; the call's receive and RTCP tasks only while a session runs.
constexpr const char* kBefore[] = {"tKQV_TM", "tKQV_MAIN", "tKQV_RTPT"};
constexpr const char* kCall[] = {"tRTPRX0", "rtcp0"};
constexpr const char* kAfter[] = {"tKQV_TONE", "tKQV_DSPR"};
// In the order they are resumed after the read task and the call's tasks.
constexpr const char* kResume[] = {"tKQV_RTPT", "tKQV_TONE", "tKQV_MAIN", "tKQV_TM"};

long entry(long rtp_running) {
  dsp_reset(static_cast<int>(rtp_running));
  return 0;
}

// Only the call's tasks are looked for; the others are named through the id their name gives.
void suspend(const char* name, bool ifPresent) {
  const int id = taskNameToId(name);
  if (ifPresent && id == ERROR) return;
  taskSuspend(id);
}

void resume(const char* name, bool ifPresent) {
  const int id = taskNameToId(name);
  if (ifPresent && id == ERROR) return;
  taskResume(id);
}

// The SRTP locks, receive first; a lock the media session holds between calls is not waited for
// (no relay task is inside it then).
bool takeSrtp(SEM_ID lock) {
  return lock != nullptr && semTake(lock, sysClkRateGet() / 10 > 0 ? sysClkRateGet() / 10 : 1) == OK;
}

}  // namespace

void dsp_restart(int rtp_running) { dsp_reset_task_init(rtp_running); }

int dsp_reset_task_init(int rtp_running) {
  if (taskNameToId("DSP_RESET") != ERROR) return -1;
  const int id = taskSpawn("DSP_RESET", kPriority, 0, kStack, reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(entry)),
                           rtp_running);
  if (id == ERROR || id == 0) {
    printf("[TASKMSG]DSP_RESTART: Can not create dsp reset task.\n");
    return -1;
  }
  return 0;
}

void sleep_dsp_tasks(int rtp_running) {
  for (const char* name : kBefore) suspend(name, false);
  if (rtp_running)
    for (const char* name : kCall) suspend(name, true);
  for (const char* name : kAfter) suspend(name, false);
}

int reset_dsp() {
  for (int attempt = 1;; ++attempt) {
    if (attempt > DSP_RESTART_TRIES) {
      app_hw_reset();
      printf("[TASKMSG]DSP_RESTART: the board reset returned; the DSP stays out of service.\n");
      return 0;
    }
    hwu_dsp_init();
    if (dsp_download(0, 0) != 0) return 1;
  }
}

void wakeup_dsp_tasks(int speaker, int rtp_running) {
  resume("tKQV_DSPR", false);
  taskDelay(sysClkRateGet());
  app_close_channel(0);
  app_close_channel(1);
  app_open_channel(0, kp_mcb.codec, kp_mcb.frame_size);
  app_open_channel(1, kp_mcb.codec, kp_mcb.frame_size);
  if (rtp_running) {
    app_voice_mode(0, speaker);
  } else {
    g_tx_coding_type = 0;
    g_ptime = 0;
    g_headset_mode = 0;
  }
  taskDelay(kSettleTicks);
  if (!rtp_running) app_phone_control(0, speaker ? DSP_PATH_SPEAKER : DSP_PATH_HANDSET, 0);
  if (rtp_running)
    for (const char* name : kCall) resume(name, true);
  for (const char* name : kResume) resume(name, false);
}

void dsp_reset(int rtp_running) {
  const int speaker = app_get_dsp_mode(0) == 0 ? 1 : 0;
  restart_cnt++;
  dsp_set_in_service(0);
  dsp_send_hold();
  const bool rx = takeSrtp(g_semMutex_rx);
  const bool tx = takeSrtp(g_semMutex_tx);
  sleep_dsp_tasks(rtp_running);
  if (tx) semGive(g_semMutex_tx);
  if (rx) semGive(g_semMutex_rx);
  dsp_send_release();
  // The reopen needs the DSP in service; a DSP that stays down leaves the channels as they are.
  if (reset_dsp()) {
    wakeup_dsp_tasks(speaker, rtp_running);
  } else {
    resume("tKQV_DSPR", false);
    if (rtp_running)
      for (const char* name : kCall) resume(name, true);
    for (const char* name : kResume) resume(name, false);
  }
  if (restart_cnt > kCountWrap) restart_cnt = 0;
}

void dsp_count() { printf("######### DSP RESTART COUNT = %d\n", static_cast<int>(restart_cnt)); }

SHELL_FUNC(dsp_count);
