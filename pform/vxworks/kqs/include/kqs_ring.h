// A sender's ring of message records. Every sender keeps a fixed ring, reuses its records in turn
// and never has one freed by the receiver; it posts only while the queue holds fewer messages
// than the ring has records, so no record is reused while it still waits in the queue.
#pragma once
#include <array>

#include "kqs.h"

template <typename Record, UINT32 N>
struct MsgRing {
  static constexpr UINT32 size = N;
  std::array<Record, N> records{};
  UINT32 next = 0;

  // The next record, cleared, or null when the queue is unknown or already holds N messages
  // (`rc` and `count` say which; either may be null). The check and the take are one step, for
  // every task and for the keypad interrupt.
  Record* take(XQID queue, XStatus* rc = nullptr, UINT32* count = nullptr) {
    UINT32 n = 0;
    Record* r = nullptr;
    int key;
    X_beginCriticalSection(&key);
    XStatus s = queue != nullptr ? XqInquiry(queue, &n) : XS_NAME_NOT_FOUND;
    if (s == XS_OK && n < N) {
      r = &records[next];
      next = (next + 1) % N;
    }
    X_endCriticalSection(key);
    if (rc != nullptr) *rc = s;
    if (count != nullptr) *count = n;
    if (r != nullptr) *r = Record{};
    return r;
  }

  // The next record, cleared, for a sender that has checked the queue itself.
  Record* next_record() {
    int key;
    X_beginCriticalSection(&key);
    Record* r = &records[next];
    next = (next + 1) % N;
    X_endCriticalSection(key);
    *r = Record{};
    return r;
  }

  // Forgets every record (a reboot in tests).
  void reset() {
    records = {};
    next = 0;
  }
};
