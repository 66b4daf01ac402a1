// The platform tasks "tLogTask" (deferred console messages) and "tNetTask" (network jobs).
#include <cstdio>
#include <cstring>

#include "kernel_internal.h"
#include "logLib.h"
#include "msgQLib.h"
#include "netLib.h"
#include "simKernel.h"
#include "taskLib.h"

namespace {

constexpr int kLogMsgs = 100;
constexpr int kLogLen = 512;
MSG_Q_ID logQ = nullptr;
int logLost = 0;

constexpr int kNetJobs = 85;
MSG_Q_ID netQ = nullptr;

struct NetJob {
  FUNCPTR routine;
  long a[5];
};

long logTask() {
  char line[kLogLen + 1];
  for (;;) {
    int n = msgQReceive(logQ, line, kLogLen, WAIT_FOREVER);
    if (n == ERROR) return 0;  // the queue is gone: the kernel is stopping
    line[n] = '\0';
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
}

long netTask() {
  NetJob job;
  for (;;) {
    int n = msgQReceive(netQ, reinterpret_cast<char*>(&job), sizeof job, WAIT_FOREVER);
    if (n == ERROR) return 0;  // the queue is gone: the kernel is stopping
    if (n != sizeof job) continue;
    using Job5 = long (*)(long, long, long, long, long);
    reinterpret_cast<Job5>(job.routine)(job.a[0], job.a[1], job.a[2], job.a[3], job.a[4]);
  }
}

}  // namespace

// Formats at once (the arguments need not outlive the call) and leaves printing to "tLogTask",
// so interrupt handlers and urgent tasks never wait for the console.
int logMsg(const char* fmt, long a1, long a2, long a3, long a4, long a5, long a6) {
  if (!fmt || !logQ) return ERROR;
  char line[kLogLen];
  int tid = taskIdSelf();
  int off;
  if (tid)
    off = std::snprintf(line, sizeof line, "0x%x (%s): ", tid, taskName(tid));
  else
    off = std::snprintf(line, sizeof line, "interrupt: ");
  if (off < 0 || off >= kLogLen) off = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  int n = std::snprintf(line + off, sizeof line - off, fmt, a1, a2, a3, a4, a5, a6);
#pragma GCC diagnostic pop
  if (n < 0) return ERROR;
  int len = std::min(kLogLen - 1, off + n);
  if (msgQSend(logQ, line, len, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    logLost++;
    return ERROR;
  }
  return len;
}

STATUS netJobAdd(FUNCPTR routine, long a1, long a2, long a3, long a4, long a5) {
  if (!netQ || !routine) return ERROR;
  NetJob job{routine, {a1, a2, a3, a4, a5}};
  return msgQSend(netQ, reinterpret_cast<const char*>(&job), sizeof job, NO_WAIT, MSG_PRI_NORMAL);
}

namespace sim::k {

void logTaskStart() {
  logQ = msgQCreate(kLogMsgs, kLogLen, MSG_Q_FIFO);
  logLost = 0;
  taskSpawn("tLogTask", 0, 0, 5000, reinterpret_cast<FUNCPTR>(logTask));
}

// Prints what is still queued, so that messages just before a stop are not lost.
void logTaskStop() {
  if (!logQ) return;
  for (int i = 0; i < 1000 && msgQNumMsgs(logQ) > 0; i++) sim::runUntilIdle(100);
  logQ = nullptr;
}

void netTaskStart() {
  netQ = msgQCreate(kNetJobs, sizeof(NetJob), MSG_Q_FIFO);
  taskSpawn("tNetTask", 50, 0, 10000, reinterpret_cast<FUNCPTR>(netTask));
}

}  // namespace sim::k
