// Host-DSP messages: the framing, the two signalling rings, the send with its retries and its
// fatal outcome, the walk of what the read task took from the DSP and the dispatch by id.
#include "dsp_msg.h"

#include <cstring>

#include "app_mcb.h"
#include "byte_order.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_loader.h"
#include "kqs.h"
#include "qos_api.h"
#include "shellFunc.h"
#include "semLib.h"
#include "taskLib.h"

UINT8 dsp_error[DSP_ERROR_BLOCK_LEN] = {};

namespace {

// One sender at a time: the ring's index read, copy and index write must not interleave.
SEM_ID sendLock = nullptr;

UINT32 key() { return main_mcb.dspapi_spy_key; }

UINT16 readIndex(UINT32 dsp) {
  UINT8 b[2] = {};
  dimhw_copy_dsp2mic(b, dsp, 2, DIMHW_WORD_MODE);
  return be16(b);
}

void writeIndex(UINT32 dsp, UINT16 value) {
  UINT8 b[2];
  put_be16(b, value);
  dimhw_copy_mic2dsp(dsp, b, 2, DIMHW_WORD_MODE);
}

void spin(int counts) {
  volatile int count = 0;
  while (count < counts) count = count + 1;
}

// The host's message of `length` bytes cannot be framed into the send buffer, or one ring write
// cannot hold it without running into its own start.
bool tooLarge(int writeLength) {
  const HpiFifoRecord& f = hpi_desc.fifo[host2dsp_fifo_normal];
  return writeLength > DSP_MSG_BUFFER_LEN || (writeLength + 1) / 2 >= f.size;
}

}  // namespace

void dsp_send_lock_init() { sendLock = semBCreate(SEM_Q_PRIORITY, SEM_FULL); }

namespace {
void makeLock() {
  if (sendLock != nullptr) return;
  taskLock();
  if (sendLock == nullptr) dsp_send_lock_init();
  taskUnlock();
}

// While the DSP is out of service nothing is written into its rings: the message is dropped
// without the retries and the restart that a full ring would bring.
bool outOfService(int tcid, UINT16 id, const char* name) {
  if (dsp_is_in_service()) return false;
  Xspy(key(), 2, "DSPAPI:TCID(%d) Tx='%s'(%d) dropped: the DSP is out of service", tcid, name, id);
  return true;
}
}  // namespace

void dsp_send_hold() {
  makeLock();
  semTake(sendLock, WAIT_FOREVER);
}

void dsp_send_release() { semGive(sendLock); }

void dsp_send_msg(UINT16 length, int tcid, UINT16 id, const UINT16* payload, const char* name, int flag) {
  UINT8 buffer[DSP_MSG_BUFFER_LEN] = {};
  const int writeLength = (length + DSP_MSG_HEADER_LEN + 3) & ~3;
  if (hpi_desc.fifo[host2dsp_fifo_normal].size == 0) {
    Xspy(key(), 3, "DSPAPI:TCID(%d) Tx='%s'(%d) dropped: the DSP's rings are not known", tcid, name, id);
    return;
  }
  if (tooLarge(writeLength)) {
    Xspy(key(), 3, "DSPAPI:TCID(%d) Tx='%s'(%d), Len=%d refused: larger than the DSP's signalling ring", tcid, name,
         id, writeLength);
    return;
  }
  UINT16 channelWord = static_cast<UINT16>(flag ? 0x0800 : 0);
  if (tcid != DSP_TCID_ALL) channelWord = static_cast<UINT16>(channelWord + ((tcid + 1) & 0x07FF));
  put_be16(buffer, static_cast<UINT16>(length + DSP_MSG_HEADER_LEN));
  put_be16(buffer + 2, channelWord);
  put_be16(buffer + 4, id);
  for (int i = 0; i < (length + 1) / 2; ++i) put_be16(buffer + DSP_MSG_HEADER_LEN + 2 * i, payload[i]);
  if (length & 1) buffer[DSP_MSG_HEADER_LEN + length] = 0;

  // The attempts hold the sender lock; the fatal path, which restarts the DSP and whose restart
  // sends again, runs without it.
  if (outOfService(tcid, id, name)) return;
  makeLock();
  int written = 0;
  semTake(sendLock, WAIT_FOREVER);
  // The DSP may have left service while this sender waited for the lock.
  if (outOfService(tcid, id, name)) {
    semGive(sendLock);
    return;
  }
  for (int attempt = 0; attempt < DSP_SEND_ATTEMPTS && !written; ++attempt) {
    spin(DSP_SEND_SPIN);
    written = dsp_write_sig_to_fifo(buffer, writeLength);
  }
  semGive(sendLock);
  if (!written) {
    Xspy(key(), 3, "DSPAPI:TCID(%d) can't write signal MSG(timeout, msg=%d)", tcid, id);
    dsp_error_action_api();
  }
  if (tcid == DSP_TCID_ALL)
    Xspy(key(), 1, "DSPAPI:TCID(*) Tx='%s'(%d), Len=%d", name, id, writeLength);
  else
    Xspy(key(), 1, "DSPAPI:TCID(%d) Tx='%s'(%d), Len=%d", tcid, name, id, writeLength);
}

int dsp_fifo_write(HpiFifoRecord& f, const UINT8* buffer, int length) {
  f.out = readIndex(f.out_address);
  f.in = readIndex(f.in_address);
  if (f.in != f.out) return 0;
  const int words = (length + 1) / 2;
  // A block as long as the ring would leave it looking empty, a longer one overwrite itself.
  if (f.size == 0 || words >= f.size || f.out >= f.size) return 0;
  const int end = f.out + words;
  UINT16 in;
  if (end <= f.size) {
    dimhw_copy_mic2dsp(f.base + 2u * f.out, buffer, static_cast<UINT32>(2 * words), DIMHW_WORD_MODE);
    in = static_cast<UINT16>(end == f.size ? 0 : end);
  } else {
    const int first = 2 * (f.size - f.out);
    const int rest = 2 * words - first;
    dimhw_copy_mic2dsp(f.base + 2u * f.out, buffer, static_cast<UINT32>(first), DIMHW_WORD_MODE);
    dimhw_copy_mic2dsp(f.base, buffer + first, static_cast<UINT32>(rest), DIMHW_WORD_MODE);
    in = static_cast<UINT16>((rest + 1) / 2);
  }
  writeIndex(f.in_address, in);
  f.in = in;
  return 1;
}

int dsp_write_sig_to_fifo(const UINT8* buffer, int length) {
  return dsp_fifo_write(hpi_desc.fifo[host2dsp_fifo_normal], buffer, length);
}

namespace {

// The length of the whole messages at the start of `bytes` read bytes; a first message that is
// itself broken or longer than a read counts whole, so the ring moves on past it.
int wholeMessages(const UINT8* buffer, int bytes) {
  int at = 0;
  while (bytes - at >= DSP_MSG_HEADER_LEN) {
    const int length = be16(buffer + at);
    const int used = (length + 3) & ~3;
    if (length < DSP_MSG_HEADER_LEN || used > bytes - at) return at == 0 ? bytes : at;
    at += used;
  }
  return at == 0 ? bytes : at;
}

}  // namespace

int dsp_fifo_peek(HpiFifoRecord& f, UINT8* buffer, int* waiting) {
  *waiting = 0;
  if (f.size == 0) return 0;
  f.out = readIndex(f.out_address);
  f.in = readIndex(f.in_address);
  if (f.in == f.out) return 0;
  if (f.in >= f.size || f.out >= f.size) return -1;
  *waiting = 2 * ((f.in + f.size - f.out) % f.size);
  const int bytes = *waiting < DSP_MSG_BUFFER_LEN ? *waiting : DSP_MSG_BUFFER_LEN;
  const int first = 2 * (f.size - f.out) < bytes ? 2 * (f.size - f.out) : bytes;
  dimhw_copy_dsp2mic(buffer, f.base + 2u * f.out, static_cast<UINT32>(first), DIMHW_WORD_MODE);
  if (bytes > first) dimhw_copy_dsp2mic(buffer + first, f.base, static_cast<UINT32>(bytes - first), DIMHW_WORD_MODE);
  return bytes;
}

void dsp_fifo_consume(HpiFifoRecord& f, int bytes) {
  const UINT16 out = static_cast<UINT16>((f.out + bytes / 2) % f.size);
  writeIndex(f.out_address, out);
  f.out = out;
}

int dsp_read_sig_from_fifo(UINT8* buffer) {
  HpiFifoRecord& f = hpi_desc.fifo[dsp2host_fifo_normal];
  int waiting = 0;
  int bytes = dsp_fifo_peek(f, buffer, &waiting);
  if (bytes < 0) {
    Xspy(key(), 3, "DSPAPI: DSP-to-host ring index in=%d out=%d outside its %d words", f.in, f.out, f.size);
    return 0;
  }
  if (bytes == 0) return 0;
  // A piece of a longer ring ends on a whole message; the rest waits for the next read.
  if (bytes < waiting) bytes = wholeMessages(buffer, bytes);
  dsp_fifo_consume(f, bytes);
  return bytes;
}

void dsp_recv_msg(const UINT8* buffer, int length) {
  if (length < DSP_MSG_HEADER_LEN) return;
  UINT16 payload[DSP_MSG_BUFFER_LEN / 2];
  int at = 0;
  while (length - at >= DSP_MSG_HEADER_LEN) {
    const int size = be16(buffer + at);
    const UINT16 field = be16(buffer + at + 2) & 0x07FF;
    const UINT16 channel = field == 0 ? 0 : static_cast<UINT16>(field - 1);
    const UINT16 id = be16(buffer + at + 4);
    if (size < DSP_MSG_HEADER_LEN || size > length - at) {
      Xspy(key(), 3, "DSPAPI:TCID(%d) Rx message %d of %d bytes with %d bytes left: rest of the read dropped", channel,
           id, size, length - at);
      return;
    }
    const int words = (size + 1) / 2 - 4;
    memset(payload, 0, sizeof payload);
    for (int i = 0; i < words; ++i) {
      const int b = at + DSP_MSG_HEADER_LEN + 2 * i;
      payload[i] = b + 1 < at + size ? be16(buffer + b) : static_cast<UINT16>(buffer[b] << 8);
    }
    proc_recv_msg(id, channel, payload, words > 0 ? words : 0);
    at += (size + 3) & ~3;
  }
}

void dsp_8to16_be(UINT16* destination, const UINT8* source, int length) {
  memcpy(destination, source, static_cast<size_t>((length + 1) / 2) * 2);
}

void make_dsp_error(int which) {
  if (which != 0 && which != 1) return;
  dsp_fifo_write(hpi_desc.fifo[which == 0 ? host2dsp_fifo_normal : host2dsp_fifo_vfd], dsp_error, sizeof dsp_error);
}

SHELL_FUNC(make_dsp_error);
