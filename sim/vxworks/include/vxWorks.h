// Base types of the simulated target's kernel interface.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int STATUS;
typedef int BOOL;
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef unsigned long ULONG;
typedef unsigned int UINT;
typedef unsigned short USHORT;
typedef unsigned char UCHAR;
typedef char* caddr_t_;
// The shell and the kernel call entries with up to ten integer-or-pointer words.
typedef long (*FUNCPTR)(...);
typedef void (*VOIDFUNCPTR)(...);

#ifndef OK
#define OK 0
#endif
#ifndef ERROR
#define ERROR (-1)
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WAIT_FOREVER (-1)
#define NO_WAIT 0

// Error numbers the kernel leaves in errno (module number in the high half).
#define M_objLib (61 << 16)
#define S_objLib_OBJ_ID_ERROR (M_objLib | 1)
#define S_objLib_OBJ_UNAVAILABLE (M_objLib | 2)
#define S_objLib_OBJ_DELETED (M_objLib | 3)
#define S_objLib_OBJ_TIMEOUT (M_objLib | 4)
#define M_taskLib (3 << 16)
#define S_taskLib_NAME_NOT_FOUND (M_taskLib | 101)
#define S_taskLib_ILLEGAL_PRIORITY (M_taskLib | 102)
#define S_taskLib_NO_TASKS (M_taskLib | 103)
#define M_msgQLib (65 << 16)
#define S_msgQLib_INVALID_MSG_LENGTH (M_msgQLib | 1)
#define S_msgQLib_INVALID_QUEUE_TYPE (M_msgQLib | 4)
#define M_intLib (64 << 16)
#define S_intLib_NOT_ISR_CALLABLE (M_intLib | 1)
