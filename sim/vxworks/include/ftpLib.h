// The platform's FTP client: a control connection with numbered replies and one data connection
// per transfer (passive mode, so every connection goes from the phone to the server).
#pragma once
#include "vxWorks.h"

// Reply classes: the first digit of the server's reply.
#define FTP_PRELIM 1
#define FTP_COMPLETE 2
#define FTP_CONTINUE 3
#define FTP_TRANSIENT 4
#define FTP_ERROR 5

// Connects to the server (dotted IPv4; the standard port 21 unless the simulated target was told
// otherwise) and reads its greeting; the control socket, or ERROR.
int ftpHookup(const char* host);
// USER, PASS and, when the server asks, ACCT. OK or ERROR.
STATUS ftpLogin(int ctrlSock, const char* user, const char* passwd, const char* account);
// Sends one command (printf-style, up to six integer-or-pointer arguments) and reads the reply;
// its class, or ERROR when the connection failed.
int ftpCommand(int ctrlSock, const char* fmt, long arg1 = 0, long arg2 = 0, long arg3 = 0, long arg4 = 0, long arg5 = 0,
               long arg6 = 0);
// Opens the data connection of the next transfer (PASV); its socket, or ERROR.
int ftpDataConnInit(int ctrlSock);
// The data connection once the transfer command was accepted; its socket, or ERROR.
int ftpDataConnGet(int dataSock);
// Reads one reply (all lines of a multi-line one); its class, or ERROR at end of connection.
int ftpReplyGet(int ctrlSock, BOOL expecteof);
// Logs in, selects binary type, changes to `dirname` (when given), opens a data connection when
// `pDataSock` is given and sends `cmd` (printf-style with `filename`). OK with the sockets, or
// ERROR with both closed.
STATUS ftpXfer(const char* host, const char* user, const char* passwd, const char* acct, const char* cmd,
               const char* dirname, const char* filename, int* pCtrlSock, int* pDataSock);
