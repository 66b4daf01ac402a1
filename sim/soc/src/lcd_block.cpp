// The LCD interface block with either controller behind it, and the read-back of what it shows.
#include <iconv.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "lcdBlock.h"
#include "socBus.h"

namespace sim::soc {
namespace {

constexpr size_t kWriteLogSize = 4096;
// Every path that sets the address keeps it within 7 bits, so it can index mem without a range
// check. The masks on cgAddress and selected do the same for cgram and regs.
constexpr int kMemory = 0x80;

struct Lcd {
  std::mutex mu;
  bool running = false;
  int type = 0;
  uint32_t setup[4] = {};  // +0x04, +0x08, +0x0C, +0x10
  uint8_t mem[kMemory] = {};
  uint8_t cgram[0x40] = {};
  int address = 0;
  uint64_t version = 0;
  std::condition_variable changed;  // signalled with every step of `version`
  std::deque<LcdWrite> writes;
  // Type 0.
  bool increment = true;
  bool displayOn = false;
  bool cursorOn = false;
  bool blinkOn = false;
  bool cgMode = false;
  int cgAddress = 0;
  uint8_t functionSet = 0;
  // Type 1.
  uint8_t regs[16] = {};
  int selected = 0;

  void powerOn(int t) {
    type = t;
    memset(setup, 0, sizeof setup);
    memset(mem, t == 1 ? 0xA0 : 0x20, sizeof mem);
    memset(cgram, 0, sizeof cgram);
    memset(regs, 0, sizeof regs);
    address = 0;
    increment = true;
    displayOn = false;
    cursorOn = blinkOn = cgMode = false;
    cgAddress = 0;
    functionSet = 0;
    selected = 0;
    writes.clear();
    bump();
  }
  void bump() {
    version++;
    changed.notify_all();
  }
};

Lcd& lcd() {
  static Lcd* l = new Lcd;  // never destroyed: viewer threads may outlive static teardown
  return *l;
}

// The two rows of type 0 memory end at 0x27 and 0x67; the counter runs from one row to the other.
int type0Next(int a, bool up) {
  // An address in the gap between the rows, such as 0x30, just steps by one until it reaches 0x40.
  if (up) return a == 0x27 ? 0x40 : a == 0x67 ? 0x00 : (a + 1) & 0x7F;
  return a == 0x40 ? 0x27 : a == 0x00 ? 0x67 : (a - 1) & 0x7F;
}

void type0Command(Lcd& l, uint8_t v) {
  // The highest set bit names the command, so the tests must run from 0x80 down. 0xC5 sets address
  // 0x45 even though its 0x40 bit is set too.
  if (v & 0x80) {
    l.address = v & 0x7F;
    l.cgMode = false;
  } else if (v & 0x40) {
    l.cgAddress = v & 0x3F;
    l.cgMode = true;
  } else if (v & 0x20) {
    l.functionSet = v;
  } else if (v & 0x10) {
    // 0x14 moves the address up and 0x10 moves it down.
    if (!(v & 0x08)) l.address = type0Next(l.address, v & 0x04);  // cursor move; display shift ignored
  } else if (v & 0x08) {
    l.displayOn = v & 0x04;
    l.cursorOn = v & 0x02;
    l.blinkOn = v & 0x01;
  } else if (v & 0x04) {
    l.increment = v & 0x02;
  } else if (v & 0x02) {
    l.address = 0;
    l.cgMode = false;
  } else if (v & 0x01) {
    memset(l.mem, 0x20, sizeof l.mem);
    l.address = 0;
    l.increment = true;
    l.cgMode = false;
  }
}

void type0Data(Lcd& l, uint8_t v) {
  if (l.cgMode) {
    l.cgram[l.cgAddress] = v;
    // This address wraps from 0x3F to 0 and counts up whatever increment says, unlike the display
    // address below.
    l.cgAddress = (l.cgAddress + 1) & 0x3F;
    return;
  }
  l.mem[l.address] = v;
  l.address = type0Next(l.address, l.increment);
}

void type1Data(Lcd& l, uint8_t v) {
  // Every register keeps its last value for lcdBlockRegister; registers 1, 8 and 9 also act on
  // memory.
  l.regs[l.selected] = v;
  switch (l.selected) {
    case 1:
      if (v == 0x55) {
        memset(l.mem, 0xA0, sizeof l.mem);
        l.address = 0;
      }
      break;
    case 8:
      // Register 8 sets where register 9 stores. After 0x40 here, two writes to register 9 fill
      // 0x40 and 0x41 and leave the address at 0x42.
      l.address = v & 0x7F;
      break;
    case 9:
      l.mem[l.address] = v;
      l.address = (l.address + 1) & 0x7F;
      break;
    default:
      break;
  }
}

uint32_t lcdRead(void*, uint32_t offset, int) {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  switch (offset & ~3u) {
    case 0x04:
    case 0x08:
    case 0x0C:
    case 0x10:
      return l.setup[(offset >> 2) - 1];
    case kLcdInstReg:
      return l.type == 0 ? static_cast<uint32_t>(l.address) : 0;  // busy flag clear
    case kLcdDataReg: {
      uint8_t v = 0;
      if (l.type == 0) {
        v = l.cgMode ? l.cgram[l.cgAddress] : l.mem[l.address];
        if (l.cgMode)
          l.cgAddress = (l.cgAddress + 1) & 0x3F;
        else
          l.address = type0Next(l.address, l.increment);
      } else if (l.selected == 9) {
        v = l.mem[l.address];
        l.address = (l.address + 1) & 0x7F;
      } else {
        v = l.regs[l.selected];
      }
      l.bump();
      return v;
    }
    default:
      return 0;
  }
}

void lcdWrite(void*, uint32_t offset, uint32_t value, int) {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  offset &= ~3u;
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case 0x04:
    case 0x08:
    case 0x0C:
    case 0x10:
      l.setup[(offset >> 2) - 1] = value;
      return;
    case kLcdInstReg:
      if (l.type == 0)
        type0Command(l, v);
      else
        l.selected = v & 0x0F;
      break;
    case kLcdDataReg:
      if (l.type == 0)
        type0Data(l, v);
      else
        type1Data(l, v);
      break;
    default:
      return;
  }
  if (l.writes.size() == kWriteLogSize) l.writes.pop_front();
  l.writes.push_back({offset, value});
  l.bump();
}

int lcdModelTag;  // the bus knows a window by its model pointer

// ---- Type 1 font: display code -> EUC-KR -> UTF-8 ----

struct FontRange {
  uint16_t first, last;  // display codes
  uint16_t euc;          // EUC-KR code of `first`
};
// No range carries into the high byte, so adding the distance from first stays in one EUC-KR row:
// 0x0022 gives 0xA1A2 + 2 = 0xA1A4.
constexpr FontRange kFont[] = {
    {0x0020, 0x007C, 0xA1A2}, {0x007D, 0x007F, 0xA2A1}, {0x00A0, 0x00EF, 0xA2A4}, {0x0120, 0x017E, 0xA4A1},
    {0x01A0, 0x01FE, 0xA5A1}, {0x0220, 0x027F, 0xA786}, {0x02A0, 0x02A9, 0xA7E6}, {0x02AA, 0x02FF, 0xAAA1},
    {0x0320, 0x037E, 0xABA1}, {0x03A0, 0x03FD, 0xACA1},
};
constexpr uint16_t kSyllableFirst = 0x0400, kSyllableLast = 0x0D2D;  // 0xB0A1-0xC8FE, 94 per row
constexpr uint16_t kNarrowFirst = 0x0D6B;  // 0x0D6B + c: the single-byte character c, full width

std::mutex iconvMu;

std::string eucToUtf8(uint8_t hi, uint8_t lo) {
  // One converter with its own state serves every caller, so the lock covers opening, resetting
  // and using it.
  std::lock_guard<std::mutex> g(iconvMu);
  static iconv_t cd = iconv_open("UTF-8", "EUC-KR");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char in[2] = {static_cast<char>(hi), static_cast<char>(lo)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 2, ol = sizeof out;
  // The all-null call returns the converter to its initial state, so an earlier failed conversion
  // leaves nothing behind.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return "";
  return std::string(out, op - out);
}

bool knownCode(uint16_t code) {
  if (code >= kNarrowFirst && code < kNarrowFirst + 0x80) return true;
  if (code >= kSyllableFirst && code <= kSyllableLast) return true;
  for (const FontRange& r : kFont)
    if (code >= r.first && code <= r.last) return true;
  return false;
}

// Every byte gives exactly one character, so an unprintable one does not shift the columns after
// it.
std::string printable(uint8_t c) { return c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "?"; }

std::string rowText(const Lcd& l, int row) {
  std::string s;
  if (l.type == 0) {
    // Row 1 starts at 0x40, not straight after row 0, matching the address jump in type0Next.
    for (int i = 0; i < kLcdType0Columns; i++) s += printable(l.mem[row * 0x40 + i]);
  } else {
    s = lcdType1RowToUtf8(l.mem + row * kLcdType1RowBytes, kLcdType1RowBytes);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string lcdType1CodeToUtf8(uint16_t code) {
  // The code 0x0DAC is 0x0D6B + 0x41 and gives "A".
  if (code >= kNarrowFirst && code < kNarrowFirst + 0x80) return printable(static_cast<uint8_t>(code - kNarrowFirst));
  uint16_t euc = 0;
  if (code >= kSyllableFirst && code <= kSyllableLast) {
    int index = code - kSyllableFirst;
    // Each lead byte covers 94 syllables: code 0x045E has index 94, which gives 0xB1A1, the first
    // of the second row.
    euc = static_cast<uint16_t>(((0xB0 + index / 94) << 8) | (0xA1 + index % 94));
  } else {
    for (const FontRange& r : kFont)
      if (code >= r.first && code <= r.last) euc = static_cast<uint16_t>(r.euc + (code - r.first));
  }
  if (euc == 0) return "";
  return eucToUtf8(static_cast<uint8_t>(euc >> 8), static_cast<uint8_t>(euc));
}

// The controller's memory carries no marks between characters, so the row is read the way that
// leaves the fewest bytes unexplained: a byte below 0x10 is the high byte of a code, a lone byte
// with the top bit set is a half-width character, anything else a stray byte.
std::string lcdType1RowToUtf8(const uint8_t* b, int n) {
  enum Kind : uint8_t { kHalf, kPair, kStray };
  // cost[i] is the lowest price of reading bytes i to the end. Filling from the right means cost[i
  // + 1] and cost[i + 2] are ready when needed, and cost[n] = 0 ends the row.
  std::vector<int> cost(n + 1, 0);
  std::vector<Kind> pick(n, kStray);
  for (int i = n - 1; i >= 0; i--) {
    // A stray byte costs 2, a pair with an unknown code 1, and a half-width character or known
    // pair nothing.
    int best = 2 + cost[i + 1];
    Kind k = kStray;
    if (b[i] & 0x80 && cost[i + 1] < best) {
      best = cost[i + 1];
      k = kHalf;
    }
    if (i + 1 < n && b[i + 1] < 0x10) {
      // The low byte comes first in memory. For the row A1 04, half-width plus stray costs 2, but
      // the pair is the known code 0x04A1 and costs 0, so the pair wins.
      int c = (knownCode(static_cast<uint16_t>(b[i] | b[i + 1] << 8)) ? 0 : 1) + cost[i + 2];
      if (c <= best) {
        best = c;
        k = kPair;
      }
    }
    cost[i] = best;
    pick[i] = k;
  }
  std::string s;
  // Only picks reached from the start count; the one stored for the second byte of a pair is
  // skipped.
  for (int i = 0; i < n;) {
    switch (pick[i]) {
      case kHalf:
        s += printable(b[i] & 0x7F);
        i += 1;
        break;
      case kPair: {
        std::string c = lcdType1CodeToUtf8(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
        s += c.empty() ? "?" : c;
        i += 2;
        break;
      }
      case kStray:
        s += "?";
        i += 1;
        break;
    }
  }
  return s;
}

bool lcdBlockStart(int type) {
  Lcd& l = lcd();
  // Taking the old window down first lets a second start change the type with no window mapped
  // during the reset.
  busUnmap(&lcdModelTag);
  {
    std::lock_guard<std::mutex> g(l.mu);
    // Any type other than 1 becomes type 0.
    l.powerOn(type == 1 ? 1 : 0);
    l.running = false;
  }
  // running turns true only once the window is mapped, so after a failure lcdBlockView reports the
  // display as off.
  if (!busMap({"lcd", kLcdBase, kLcdWindow, &lcdModelTag, lcdRead, lcdWrite, nullptr})) return false;
  std::lock_guard<std::mutex> g(l.mu);
  l.running = true;
  return true;
}

void lcdBlockStop() {
  busUnmap(&lcdModelTag);
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  l.running = false;
  l.bump();
}

bool lcdBlockRunning() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  return l.running;
}

LcdView lcdBlockView() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  LcdView v;
  v.type = l.type;
  v.version = l.version;
  // Type 1 counts as on whenever the block runs, while type 0 also needs its display-on command.
  // When off, the rows and cursor keep the defaults of LcdView.
  v.displayOn = l.running && (l.type == 1 || l.displayOn);
  if (!v.displayOn) return v;
  for (int r = 0; r < kLcdRows; r++) v.row[r] = rowText(l, r);
  // Bit 6 of the address is the row and the low six bits the column: 0x45 is row 1, column 5. For
  // type 1 the column counts bytes, not characters.
  v.cursorRow = (l.address >> 6) & 1;
  v.cursorColumn = l.address & 0x3F;
  v.cursorOn = l.type == 0 ? l.cursorOn : l.regs[2] != 0;
  return v;
}

uint64_t lcdBlockVersion() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  return l.version;
}

uint64_t lcdBlockWaitChange(uint64_t seen, std::chrono::steady_clock::time_point until,
                            const std::atomic<bool>* cancel) {
  Lcd& l = lcd();
  std::unique_lock<std::mutex> g(l.mu);
  l.changed.wait_until(g, until, [&] { return l.version != seen || (cancel && *cancel); });
  return l.version;
}

void lcdBlockWakeWaiters() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  l.changed.notify_all();
}

std::vector<uint8_t> lcdBlockMemory() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  return {l.mem, l.mem + kMemory};
}

uint8_t lcdBlockRegister(int reg) {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  return reg >= 0 && reg < 16 ? l.regs[reg] : 0;
}

std::vector<LcdWrite> lcdBlockWrites() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  return {l.writes.begin(), l.writes.end()};
}

void lcdBlockClearWrites() {
  Lcd& l = lcd();
  std::lock_guard<std::mutex> g(l.mu);
  l.writes.clear();
}

}  // namespace sim::soc
