// Tasks of the simulated kernel: one runs at a time, by priority (0 most urgent, 255 least).
#pragma once
#include "vxWorks.h"

// The public part of a task control block.
struct WIND_TCB {
  const char* name;
  int priority;
  int options;
  int stackSize;
  // Spare words for the application; pointer-sized on this host.
  intptr_t spare1;
  intptr_t spare2;
  intptr_t spare3;
  intptr_t spare4;
};

#define VX_NO_STACK_FILL 0x0100
#define VX_FP_TASK 0x0008

int taskSpawn(const char* name, int priority, int options, int stackSize, FUNCPTR entry, long a1 = 0,
              long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0, long a7 = 0, long a8 = 0,
              long a9 = 0, long a10 = 0);
STATUS taskDelete(int tid);  // 0 deletes the caller
STATUS taskSuspend(int tid); // 0 suspends the caller
STATUS taskResume(int tid);
STATUS taskRestart(int tid); // 0 restarts the caller
STATUS taskDelay(int ticks); // 0 gives the CPU to equals once
STATUS taskLock();
STATUS taskUnlock();
int taskIdSelf();
int taskNameToId(const char* name);
const char* taskName(int tid);
STATUS taskPrioritySet(int tid, int priority);
STATUS taskPriorityGet(int tid, int* priority);
BOOL taskIsSuspended(int tid);
BOOL taskIsReady(int tid);
STATUS taskIdVerify(int tid);
WIND_TCB* taskTcb(int tid);
int taskIdListGet(int idList[], int maxTasks);
