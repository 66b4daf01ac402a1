/*
 * Reads and writes errno, which each task's host thread has for itself.
 */
#pragma once
#include "vxWorks.h"

int errnoGet();
STATUS errnoSet(int value);
