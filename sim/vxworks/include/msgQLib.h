// Message queues of the simulated kernel.
#pragma once
#include "vxWorks.h"

struct msg_q;
typedef struct msg_q* MSG_Q_ID;

#define MSG_Q_FIFO 0x0
#define MSG_Q_PRIORITY 0x1
#define MSG_PRI_NORMAL 0
#define MSG_PRI_URGENT 1

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options);
STATUS msgQDelete(MSG_Q_ID q);
STATUS msgQSend(MSG_Q_ID q, const char* buffer, UINT nBytes, int timeout, int priority);
int msgQReceive(MSG_Q_ID q, char* buffer, UINT maxNBytes, int timeout); // bytes received or ERROR
int msgQNumMsgs(MSG_Q_ID q);
