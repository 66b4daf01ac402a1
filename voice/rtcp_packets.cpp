// The RTCP packet templates: the 72-byte compound packet (a sender report with one report block,
// then a source description with the CNAME item) and the 8-byte BYE. The SSRC at offset 4 is the
// one of DSP channel 0's RTP encapsulation.
#include <cstring>

#include "byte_order.h"
#include "dsp_msg.h"
#include "qos_api.h"

UINT8 zvh_rtcp[RTCP_SR_LEN];
UINT8 zvh_rtcp_bye[RTCP_BYE_LEN];

namespace {
constexpr UINT8 kCname[] = "ZVH86xx";
constexpr int kSdes = 52;
}  // namespace

void initRTCPReportSR() {
  zvh_rtcp[0] = 0x81;
  zvh_rtcp[1] = 200;
  put_be16(zvh_rtcp + 2, 12);
  put_be32(zvh_rtcp + 4, dsp_rtcp_ssrc);
  memset(zvh_rtcp + 8, 0, kSdes - 8);
  zvh_rtcp[kSdes] = 0x81;
  zvh_rtcp[kSdes + 1] = 202;
  put_be16(zvh_rtcp + kSdes + 2, 4);
  memcpy(zvh_rtcp + kSdes + 4, zvh_rtcp + 4, 4);
  zvh_rtcp[kSdes + 8] = 1;
  zvh_rtcp[kSdes + 9] = 7;
  memcpy(zvh_rtcp + kSdes + 10, kCname, 7);
  memset(zvh_rtcp + kSdes + 17, 0, 3);
}

void makeRTCPReportBYE() {
  zvh_rtcp_bye[0] = 0x81;
  zvh_rtcp_bye[1] = 203;
  put_be16(zvh_rtcp_bye + 2, 1);
  memcpy(zvh_rtcp_bye + 4, zvh_rtcp + 4, 4);
}
