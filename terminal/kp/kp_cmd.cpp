// The NORMAL commands of the call server (class 0x10): clock and date, call duration, the display
// stream, tones, volume, rings and beeps, the instrument settings, the ring lamp, spot-news
// control and the DSP values; and the parser that sorts them.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app_mcb.h"
#include "appmain.h"
#include "dsp_api.h"
#include "dsptone_api.h"
#include "kp_cmd.h"
#include "lcd_api.h"
#include "kp_mcb.h"
#include "kqs.h"

namespace {

UINT16 spy() { return kp_mcb.kp_spy_key; }

bool hbs() { return kp_mcb.protocol == KP_PROTOCOL_HBS; }

// The clock is set from the first date only; later dates only move the displayed time.
bool first_date_taken = false;

void lcd(int event, int command, int value = 0, const char* text = nullptr) {
  cm_send_to_lcd_message(event, command, value, text);
}
void dsp(int event, int value, int value2) { cm_send_to_dsp_message(event, value, value2); }

DspChannelRecord& channel0() { return main_mcb.dsp_channel[0]; }

// A value the server gives for a table row is kept only when it is a row of that table.
void store_row(UINT16& field, UINT32 value, UINT32 rows) {
  if (value < rows) field = static_cast<UINT16>(value);
}

constexpr UINT32 KP_VOLUME_STEPS = 8;
constexpr UINT32 KP_RING_FREQ_ROWS = 16;
constexpr UINT32 KP_RING_CADENCE_ROWS = 17;

// ---- Sub-codes of NORMAL_DGP_MSG ---------------------------------------------------------------

enum MsgAction : UINT8 { MSG_NONE, MSG_DSP_MODE, MSG_KEYTONE, MSG_CLOCK_MODE, MSG_CLOCK_SWITCH };

struct MsgCode {
  const char* trace;
  MsgAction action;
  UINT8 value;  // DSP mode, key tone switch, clock mode, or display control
};

constexpr std::array<MsgCode, 31> msg_codes = {{
    {"[HBS] - SPEAKER ON", MSG_DSP_MODE, 0},
    {"[HBS] - SPEAKER OFF", MSG_DSP_MODE, 1},
    {"[HBS] - MUTE_ON", MSG_DSP_MODE, 2},
    {"[HBS] - MUTE_OFF", MSG_DSP_MODE, 3},
    {"[HBS] - KTONE_ON", MSG_KEYTONE, 1},
    {"[HBS] - KTONE_ON", MSG_KEYTONE, 0},  // the server's key-tone-off code; the trace is as it was
    {"[HBS] - DUR_ON", MSG_NONE, 0},
    {"[HBS] - DUR_OFF", MSG_NONE, 0},
    {"[HBS] - CLKMD_12", MSG_CLOCK_MODE, 0},
    {"[HBS] - CLKMD_24", MSG_CLOCK_MODE, 1},
    {"[HBS] - DATE_KOR_UP", MSG_NONE, 0},
    {"[HBS] - DATE_KOR_LO", MSG_NONE, 0},
    {"[HBS] - DATE_USA_UP", MSG_NONE, 0},
    {"[HBS] - DATE_USA_LO", MSG_NONE, 0},
    {"[HBS] - TIME_ON", MSG_CLOCK_SWITCH, KP_LCD_CTRL_CLOCK_ON},
    {"[HBS] - TIME_OFF", MSG_CLOCK_SWITCH, KP_LCD_CTRL_CLOCK_OFF},
    {"REQ_VERS", MSG_NONE, 0},
    {"DOR_RLY", MSG_NONE, 0},
    {"SPF_MODE", MSG_NONE, 0},
    {"HFU_MODE", MSG_NONE, 0},
    {"MIC_ON", MSG_NONE, 0},
    {"MIC_OFF", MSG_NONE, 0},
    {"[HBS] - HDSET_ON", MSG_DSP_MODE, 4},
    {"[HBS] - HDSET_OFF", MSG_DSP_MODE, 5},
    {"[HBS] - OFHK_RING", MSG_NONE, 0},
    {"[HBS] - CURSOR_ON", MSG_NONE, 0},
    {"[HBS] - CURSOR_OFF", MSG_NONE, 0},
    {"[HBS] - PATH_HNDSET", MSG_NONE, 0},
    {"[HBS] - PATH_SPKR", MSG_NONE, 0},
    {"[HBS] - EMIC_ON", MSG_NONE, 0},
    {"[HBS] - EMIC_OFF", MSG_NONE, 0},
}};

constexpr UINT8 KP_MSG_COUNT_MAX = 7;

void keytone(int on) {
  set_keytone_onoff(on);
}

void headset_on() {
  Xspy(spy(), SPY_LEVEL_ENTER, "[HBS] - HDSET_ON");
  dsp(KP_DSP_MODE, 4, 0);
}

// ---- Display stream of NORMAL_DGP_LCD ----------------------------------------------------------

enum LcdStep : UINT8 {
  STEP_END,      // display command 0, stop
  STEP_COMMAND,  // display command (code - shift)
  STEP_VALUE,    // display command (code - shift) with the next byte
  STEP_TEXT,     // display data of a kind, length-prefixed text
  STEP_JUMP,     // stop at position 200
};

struct LcdCode {
  LcdStep step;
  UINT8 arg;  // subtracted from the code (commands), or the data kind (texts)
};

// By code 0-31; 32 and above stop the stream.
constexpr std::array<LcdCode, 32> lcd_codes = [] {
  std::array<LcdCode, 32> t{};
  t[0] = {STEP_END, 0};
  for (int c = 1; c <= 5; c++) t[c] = {STEP_COMMAND, 0};
  t[6] = t[7] = {STEP_VALUE, 0};
  t[8] = {STEP_TEXT, 0};
  for (int c = 9; c <= 21; c++) t[c] = {STEP_COMMAND, 1};
  t[22] = {STEP_JUMP, 0};
  for (int c = 23; c <= 28; c++) t[c] = {STEP_COMMAND, 1};
  t[29] = {STEP_VALUE, 1};
  t[30] = {STEP_TEXT, 1};
  t[31] = {STEP_TEXT, 2};
  return t;
}();

constexpr size_t KP_LCD_JUMP = 200;

// ---- Parser ------------------------------------------------------------------------------------

constexpr size_t KP_DSP_VALUE_LEN = 58;

// DGP_MSG's sub-codes at [2] onward, as many as its count [1] says (a count above 7 does nothing).
size_t msg_needs(KpView p) {
  UINT8 count = p.u8(1);
  return count >= 1 && count <= KP_MSG_COUNT_MAX ? 2 + static_cast<size_t>(count) : 0;
}
size_t dsp_value_needs(KpView) { return KP_DSP_VALUE_LEN; }

const KpCommandRow normal_rows[] = {
    // A missing day or month reads as 0, which the date's own check refuses.
    {15, kp_fn_normal_dgp_date},
    {16, kp_fn_normal_duration},
    {17, kp_fn_normal_led},
    {18, kp_fn_normal_dgp_msg, msg_needs,
     "a missing sub-code reads as 0, SPEAKER ON, and would put the call on the loudspeaker"},
    // Zeros end the stream (code 0); a text cut short ends where its zeros begin.
    {19, kp_fn_normal_dgp_lcd},
    {20, kp_fn_normal_dgp_tone},  // code 0 stops the tone
    {21, kp_fn_normal_dgp_vol},
    {22, kp_fn_normal_dgp_brng},
    {23, kp_fn_normal_dgp_bton},
    {24, kp_fn_normal_dgp_ring},  // pattern 0 stops the ring
    // The tone table alone is loaded only whole (see the handler): its missing records would be
    // zeros and silence the tones they stand for.
    {25, kp_fn_normal_dgp_inst},
    {34, kp_fn_normal_dgp_ringled},
    {37, kp_fn_normal_page_all},
    {62, kp_fn_normal_disp_info},
    {71, kp_fn_normal_dsp_value, dsp_value_needs,
     "missing gain codes and ring levels read as 0, the lowest rows: calls and rings would go near silent"},
};

}  // namespace

void kp_cmd_reset_ram() {
  first_date_taken = false;
  kp_ring_led = KpRingLed{};
}

bool kp_run_command(std::span<const KpCommandRow> rows, const char* kind, UINT8 id, KpView payload) {
  for (const KpCommandRow& row : rows) {
    if (row.id != id) continue;
    if (row.needs != nullptr && !payload.has(row.needs(payload)))
      Xspy(spy(), SPY_LEVEL_MINOR, "KP: %s %d of %d payload bytes refused: %s", kind, id, static_cast<int>(payload.len),
           row.harm);
    else
      row.fn(payload);
    return true;
  }
  return false;
}

void kp_fn_normal_parser(KpView datagram) {
  KpHeader h{datagram};
  UINT8 id = h.msg_id();
  if (id < KP_NORMAL_EVENT_str.size())
    Xspy(spy(), SPY_LEVEL_EVENT, "KP:                         <========   [%s][%d] ", kp_normal_name(id), id);
  kp_run_command(normal_rows, "NORMAL", id, h.payload());
}

// ---- Handlers ----------------------------------------------------------------------------------

void kp_fn_normal_dgp_date(KpView p) {
  UINT8 day = p.u8(3), month = p.u8(4), hour = p.u8(5), minute = p.u8(6), second = p.u8(7);
  // mktime would carry an impossible field into the next one and set a date the server never sent.
  if (day < 1 || day > 31 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) {
    Xspy(spy(), SPY_LEVEL_MINOR, "KP: date refused (%d/%d %d:%d:%d)", day, month, hour, minute, second);
    return;
  }
  struct tm t {};
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_year = p.u8(8) + 100;
  t.tm_isdst = -1;
  time_t seconds = mktime(&t);
  if (seconds == static_cast<time_t>(-1)) return;
  if (!first_date_taken) {
    timespec ts{seconds, 0};
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) first_date_taken = true;
  } else {
    lcd_set_difftime(seconds);
  }
  lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_DATE);
}

void kp_fn_normal_duration(KpView p) {
  switch (p.u8(1)) {
    case 0:
    case 1:
      lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_DURATION_START);
      break;
    case 2:
      lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_DURATION_STOP);
      break;
    case 3:
      lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_DURATION_POS, p.u8(2));
      break;
    default:
      break;
  }
}

void kp_fn_normal_led(KpView) { Xspy(spy(), SPY_LEVEL_ENTER, "KP: normal_duration(Not Used)"); }

void kp_fn_normal_dgp_msg(KpView p) {
  UINT8 count = p.u8(1);
  if (count == 0 || count > KP_MSG_COUNT_MAX) return;
  for (size_t i = 0; i < count; i++) {
    UINT8 code = p.u8(2 + i);
    if (code >= msg_codes.size()) continue;
    const MsgCode& m = msg_codes[code];
    if (m.action == MSG_CLOCK_SWITCH) lcd(LCD_EVENT_CONTROL, m.value);
    Xspy(spy(), SPY_LEVEL_ENTER, "%s", m.trace);
    switch (m.action) {
      case MSG_DSP_MODE:
        dsp(KP_DSP_MODE, m.value, 0);
        break;
      case MSG_KEYTONE:
        keytone(m.value);
        break;
      case MSG_CLOCK_MODE:
        lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_CLOCK_MODE, m.value);
        break;
      default:
        break;
    }
  }
}

void kp_fn_normal_dgp_lcd(KpView p) {
  size_t pos = 0;  // the sub-command at position pos begins at payload byte pos + 1
  bool ended = false;
  bool send_end = true;  // a stop still ends the display update when the byte there is 0
  while (!ended && pos < KP_LCD_STREAM_END) {
    UINT8 code = p.u8(pos + 1);
    if (code >= lcd_codes.size()) break;  // the code itself is the byte at the stop: not 0
    const LcdCode& c = lcd_codes[code];
    switch (c.step) {
      case STEP_END:
        lcd(LCD_EVENT_COMMAND, 0);
        ended = true;
        send_end = false;
        break;
      case STEP_COMMAND:
        lcd(LCD_EVENT_COMMAND, code - c.arg);
        pos += 1;
        break;
      case STEP_VALUE:
        lcd(LCD_EVENT_COMMAND, code - c.arg, p.u8(pos + 2));
        pos += 2;
        break;
      case STEP_TEXT: {
        size_t n = p.u8(pos + 2);
        if (n > 0) {
          char text[KP_LCD_TEXT_SIZE] = {};
          p.copy(pos + 3, text, n < KP_LCD_TEXT_SIZE - 1 ? n : KP_LCD_TEXT_SIZE - 1);
          lcd(LCD_EVENT_DATA, c.arg, 0, text);
        }
        pos += n + 2;
        break;
      }
      case STEP_JUMP:
        pos = KP_LCD_JUMP;
        ended = true;
        break;
    }
  }
  if (send_end && p.u8(pos + 1) == 0) lcd(LCD_EVENT_COMMAND, 0);
}

void kp_fn_normal_dgp_tone(KpView p) {
  dsp(KP_DSP_TONE, p.u8(1), p.u8(2));
}

void kp_fn_normal_dgp_vol(KpView p) {
  UINT8 kind = p.u8(1), level = p.u8(2);
  dsp(KP_DSP_VOLUME, kind, level);
  if (hbs() && kind != 3) lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_VOLUME_BAR, static_cast<UINT8>(kind * 16 + level % 16));
}

void kp_fn_normal_dgp_brng(KpView p) {
  Xspy(spy(), SPY_LEVEL_ENTER, "KP: normal_dgp_brng");
  Xspy(spy(), SPY_LEVEL_ENTER, "    - kind_tone : %d", p.u8(1));
  kp_offhook_ring_on(0, p.u8(1), 2);
}

void kp_fn_normal_dgp_bton(KpView p) {
  Xspy(spy(), SPY_LEVEL_ENTER, "KP: normal_dgp_bton");
  Xspy(spy(), SPY_LEVEL_ENTER, "    - kind_tone : %d", p.u8(1));
  dsp(KP_DSP_BEEP, p.u8(1) + 1, 0);
}

void kp_fn_normal_dgp_ring(KpView p) {
  UINT8 pattern = p.u8(1);
  dsp(KP_DSP_RING, pattern, 0);
  // Pattern 0 would give row -1: the lamp task reads the cadence table by this row.
  if (pattern >= 1) store_row(channel0().ring_cadence, pattern - 1U, KP_RING_CADENCE_ROWS);
}

void kp_fn_normal_dgp_inst(KpView p) {
  if (p.u8(21) != 0) headset_on();
  keytone(p.u8(17) != 0 ? 1 : 0);
  DspChannelRecord& ch = channel0();
  store_row(ch.side_vol, p.u8(1), KP_VOLUME_STEPS);
  store_row(ch.ring_vol, p.u8(3), KP_VOLUME_STEPS);
  store_row(ch.ring_freq, p.u8(15), KP_RING_FREQ_ROWS);
  store_row(ch.off_ring_vol, p.u8(23), KP_VOLUME_STEPS);
  // A partial table would silence the tones it leaves out: only a whole one is loaded.
  if (p.has(KP_INST_TONES + KP_TONE_RECORDS * KP_TONE_RECORD_SIZE)) {
    UINT8 tones[KP_TONE_RECORDS * KP_TONE_RECORD_SIZE];
    p.copy(KP_INST_TONES, tones, sizeof tones);
    printf("set_tonetable...normal_dgp_inst\n");
    set_tonetable(tones);
  }
  lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_CLOCK_MODE, p.u8(18) == 8 ? 0 : 1);
  lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_DATE_MODE, p.u8(19));
  lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_DURATION_POSITION, p.u8(22));
  lcd(LCD_EVENT_CONTROL, KP_LCD_CTRL_CLOCK_POSITION, p.u8(25));
}

void kp_fn_normal_page_all(KpView) {}

void kp_fn_normal_disp_info(KpView p) {
  Xspy(spy(), SPY_LEVEL_FATAL, "KP: normal_disp_info");
  Xspy(spy(), SPY_LEVEL_FATAL, "    - sub_id    : %d", p.u8(0));
  Xspy(spy(), SPY_LEVEL_FATAL, "    - serv_type : %d", p.u8(1));
  Xspy(spy(), SPY_LEVEL_FATAL, "    - command   : %d", p.u8(2));
  Xspy(spy(), SPY_LEVEL_FATAL, "    - position  : %d", p.u8(4));
  if (hbs()) return;
  if (p.u8(2) == 1) {
    lcd(LCD_EVENT_SPOT_CONTROL, KP_SPOT_START);
    printf("spot news started!!!\n");
  } else {
    lcd(LCD_EVENT_SPOT_CONTROL, KP_SPOT_STOP);
    printf("spot news stop!!!\n");
  }
}

// ---- DSP values --------------------------------------------------------------------------------

const std::array<KpGainRow, 16> tbl_handset_tx_gain_conv_d = {{
    {33, 0}, {36, 0}, {39, 0}, {42, 0}, {45, 0}, {48, 0}, {51, 0}, {54, 0},
    {57, 0}, {60, 0}, {63, 0}, {66, 0}, {69, 0}, {72, 0}, {75, 0}, {78, 0},
}};
const std::array<KpGainRow, 16> tbl_handset_tx_gain_conv_a = {{
    {33, 0}, {36, 0}, {39, 0}, {42, 0}, {53, -9}, {57, -9}, {60, -9}, {63, -9},
    {66, -9}, {69, -9}, {72, -9}, {75, -9}, {78, -9}, {81, -9}, {84, -9}, {84, -9},
}};
const std::array<KpGainRow, 16> tbl_handset_rx_gain_conv = {{
    {-58, 2}, {-52, 2}, {-46, 2}, {-40, 2}, {-34, 2}, {-28, 2}, {-27, 2}, {-21, 2},
    {-15, 2}, {-9, 2}, {-3, 2}, {-3, 8}, {-3, 14}, {-3, 20}, {-3, 24}, {-3, 28},
}};
const std::array<KpGainRow, 16> tbl_handsfree_tx_gain_conv = {{
    {51, 0}, {54, 0}, {57, 0}, {60, 0}, {63, 0}, {66, 0}, {69, 0}, {72, 0},
    {75, 0}, {78, 0}, {81, 0}, {84, 0}, {84, 4}, {84, 8}, {84, 12}, {84, 16},
}};
const std::array<KpGainRow, 24> tbl_handsfree_rx_gain_conv = {{
    {-51, 0}, {-48, 0}, {-45, 0}, {-42, 0}, {-39, 0}, {-36, 0}, {-33, 0}, {-30, 0},
    {-27, 0}, {-24, 0}, {-21, 0}, {-18, 0}, {-15, 0}, {-12, 0}, {-9, 0},  {-6, 0},
    {-6, 4},  {-6, 7},  {-6, 10}, {-6, 13}, {-6, 16}, {-6, 19}, {-6, 22}, {-6, 25},
}};
const std::array<INT16, 16> tbl_hs_tone_cov = {2920, 2920, 2920, 2920, 2920,  2920,  2920,  3277,
                                               4125, 5193, 6538, 8231, 10362, 13045, 16422, 20675};
const std::array<INT16, 24> tbl_hf_tone_cov = {2920, 2920, 2920, 2920, 2920, 2920, 2920, 2920,
                                               2920, 2920, 2920, 2920, 2920, 2920, 2920, 2920,
                                               3093, 3471, 3894, 4370, 4903, 5501, 6538, 7770};

namespace {

// Row of a gain code: (code - offset) / 2 within the table.
size_t gain_row(UINT8 code, int offset, size_t rows) {
  int row = (static_cast<int>(code) - offset) / 2;
  if (row < 0) row = 0;
  if (row > static_cast<int>(rows) - 1) row = static_cast<int>(rows) - 1;
  return static_cast<size_t>(row);
}

void put_gain(INT32* analog, INT32* aer, size_t step, const KpGainRow& row) {
  analog[step] = row.analog;
  aer[step] = row.aer;
}

constexpr size_t KP_DSPV_HS_TX = 0;
constexpr size_t KP_DSPV_HS_RX = 8;
constexpr size_t KP_DSPV_FRAME = 16;
constexpr size_t KP_DSPV_JITTER = 17;
constexpr size_t KP_DSPV_TOS = 18;
constexpr size_t KP_DSPV_RING = 19;
constexpr size_t KP_DSPV_SPK_TX = 34;
constexpr size_t KP_DSPV_SPK_RX = 42;
constexpr UINT8 KP_RING_LEVEL_KEEP = 0xFF;

}  // namespace

void kp_fn_normal_dsp_value(KpView p) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: normal_dsp_value");
  Xspy(spy(), SPY_LEVEL_ENTER, "    - frame_size    : %d(x10ms)", p.u8(KP_DSPV_FRAME));
  Xspy(spy(), SPY_LEVEL_ENTER, "    - jitter_size   : %d(x10ms)", p.u8(KP_DSPV_JITTER));
  Xspy(spy(), SPY_LEVEL_ENTER, "    - tos           : %d", p.u8(KP_DSPV_TOS));

  // The packet time is kept in a byte: 26 units and more would wrap to a few ms.
  UINT32 frame = p.u8(KP_DSPV_FRAME) * 10U;
  if (frame == 0) frame = 10;
  if (frame <= 0xFF)
    kp_mcb.frame_size = static_cast<UINT8>(frame);
  else
    Xspy(spy(), SPY_LEVEL_MINOR, "KP: frame size %d(x10ms) refused", p.u8(KP_DSPV_FRAME));

  kp_set_tos(p.u8(KP_DSPV_TOS));
  set_socket_option_for_signal(p.u8(KP_DSPV_TOS));

  for (size_t i = 0; i < KP_GAIN_STEPS; i++) {
    UINT8 level = p.u8(KP_DSPV_RING + i);
    if (level != KP_RING_LEVEL_KEEP) actual_ring_vol[i] = level;

    size_t tx = gain_row(p.u8(KP_DSPV_HS_TX + i), 16, 16);
    put_gain(dHandSet_AnalogTx_Gain_T, dHandSet_Aer_tx_d_Gain_T, i, tbl_handset_tx_gain_conv_d[tx]);
    put_gain(aHandSet_AnalogTx_Gain_T, aHandSet_Aer_tx_d_Gain_T, i, tbl_handset_tx_gain_conv_a[tx]);

    size_t rx = gain_row(p.u8(KP_DSPV_HS_RX + i), 14, 16);
    put_gain(HandSet_AnalogRx_Gain_T, HandSet_Aer_rx_d_Gain_T, i, tbl_handset_rx_gain_conv[rx]);
    hs_tone_level[i] = tbl_hs_tone_cov[rx];

    size_t stx = gain_row(p.u8(KP_DSPV_SPK_TX + i), 14, 16);
    put_gain(Speaker_AnalogTx_Gain_T, Speaker_Aer_tx_d_Gain_T, i, tbl_handsfree_tx_gain_conv[stx]);
  }
  for (size_t i = 0; i < KP_SPK_RX_STEPS; i++) {
    size_t row = p.u8(KP_DSPV_SPK_RX + i) / 2U;
    if (row > tbl_handsfree_rx_gain_conv.size() - 1) row = tbl_handsfree_rx_gain_conv.size() - 1;
    put_gain(Speaker_AnalogRx_Gain_T, Speaker_Aer_rx_d_Gain_T, i, tbl_handsfree_rx_gain_conv[row]);
    if (i < KP_GAIN_STEPS) hf_tone_level[i] = tbl_hf_tone_cov[row];
  }
}
