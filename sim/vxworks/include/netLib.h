#pragma once
#include "vxWorks.h"

// Queues a job for "tNetTask".
STATUS netJobAdd(FUNCPTR routine, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0);
