// The target's symbol table: the system's functions by name and by address. Values are
// pointer-sized on this host.
#pragma once
#include "vxWorks.h"

struct symtab;
typedef struct symtab* SYMTAB_ID;
typedef unsigned char SYM_TYPE;

#define SYM_GLOBAL 0x01
#define SYM_TEXT 0x04
#define MAX_SYS_SYM_LEN 256

#define M_symLib (28 << 16)
#define S_symLib_SYMBOL_NOT_FOUND (M_symLib | 1)

extern SYMTAB_ID sysSymTbl;

// The symbol of that name: its value (the function's entry) and type.
STATUS symFindByName(SYMTAB_ID symTblId, const char* name, char** pValue, SYM_TYPE* pType);
// The symbol whose value is nearest at or below `value`: its name (MAX_SYS_SYM_LEN + 1 bytes),
// value and type.
STATUS symFindByValue(SYMTAB_ID symTblId, ULONG value, char* name, ULONG* pValue, SYM_TYPE* pType);
