// Weak defaults of the server command parsers, kept apart from absent.cpp because they call the
// registration handlers of this library. Until the command handlers are built, the LARGE parser
// still hands the registration and keepalive ids to their handlers, so that the phone registers
// and stays registered; every other command is ignored, and the first call says so once.
#include <cstdio>

#include "kp_mcb.h"

#define ABSENT __attribute__((weak))
#define SAY_ABSENT(name)                       \
  do {                                         \
    static bool said = false;                  \
    if (!said) {                               \
      said = true;                             \
      printf("[ABSENT] %s not built\n", name); \
    }                                          \
  } while (0)

ABSENT void kp_fn_normal_parser(UINT8*, int) { SAY_ABSENT("kp_fn_normal_parser"); }

ABSENT void kp_fn_large_parser(UINT8* datagram, int) {
  SAY_ABSENT("kp_fn_large_parser");
  const UINT8* payload = datagram + KP_HEADER_SIZE;
  switch (datagram[KP_HDR_ID]) {
    case LARGE_INITIAL_IND:
      kp_fn_large_initial_ind(payload);
      break;
    case LARGE_VERS_CHECK:
      kp_fn_large_vers_check(payload);
      break;
    case LARGE_SVR_RECONN:
      kp_fn_large_svr_reconn(payload);
      break;
    case LARGE_SYS_RESET:
      kp_fn_large_sys_reset(payload);
      break;
    case LARGE_LINK_TEST:
      kp_fn_large_link_test(payload);
      break;
    case LARGE_RR_MSG:
      kp_fn_large_rr_msg(payload);
      break;
    case LARGE_GKIP_CHANGE:
      hbs_fn_gkip_change(payload);
      break;
    default:
      break;
  }
}

ABSENT void kp_fn_large_emergency_msg(UINT8*, int) { SAY_ABSENT("kp_fn_large_emergency_msg"); }
ABSENT void kp_fn_large_spot(UINT8*, int) { SAY_ABSENT("kp_fn_large_spot"); }
