// Fuzz target of the walk of what the read task takes from the DSP's signalling ring: any bytes
// (at most one read's worth) walked message by message and handed to the handlers, which trace
// and answer. The DSP's memory is a plain array here, its rings always taken at once.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app_mcb.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_loader.h"
#include "dsp_msg.h"
#include "logLib.h"
#include "qos_api.h"
#include "semLib.h"
#include "taskLib.h"

AppMainMcb main_mcb;
HpiDesc hpi_desc;
UINT16 dsp2host_fifo_normal = 0, host2dsp_fifo_normal = 1, host2dsp_fifo_vfd = 2;

namespace {
UINT8 memory[0x20000];
}  // namespace

// Every write lands in the array; the DSP takes each message at once (the ring reads empty).
void dimhw_copy_mic2dsp(UINT32 dsp_address, const void* host_buffer, UINT32 length, int) {
  if (dsp_address < sizeof memory && length <= sizeof memory - dsp_address)
    memcpy(memory + dsp_address, host_buffer, length);
  const HpiFifoRecord& f = hpi_desc.fifo[host2dsp_fifo_normal];
  memcpy(memory + f.out_address, memory + f.in_address, 2);
}
void dimhw_copy_dsp2mic(void* host_buffer, UINT32 dsp_address, UINT32 length, int) {
  if (dsp_address < sizeof memory && length <= sizeof memory - dsp_address)
    memcpy(host_buffer, memory + dsp_address, length);
}

XStatus Xspy(UINT32, UINT32, const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return 0;
}
int logMsg(const char*, long, long, long, long, long, long) { return 0; }
SEM_ID semBCreate(int, SEM_B_STATE) { return reinterpret_cast<SEM_ID>(memory); }
STATUS semTake(SEM_ID, int) { return 0; }
STATUS semGive(SEM_ID) { return 0; }
STATUS taskLock() { return 0; }
STATUS taskUnlock() { return 0; }
int dsp_error_action_api() { return 1; }
int dsp_is_in_service() { return 1; }
int app_open_channel(int, int, int) { return 1; }
void app_set_dsp_status(int, int) {}
void app_speaker_reconfig(int) {}
void d2m_get_rxtx_stat(UINT16, const UINT16*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) return 1;  // the capability report's codec list
  for (int k = 0; k < 3; ++k) {
    HpiFifoRecord& f = hpi_desc.fifo[k];
    f.size = 0x100;
    f.base = 0x1000 + 0x400 * static_cast<UINT32>(k);
    f.in_address = 0x100 + 8 * static_cast<UINT32>(k);
    f.out_address = f.in_address + 4;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input, so any read past it is caught.
  std::vector<uint8_t> read(data, data + (size < DSP_MSG_BUFFER_LEN ? size : DSP_MSG_BUFFER_LEN));
  dsp_recv_msg(read.empty() ? nullptr : read.data(), static_cast<int>(read.size()));
  return 0;
}
