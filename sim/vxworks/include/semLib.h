// Binary semaphores of the simulated kernel.
#pragma once
#include "vxWorks.h"

struct semaphore;
typedef struct semaphore* SEM_ID;

enum SEM_B_STATE { SEM_EMPTY = 0, SEM_FULL = 1 };
#define SEM_Q_FIFO 0x0
#define SEM_Q_PRIORITY 0x1

SEM_ID semBCreate(int options, SEM_B_STATE initialState);
STATUS semTake(SEM_ID sem, int timeout);
STATUS semGive(SEM_ID sem); // any task may give; giving a full semaphore does nothing
STATUS semFlush(SEM_ID sem);
STATUS semDelete(SEM_ID sem);
