// Memory segments and the buffer partitions carved from them. Carved space is never returned;
// every buffer carries a tag word in front, and one more tag follows the last buffer, so a
// write past any data area shows at the free.
#include <cstring>

#include "kqs_internal.h"

namespace {

// Carves buffer partitions out of storage the caller supplies and hands out fixed-size buffers
// from them. A segment only moves a pointer forward through its storage; a partition is one carved
// block with its record, a tagged header and data area per buffer, and a closing tag. Free buffers
// are linked through their own data areas. Allocation pops the head of that list and free pushes
// onto it, each switching the tag between the free and used ranges.
KQS_BUFHDR* hdrOf(const KQS_PCB* p, UINT32 i) {
  return reinterpret_cast<KQS_BUFHDR*>(p->first + static_cast<size_t>(i) * (p->bufSize + sizeof(KQS_BUFHDR)));
}

// The free link lives in the first word of a free buffer's data area.
void*& freeLink(void* data) { return *static_cast<void**>(data); }

}  // namespace

// Takes the next bytes of the segment: a size of 20 moves nextByte by 24. The test n < size
// catches a size so large that rounding wraps. The two fields change in separate steps, hence the
// critical section around the call in XpCreate.
void* kq_kAlloc(KQS_SEG* seg, size_t size) {
  size_t n = kqsRound8(size);
  if (seg == nullptr || n == 0 || n < size || n > seg->freeBytes) return nullptr;
  void* p = seg->nextByte;
  seg->nextByte += n;
  seg->freeBytes -= static_cast<UINT32>(n);
  return p;
}

// For 3 buffers of 10 bytes, s becomes 16 and the buffers take (16 + 8) * 3 = 72 bytes, with the
// partition record and closing tag on top.
size_t XpStorageNeeded(UINT32 count, UINT32 size) {
  size_t s = size < 4 ? 4 : size;
  s = kqsRound8(s);
  return (s + sizeof(KQS_BUFHDR)) * static_cast<size_t>(count) + KQS_PCB_OVERHEAD;
}

XStatus XsegCreate(const char* name, void* storage, UINT32 size, XSEGID* segment) {
  if (segment != nullptr) *segment = nullptr;
  if (name == nullptr || g_kqvEnv.attr == nullptr) return XS_NO_SEG;
  XSEGID dup;
  if (XsegIdentify(name, &dup) == XS_OK) return XS_SEG_NAME_USED;
  int key;
  X_beginCriticalSection(&key);
  KQS_SEG* s = g_kqvEnv.segFree;
  if (s != nullptr) {
    g_kqvEnv.segFree = s->nextFree;
    s->nextFree = nullptr;
    s->inUse = 1;
  }
  X_endCriticalSection(key);
  if (s == nullptr) return XS_NO_SEG;
  // Buffers rely on 8-byte alignment: skip to the first boundary of the storage.
  auto addr = reinterpret_cast<uintptr_t>(storage);
  // An address ending in hex digit 5 gives a skip of 3, which is also taken off the usable size.
  // Null storage, or storage no longer than the skip, makes a segment of size 0 from which nothing
  // can be carved.
  size_t skip = kqsRound8(addr) - addr;
  kq_mcpy(s->name, name);
  s->base = static_cast<char*>(storage) + skip;
  s->size = storage == nullptr ? 0 : (size > skip ? static_cast<UINT32>(size - skip) : 0);
  s->freeBytes = s->size;
  s->nextByte = s->base;
  s->partitions = nullptr;
  s->numPartitions = 0;
  if (segment != nullptr) *segment = s;
  return XS_OK;
}

XStatus XsegIdentify(const char* name, XSEGID* segment) {
  if (segment != nullptr) *segment = nullptr;
  if (name == nullptr || g_kqvEnv.attr == nullptr) return XS_NAME_NOT_FOUND;
  for (UINT32 i = 0; i < g_kqvEnv.attr->numSegments; i++) {
    KQS_SEG* s = &g_kqvEnv.segTable[i];
    if (s->inUse && kq_mcmp(s->name, name)) {
      if (segment != nullptr) *segment = s;
      return XS_OK;
    }
  }
  return XS_NAME_NOT_FOUND;
}

XStatus XseggetName(XSEGID segment, char* buffer) {
  if (buffer == nullptr) return XS_NO_RESULT_BUF;
  if (SEG_INVALID(segment)) return XS_INVALID_SEG;
  memcpy(buffer, segment->name, KQS_NAME_LEN);
  buffer[KQS_NAME_LEN] = '\0';
  return XS_OK;
}

XStatus XpCreate(const char* name, UINT32 count, UINT32 size, XSEGID segment, UINT32 ownerMode, XTID owner,
                 XPID* partition) {
  if (partition != nullptr) *partition = nullptr;
  if (SEG_INVALID(segment)) return XS_INVALID_SEG;
  UINT32 bufSize = static_cast<UINT32>(kqsRound8(size < 4 ? 4 : size));
  // A size near the top of the range wraps when rounded up: 0xFFFFFFFC would become 0.
  if (bufSize < size) return XS_NO_BUF;
  size_t need = XpStorageNeeded(count, size);
  int key;
  X_beginCriticalSection(&key);
  auto* p = static_cast<KQS_PCB*>(kq_kAlloc(segment, need));
  X_endCriticalSection(key);
  if (p == nullptr) return XS_NO_BUF;

  memset(p, 0, sizeof(*p));
  kq_mcpy(p->name, name ? name : "");
  p->owner = (ownerMode == X_PART_OWNED) ? (owner ? owner : kqvSelf()) : nullptr;
  p->count = count;
  p->bufSize = bufSize;
  p->freeCount = count;
  p->first = reinterpret_cast<char*>(p) + KQS_PCB_HEAD;
  p->last = count ? reinterpret_cast<char*>(hdrOf(p, count - 1)) : p->first;
  // link points at the place where the next buffer's address belongs, first freeList and then the
  // first word of the previous buffer. The list therefore runs in address order, and a count of 0
  // leaves freeList null.
  void** link = &p->freeList;
  for (UINT32 i = 0; i < count; i++) {
    KQS_BUFHDR* h = hdrOf(p, i);
    kqsTagSet(h, KQS_TAG_FREE);
    h->unused = 0;
    void* data = h + 1;
    *link = data;
    link = &freeLink(data);
  }
  *link = nullptr;
  // XpBfree checks the tag behind a buffer, and for the last buffer this is the one it finds.
  kqsTagSet(hdrOf(p, count), KQS_TAG_FREE);  // the tag after the last buffer

  X_beginCriticalSection(&key);
  p->next = segment->partitions;
  segment->partitions = p;
  segment->numPartitions++;
  X_endCriticalSection(key);
  if (partition != nullptr) *partition = p;
  return XS_OK;
}

XStatus XpBalloc(XPID partition, void** data) {
  if (data != nullptr) *data = nullptr;
  if (PCB_INVALID(partition)) return XS_PART_NOT_IN_SEG;
  if (partition->owner != nullptr && partition->owner != kqvSelf()) return XS_NOT_OWNER;
  int key;
  X_beginCriticalSection(&key);
  void* d = partition->freeList;
  if (d == nullptr) {
    X_endCriticalSection(key);
    return XS_NO_BUF;
  }
  KQS_BUFHDR* h = static_cast<KQS_BUFHDR*>(d) - 1;
  UINT32 tag = kqsTagGet(h);
  // Checked before freeLink is read, because a damaged tag means the link behind it may be damaged
  // too.
  if (!kqsTagIsFree(tag)) {
    X_endCriticalSection(key);
    XfatalError(XS_BUF_TAG_DAMAGED);
    return XS_BUF_TAG_DAMAGED;
  }
  partition->freeList = freeLink(d);
  partition->freeCount--;
  // The counter goes up with each allocation: 0x10229200 becomes 0x10229301, and a counter of 127
  // goes back to 0.
  kqsTagSet(h, KQS_TAG_USED + (((tag - KQS_TAG_FREE) + 1) & KQS_TAG_COUNTER_MASK));
  X_endCriticalSection(key);
  if (data != nullptr) *data = d;
  return XS_OK;
}

XStatus XpBfree(XPID partition, void* data) {
  if (PCB_INVALID(partition)) return XS_PART_NOT_IN_SEG;
  if (partition->count == 0) return XS_BAD_BUF;
  auto* hc = static_cast<char*>(data) - sizeof(KQS_BUFHDR);
  // With 16-byte buffers the stride is 24, so an offset of 48 from the first header is buffer 2,
  // and 50 is refused.
  size_t stride = partition->bufSize + sizeof(KQS_BUFHDR);
  // Only the start of one of the partition's data areas is a buffer.
  if (data == nullptr || hc < partition->first || hc > partition->last ||
      static_cast<size_t>(hc - partition->first) % stride != 0)
    return XS_BAD_BUF;
  auto* h = reinterpret_cast<KQS_BUFHDR*>(hc);
  auto* after = reinterpret_cast<KQS_BUFHDR*>(hc + stride);
  int key;
  X_beginCriticalSection(&key);
  XStatus fatal = XS_OK;
  UINT32 tag = kqsTagGet(h);
  if (!kqsTagIsValid(kqsTagGet(after))) {
    fatal = XS_BUF_TAG_DAMAGED;  // the data area was overrun
  } else if (kqsTagIsFree(tag)) {
    fatal = XS_BUF_FREED_TWICE;
  } else if (!kqsTagIsUsed(tag)) {
    fatal = XS_BUF_TAG_DAMAGED;
  }
  if (fatal == XS_OK) {
    // Keeps the counter while changing the base: 0x10229301 becomes 0x10229201. The buffer goes to
    // the head of the list, so it is the next one handed out.
    kqsTagSet(h, KQS_TAG_FREE + (tag - KQS_TAG_USED));
    freeLink(data) = partition->freeList;
    partition->freeList = data;
    partition->freeCount++;
  }
  X_endCriticalSection(key);
  if (fatal != XS_OK) {
    // A resumed task gets the code back; the free list stays untouched.
    XfatalError(fatal);
    return fatal;
  }
  return XS_OK;
}

XStatus XpIdentify(const char* name, XSEGID segment, XPID* partition) {
  if (partition != nullptr) *partition = nullptr;
  if (SEG_INVALID(segment)) return XS_INVALID_SEG;
  if (name == nullptr) return XS_NAME_NOT_FOUND;
  for (KQS_PCB* p = segment->partitions; p != nullptr; p = p->next) {
    if (kq_mcmp(p->name, name)) {
      if (partition != nullptr) *partition = p;
      return XS_OK;
    }
  }
  return XS_NAME_NOT_FOUND;
}

// The handle is only compared with the list's entries, and nothing is read through it unless it
// matches. buffer needs KQS_NAME_LEN + 1 bytes.
XStatus XpgetName(XSEGID segment, XPID partition, char* buffer) {
  if (buffer == nullptr) return XS_NO_RESULT_BUF;
  if (SEG_INVALID(segment)) return XS_INVALID_SEG;
  for (KQS_PCB* p = segment->partitions; p != nullptr; p = p->next) {
    if (p == partition) {
      memcpy(buffer, p->name, KQS_NAME_LEN);
      buffer[KQS_NAME_LEN] = '\0';
      return XS_OK;
    }
  }
  return XS_PART_NOT_IN_SEG;
}

XStatus XpInquiry(XPID partition, UINT32* freeCount) {
  if (freeCount != nullptr) *freeCount = 0;
  if (PCB_INVALID(partition)) return XS_PART_NOT_IN_SEG;
  if (freeCount != nullptr) *freeCount = partition->freeCount;
  return XS_OK;
}

// Gives the rounded size: a partition made for 10 bytes reports 16.
XStatus XpSizeInquiry(XPID partition, UINT32* size) {
  if (size != nullptr) *size = 0;
  if (PCB_INVALID(partition)) return XS_PART_NOT_IN_SEG;
  if (size != nullptr) *size = partition->bufSize;
  return XS_OK;
}
