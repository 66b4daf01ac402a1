// The DSP's messages to the host, one handler each, run in the read task "DSPR": the ready
// indication opens the channels, the restart indication records the codecs the DSP offers and
// writes its capability report; the others trace alarms, errors, statistics and debug answers.
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "appConfig.h"
#include "dsp_api.h"
#include "dsp_msg.h"
#include "kqs.h"
#include "qos_api.h"
#include "shellFunc.h"

char dsp_info_str[DSP_INFO_STR_LEN] = {};

namespace {

UINT32 key() { return main_mcb.dspapi_spy_key; }

INT16 s16(const UINT16* p, int offset) { return static_cast<INT16>(p[offset / 2]); }
UINT16 u16(const UINT16* p, int offset) { return p[offset / 2]; }
UINT32 u32(const UINT16* p, int offset) { return static_cast<UINT32>(p[offset / 2]) << 16 | p[offset / 2 + 1]; }

// ---- Ready and restart ----------------------------------------------------------------------------

// The capability report, appended into dsp_info_str (a fixed sequence far below its size).
void add(const char* text) {
  const size_t used = strlen(dsp_info_str);
  snprintf(dsp_info_str + used, sizeof dsp_info_str - used, "%s", text);
}

void addNumber(const char* format, int value) {
  char work[256];
  snprintf(work, sizeof work, format, value);
  add(work);
}

void heading(const char* name, int rule) {
  add("\nDSP Capabilities ");
  add(name);
  add(" ");
  for (int i = 0; i < rule; ++i) add("=");
  add("\n");
}

void separator() { add("=====================================================\n\n"); }

struct BitText {
  UINT16 bit;
  const char* set;
  const char* clear;
};

void addBits(UINT16 word, const BitText* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) add(word & rows[i].bit ? rows[i].set : rows[i].clear);
}

// "<name> enabled\n" or "<name> disabled\n".
struct BitName {
  UINT16 bit;
  const char* name;
};

void addFeatures(UINT16 word, const BitName* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    add(rows[i].name);
    add(word & rows[i].bit ? " enabled\n" : " disabled\n");
  }
}

// One line per bit from bit 0 up: "<prefix>enabled<pad>\n" or "<prefix>disabled<pad>\n".
struct PaddedName {
  const char* prefix;
  const char* pad;
};

void addPadded(UINT16 word, const PaddedName* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    add(rows[i].prefix);
    add(word & (1u << i) ? "enabled" : "disabled");
    add(rows[i].pad);
    add("\n");
  }
}

template <typename T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
  return N;
}

const BitText kCaps1[] = {
    {0x0004, "G.723.1A 6.3Kbps enabled\n", "G.723.1A 6.3Kbps disabled\n"},
    {0x0008, "G.723.1A 5.3Kbps enabled\n", "G.723.1A 5.3Kbps disabled\n"},
    {0x0010, "G.729AB enabled\n", "G.729AB disabled\n"},
    {0x0020, "G.729B enabled\n", "G.729B disabled\n"},
    {0x0400, "G.726 40Kbps enabled\n", "G.726 40Kbps disabled\n"},
    {0x0800, "G.726 32Kbps enabled\n", "G.726 32Kbps disabled\n"},
    {0x1000, "G.726 24Kbps enabled\n", "G.726 24Kbps disabled\n"},
    {0x2000, "G.726 16Kbps enabled\n", "G.726 16Kbps disabled\n"},
    {0x4000, "G.711 64Kbps A-law enabled\n", "G.711 64Kbps A-law disabled\n"},
    {0x8000, "G.711 64Kbps u-law enabled\n", "G.711 64Kbps u-law disabled\n"},
};
const BitName kProcessors[] = {
    {0x0002, " C548/549,"}, {0x0008, " C5402,"}, {0x0040, " C5409,"}, {0x0080, " C5421,"}, {0x0100, " C5472,"},
    {0x0200, " C549/C5409 combination,"}, {0x0400, " C5441/C5444,"}, {0x0800, " C5510,"}, {0x2000, " VDSP"},
};
const BitName kCaps2[] = {
    {0x0002, "RTP"}, {0x0008, "VQM Statistics"}, {0x0010, "ADPCM"}, {0x0080, "Conferencing"},
    {0x0100, "Long Tail Echo Canceller"}, {0x0200, "Tone Detect"}, {0x0400, "DTMF Relay"}, {0x0800, "AAL2"},
    {0x2000, "ECU"}, {0x4000, "AER"}, {0x8000, "Transparent"},
};
const BitText kCaps3Head[] = {
    {0x0001, "G.728 enabled\n", "G.728 disabled\n"},
    {0x0002, "8kHz sampling rate supported\n", "8kHz sampling rate not supported\n"},
    {0x0004, "16kHz sampling rate supported\n", "16kHz sampling rate not supported\n"},
};
const BitName kCaps3[] = {
    {0x0008, "G.729E"}, {0x0010, "Modem V.34, V.90"}, {0x0020, "Modem V.32 and below"}, {0x0040, "GSM EFR"},
    {0x0080, "GSM FR"}, {0x0100, "Encryption RC4/MMH"}, {0x0200, "Fax Modem"}, {0x0400, "Clear Data Channel"},
    {0x0800, "HDLC"}, {0x2000, "AIC22 support"}, {0x4000, "AIC10 support"},
};
const BitText kCaps3Tail[] = {{0x8000, "ILBC present\n", "iLBC not present\n"}};
const BitName kCaps4[] = {{0x0001, "G722 64K"}, {0x0002, "G722 56K"}, {0x0004, "G722 48K"}, {0x4000, "FAXSLF"}};
const PaddedName kCaps5[] = {
    {"V21 tone detect ", "    "},    {"V25A tone detect ", "   "},  {"CPT tone detect ", "    "},
    {"V18A tone detect ", "   "},    {"SS7COT tone detect ", " "}, {"SF tone detect ", "     "},
    {"CNG tone detect ", "    "},    {"SS7COR tone detect ", " "}, {"TT1K tone detect ", "   "},
    {"CIDCAS tone detect ", " "},    {"DTMF tone detect ", "   "},  {"MFR1 tone detect ", "   "},
    {"MFR2FW tone detect ", " "},    {"MFR2BW tone detect ", " "}, {"V25rx tone detect ", "  "},
};
const PaddedName kCaps6Low[] = {
    {"CID USGEN ", "  "}, {"CID USDET ", "  "}, {"CID NTTGEN ", " "}, {"CID NTTDET ", " "},
    {"CID ETSIGEN ", ""}, {"CID ETSIDET ", ""},
};
const PaddedName kCaps6High[] = {
    {"GCIIOM2 ", ""}, {"ATM ", "    "}, {"AAL5 ", "   "}, {"UDPIP ", "  "}, {"RTCP ", "   "},
    {"HDHPI ", "  "}, {"DSPCAS ", " "}, {"CLKMULT ", ""}, {"IDLE2 ", "  "},
};
const BitName kCapsA[] = {
    {0x0004, "AAL2 Fax Relay"}, {0x0008, "T.38 Fax Relay"}, {0x0040, "Appendix I supported"},
    {0x0080, "G.711 Appendix II"}, {0x0100, "MIPS agent"},
};
const BitText kCapsB[] = {
    {0x2000, "10 ms voice frame size supported\n", "10 ms voice frame size not supported\n"},
    {0x4000, "5.5 ms voice frame size supported\n", "5.5 ms voice frame size not supported\n"},
    {0x8000, "5 ms voice frame size supported\n", "5 ms voice frame size not supported\n"},
};

void writeReport(const UINT16* p) {
  heading("1", 33);
  addBits(u16(p, 0x00), kCaps1, countOf(kCaps1));
  separator();
  addNumber("AER tail length                    = %d\n", u16(p, 0x02));
  addNumber("Release version of the DSP code    = %d\n", u16(p, 0x04));
  addNumber("Subrelease version of the DSP code = %d\n", u16(p, 0x06));
  addNumber("Build revision number              = %d\n", u16(p, 0x08));
  addNumber("Build subrevision number           = %d\n", u16(p, 0x0A));
  addNumber("Build subrevision number_1         = %d\n", u16(p, 0x0C));
  addNumber("Build subrevision number_2         = %d\n", u16(p, 0x0E));
  add("DSP Processor Type supported: ");
  for (const BitName& r : kProcessors)
    if (u16(p, 0x10) & r.bit) add(r.name);
  add("\n");
  add(u16(p, 0x12) ? "Timeslot Configuration: multi-channel\n" : "Timeslot Configuration: 2 channels per 16-bit timeslot\n");
  heading("2", 34);
  addFeatures(u16(p, 0x14), kCaps2, countOf(kCaps2));
  separator();
  heading("3", 34);
  addBits(u16(p, 0x16), kCaps3Head, countOf(kCaps3Head));
  addFeatures(u16(p, 0x16), kCaps3, countOf(kCaps3));
  addBits(u16(p, 0x16), kCaps3Tail, countOf(kCaps3Tail));
  separator();
  addNumber("Maximum number of channels supported = %d\n", u16(p, 0x18));
  addNumber("Line ECU Tail Duration (in ms) = %d\n", u16(p, 0x1A));
  addNumber("Number of PCM only channels (non-fax, non-low-bit-rate codec) = %d\n", u16(p, 0x1C));
  heading("4", 34);
  addFeatures(u16(p, 0x1E), kCaps4, countOf(kCaps4));
  separator();
  heading("5", 34);
  addPadded(u16(p, 0x20), kCaps5, countOf(kCaps5));
  separator();
  heading("6", 34);
  const UINT16 w6 = u16(p, 0x22);
  addPadded(w6, kCaps6Low, countOf(kCaps6Low));
  add(w6 & 0x0040 ? "Announcements supported enabled\n" : "Announcements not supported\n");
  addPadded(static_cast<UINT16>(w6 >> 7), kCaps6High, countOf(kCaps6High));
  separator();
  heading("A", 34);
  addFeatures(u16(p, 0x26), kCapsA, countOf(kCapsA));
  separator();
  heading("B", 34);
  addNumber("Maximum voice jitter size in codeword segments = %d\n", u16(p, 0x28) & 0xFF);
  addBits(u16(p, 0x28), kCapsB, countOf(kCapsB));
  separator();
  addNumber("Caller ID maximum message fragment length (in bytes) = %d\n", u16(p, 0x32));
}

}  // namespace

void d2m_ready_indication(const UINT16*) {
  Xspy(key(), 1, "DSPAPI: TCID(*) Rx='ready_indication'");
  const gw_config_record* c = main_mcb.config_record;
  app_open_channel(0, c ? c->codec : 0, c ? c->ptime : 0);
  app_open_channel(1, 1, 30);
  dsp_gain_ctrl(1, 15, 0, 0, 30, 0);
  app_set_dsp_status(1, DSP_STATE_IDLE);
  app_speaker_reconfig(0);
  app_set_dsp_status(0, DSP_STATE_IDLE);
}

void d2m_restart_indication(const UINT16* p) {
  dsp_info_str[0] = '\0';
  Xspy(key(), 1, "DSPAPI: TCID(*) Rx='restart_indication'");
  G711Ulaw_v = (u16(p, 0x00) & 0x8000) ? 1 : 0;
  G711Alaw_v = (u16(p, 0x00) & 0x4000) ? 1 : 0;
  G723_1_v = (u16(p, 0x00) & 0x0004) ? 1 : 0;
  G729AB_v = (u16(p, 0x00) & 0x0010) ? 1 : 0;
  G728_v = (u16(p, 0x16) & 0x0001) ? 1 : 0;
  G722_64_v = (u16(p, 0x1E) & 0x0001) ? 1 : 0;
  iLBC_v = (u16(p, 0x16) & 0x8000) ? 1 : 0;
  writeReport(p);
  printf("Usable Codec List: %s%s%s%s%s%s%s%s\n", G711Ulaw_v ? "G.711U" : " ", G711Alaw_v ? " ,G.711A, " : " ",
         G723_1_v ? " ,G.723 6.3K" : " ", G726_32K_v ? " ,G.726 32K" : " ", G729AB_v ? " ,G.729AB" : " ",
         G728_v ? " ,G.728" : " ", G722_64_v ? " ,G.722 64K" : " ", iLBC_v ? " ,ILBC" : " ");
  dsp_hw_config((u16(p, 0x16) & 0x0004) ? 1 : 0);
}

// ---- Alarms and errors ----------------------------------------------------------------------------

void d2m_alarm_indication(UINT16 channel, const UINT16* p) {
  const char* fatal = (p[0] & 0x08)   ? "DSP fatal error"
                      : (p[0] & 0x10) ? "DSP memory error"
                      : (p[0] & 0x80) ? "Download Error"
                                      : "unknown error";
  Xspy(key(), 3, "DSPAPI:TCID(%d) Rx='alarm_indication' fatal=%s, code=%d(type=%d,module=%d)", channel, fatal,
       p[1] & 0x1FF, (p[1] >> 9) & 1, p[1] >> 10);
}

namespace {

struct ErrorText {
  UINT16 number;
  const char* text;
};

const ErrorText kErrors[] = {
    {0, "Invalid Hardware configuration"},
    {1, "Invalid Signaling Message - message ignored."},
    {2, "Invalid message received in CLOSED channel state . message ignored."},
    {3, "Invalid message received in IDLE channel state . message ignored."},
    {4, "Invalid message received in VOICE channel state . message ignored."},
    {5, "Invalid message received in DTMF channel state . message ignored."},
    {6, "Invalid message received in FAX channel state . message ignored."},
    {7, "Invalid message received in CLEAR VOICE state . message ignored."},
    {8, "Invalid Tone On Message - message ignored."},
    {9, "Invalid Tone On Parameters - message ignored."},
    {10, "Invalid Channel ID - message ignored."},
    {11, "Invalid Echo Canceller Parameters - message ignored."},
    {12, "Process Overload (MIPS Overload)"},
    {13, "Invalid warm boot message received"},
    {14, "Invalid Conferencing configuration"},
    {15, "Invalid modem message in startup state"},
    {16, "Invalid modem message in ready state"},
    {17, "Modem data underflow"},
    {18, "Modem data overflow"},
    {19, "Channel not configured"},
    {20, "Invalid PCM timeslot"},
    {21, "Modem bulk delay underflow"},
    {22, "Modem bulk delay overflow"},
    {23, "Illegal modem command"},
    {24, "Invalid NDU Index"},
    {25, "Invalid Rx Frame Mode Message"},
    {26, "No Acoustic Echo Remover"},
    {27, "No Echo Canceller"},
    {28, "Invalid VP delay configuration"},
    {29, "Invalid CID control message"},
    {30, "HOST-to-DSP message FIFO is full"},
    {31, "TDM transmitting buffer underrun"},
    {32, "Invalid CLEAR DATA control message"},
    {34, "Invalid DSIG signalling map - tele side"},
    {35, "Signalling channel already opened"},
    {36, "Signalling channel already closed"},
    {37, "Signalling channel closed"},
    {38, "Invalid signalling HAL timeslot"},
    {39, "Invalid DSIG signalling map - network side"},
    {40, "Invalid protocol used for signalling"},
    {41, "Invalid signalling HAL configuration"},
    {44, "Invalid message in BERT channel state"},
    {45, "CID could not allocate memory"},
    {46, "Invalid encapsulation type"},
    {47, "Invalid memory write operation"},
    {48, "Dynamic heap allocation fail"},
    {49, "Not enough memory slots"},
    {50, "Invalid profile definition"},
    {51, "Send packet host request ignored"},
    {52, "Invalid stack"},
    {53, "TXRX task fail"},
    {54, "TX task fail"},
    {55, "Rate mode rejected"},
    {60, "Error on boot-handshake initialization"},
    {61, "Boot-handshake timeout condition"},
    {70, "Invalid packet size"},
    {71, "Invalid data index"},
    {100, "Invalid message in Data Modem channel state"},
    {101, "Invalid message in Fax Modem channel state"},
    {102, "Invalid message in Clear Data channel state"},
    {103, "Invalid message in Modem Relay channel state"},
    {104, "Invalid message received in Link Layer MODEM RELAY channel state"},
    {110, "Invalid message in CP Idle channel state"},
    {111, "Invalid message in CP DTMF channel state"},
    {112, "Invalid message in Clear Data channel state"},
    {113, "Invalid message in Modem Termination channel state"},
    {114, "Invalid message in Fax Termination channel state"},
    {115, "Invalid message in BERT channel state"},
    {116, "Insufficient bulk delay memory"},
    {117, "Invalid Tx NMU configuration"},
    {118, "Invalid Rx NMU configuration"},
    {119, "Invalid PLC configuration"},
    {192, "Functionality not supported at the moment"},
    {193, "Reconfiguration on the fly is not supported"},
    {194, "Configuration structure(s) missing on STATE transition"},
    {195, "Message rejected from current state."},
    {196, "Encapsulation type missing"},
    {197, "Invalid statistics request"},
    {201, "Invalid EC configuration"},
    {202, "Error when opening clear data channel"},
    {203, "Invalid network loopback configuration"},
    {204, "Invalid message configuration"},
    {205, "Invalid tone detection configuration"},
    {206, "Invalid digit actions upspeed message"},
    {207, "Encode config GMP invalid allocation"},
    {208, "External instance not found"},
    {209, "Invalid connection request"},
    {210, "Invalid TDM config"},
    {211, "Timeslot already allocated"},
    {212, "No free timeslot"},
    {213, "Invalid disable timeslot request"},
    {220, "Frame sync error"},
    {221, "Unmatched payload format"},
    {223, "Bad NEU configuration"},
    {230, "Invalid message in Audio channel state"},
};

}  // namespace

const char* dsp_error_text(unsigned errnum) {
  for (const ErrorText& e : kErrors)
    if (e.number == errnum) return e.text;
  return nullptr;
}

void d2m_error_indication(UINT16 channel, const UINT16* p) {
  Xspy(key(), 3, "DSPAPI:TCID(%d) Rx='error_indication. cause=%d, errnum=%d'", channel, p[0], p[1]);
  const char* text = dsp_error_text(p[1]);
  if (text)
    Xspy(key(), 3, "DSPAPI: %s", text);
  else
    Xspy(key(), 3, "DSPAPI: unknown_error(%d)", p[1]);
}

// ---- Short answers ----------------------------------------------------------------------------------

namespace {

void dtmfDigit(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='dtmf_digit digit=%d, on/off=%d, timestamp=%d", channel, p[0], p[1], p[2]);
}

void generalAck(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='general_ack' by=%d(%s)", channel, p[1], p[2] == 1 ? "processing" : "action");
}

void codecRegister(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSP %01dch: Addr:0x%08x, Data:0x%08x, Mask:0x%08x", channel, s16(p, 2), s16(p, 4), s16(p, 6));
}

void receivePktViolation(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='receive_packet_violation'", channel);
  Xspy(key(), 1, "                cause=%s", (p[0] & 1) ? "RX SSRC Violation" : "RX Payload Type Violation");
  const char* reason = p[7] == 1       ? "Profile Line Change"
                       : p[7] == 2     ? "VIF Size Change"
                       : p[7] == 4     ? "Not in Profile"
                       : p[7] == 8     ? "Routing requested by Host"
                       : p[7] == 0x100 ? "SSRC changed"
                                       : "Not defined";
  Xspy(key(), 1, "                reason=%s", reason);
}

// ---- Statistics and debug answers ---------------------------------------------------------------------

enum LineKind { kText, kU16, kS16, kU32 };
struct StatLine {
  LineKind kind;
  int offset;  // bytes into the payload
  const char* label;
};

void traceLines(const StatLine* lines, size_t count, const UINT16* p) {
  for (size_t i = 0; i < count; ++i) {
    const StatLine& l = lines[i];
    switch (l.kind) {
      case kText: Xspy(key(), 1, "%s", l.label); break;
      case kU16: Xspy(key(), 1, l.label, u16(p, l.offset)); break;
      case kS16: Xspy(key(), 1, l.label, s16(p, l.offset)); break;
      case kU32: Xspy(key(), 1, l.label, u32(p, l.offset)); break;
    }
  }
}

const StatLine kGains[] = {
    {kS16, 2, "TX_DIGITAL_GAIN     = %d"},
    {kS16, 4, "RX_DIGITAL_GAIN     = %d"},
    {kS16, 6, "TX_ANALOG_GAIN      = %d"},
    {kS16, 8, "RX_ANALOG_GAIN      = %d"},
    {kS16, 10, "TX_ANALOG_SEC_GAIN  = %d"},
    {kS16, 12, "LCD_GAIN            = %d"},
    {kS16, 14, "SIDE_TONE_GAIN      = %d"},
    {kS16, 16, "AER_TX_DIGITAL_GAIN = %d"},
    {kS16, 18, "AER_RX_DIGITAL_GAIN = %d"},
};
const StatLine kLevels[] = {
    {kS16, 0, "Average Tx power in 0.1 dBm units = %d"},
    {kS16, 2, "Mean Tx DC level                  = %d"},
    {kS16, 4, "Average Rx power in 0.1 dBm units = %d"},
    {kS16, 6, "Mean Rx DC level                  = %d"},
    {kS16, 10, "Underrun counts (in frames)       = %d"},
};
const StatLine kAgc[] = {
    {kText, 0, "*******p[1 ~ 8]*******************************************"},
    {kU16, 0, "AGC enabled?(enable)                             = %d"},
    {kU16, 2, "Adaptive control of tx_ag & aer_tx_dg enabled?   = %d"},
    {kU16, 4, "ADC saturation level(sat_thresh)                 = %d"},
    {kU16, 6, "ADC saturation hangover(sat_hangover)            = %d"},
};
const StatLine kEc[] = {
    {kText, 0, "*******p[6 ~ 13]*******************************************"},
    {kS16, 10, "AER enabled?(enable)                             = %d"},
    {kS16, 12, "Best recent per-NLP cancellation in 3dB(AES=0)   = %d"},
    {kS16, 14, "Exponentially averaged cancellation in 3dB(AES=0)= %d"},
    {kU16, 16, "NLP linear attenuation=-20*log_10(G/2^15)        = %d"},
    {kS16, 18, "How many times reset/startup activated(AES=0)    = %d"},
    {kS16, 20, "How many divergences(howling) detected(AES=0)    = %d"},
    {kS16, 22, "How many times coherence detected(AES=0)         = %d"},
    {kS16, 24, "How many saturation events detected(AES=0)       = %d"},
    {kText, 0, "*******p[14 ~ 15]******************************************"},
    {kS16, 26, "AER in-formed of how many rx_ag gain changes?    = %d"},
    {kS16, 28, "AER in-formed of how many tx_ag gain changes?    = %d"},
    {kText, 0, "*******p[31 ~ 37]******************************************"},
    {kS16, 60, "Send path dominant and transmit NLP open?(TS)    = %d"},
    {kS16, 62, "Center Clipper Aggression(aer_nlp_clip, AES=0)   = %d"},
    {kS16, 64, "Pre NLP digital gain in 0.5dB steps(aer_tx_dg)   = %d"},
    {kS16, 66, "filter_length in samples(AES version)            = %d"},
    {kS16, 68, "NLP echo combined loss target(aer_nlp_clt)       = %d"},
    {kS16, 70, "Tail model adaptation enabled?(AES branch)       = %d"},
    {kS16, 72, "NLP enabled?(AES features)                       = %d"},
    {kText, 0, "*******p[38 ~ 39]******************************************"},
    {kS16, 74, "AER in-formed of mute?(AES N/A) = %d"},
    {kS16, 76, "Clip level(AES N/A)             = %d"},
    {kText, 0, "*******p[50 ~ 53]******************************************"},
    {kS16, 98, "AEC version  = %d"},
    {kS16, 100, "AEC revision = %d"},
    {kS16, 102, "AEC branch   = %d"},
    {kS16, 104, "AEC features = %d"},
};
const StatLine kErrorStat[] = {
    {kU32, 0, "No of incoming voice pkts dropped due to invalid header = 0x%x"},
    {kText, 0, "No of transmit voice pkts dropped due to voice buffer overflow"},
    {kU32, 4, "                                                        = 0x%x"},
    {kU32, 16, "Pkts lost on the network                                = 0x%x"},
    {kU32, 24, "No of dropped pkts due to invalid MAC header            = 0x%x"},
    {kU32, 28, "No of dropped pkts with invalid RX SSRC                 = 0x%x"},
    {kU32, 32, "No of dropped pkts with invalid RX payload type         = 0x%x"},
    {kText, 0, "No of received pkts dropped because no destination was"},
    {kU32, 36, "defined or the target was busy                          = 0x%x"},
    {kText, 0, "No of transmit peer-to-peer messages improperly processed"},
    {kU16, 40, "due to size errors                                      = 0x%x"},
    {kText, 0, "No of sequence number discontinuity events detected"},
    {kU16, 42, "in the packet stream from the packet network            = 0x%x"},
    {kU16, 44, "No of received AAL2 type 3 pkts dropped deue to bad CRC-10 = 0x%x"},
};
const StatLine kVpDelay[] = {
    {kU16, 0, "Average delay of VPU FIFO                     = %d"},
    {kU32, 2, "Lost Segment Counter                          = %d"},
    {kU32, 6, "Replay Segment Counter                        = %d"},
    {kU32, 10, "Idle Segment Counter                          = %d"},
    {kU32, 14, "Drop Segment Counter                          = %d"},
    {kU32, 18, "Rx Segment Counter                            = %d"},
    {kU16, 22, "Average Frame Jitter(in PCM samples)          = %d"},
    {kU16, 24, "Adaptive playout buffer-delay increase counter= %d"},
    {kU16, 26, "Adaptive Playout buffer-delay decrease counter= %d"},
    {kU16, 28, "Counter of cell starvation events             = %d"},
    {kU16, 30, "Playout Buffer Underflow Counter              = %d"},
};
const char* const kNetwork[] = {
    "Param 1:Rx pkts dropped because channel is in CLOSED state.=%d",
    "Param 2:Rx pkts/msgs dropped due to invalid length.        =%d",
    "Param 3:Rx pkts/msgs dropped due to invalid channel number.=%d",
    "Param 4:Reserved                                           =%d",
    "Param 5:Rx pkts/msgs dropped due to invalid FIFO in index. =%d",
    "Param 6:Rx pkts/msgs dropped due to invalid FIFO out index.=%d",
    "Param 7:Rx pkts/msgs dropped due to invalid DSP/core ID.   =%d",
    "Param 8:Rx pkts/msgs dropped due to invalid checksum.      =%d",
    "Param 9:Reserved                                           =%d",
    "Param10:Tx pkts/msgs dropped due to invalid FIFO in index. =%d",
    "Param11:Tx pkts/msgs dropped due to invalid FIFO out index.=%d",
    "Param12:Tx pkts dropped due to insufficient buffer space.  =%d",
    "Param13:Re-syncs that were initiated by Host.              =%d",
    "Param14:Re-syncs that were initiated by DSP.               =%d",
    "Param15:D2H Signaling msgs dropped due to buffer full.     =%d",
    "Param16:D2H Control msgs dropped due to buffer full.       =%d",
    "Param17:D2H Low priority msgs dropped due to buffer full.  =%d",
    "Param18:H2D Signaling msgs dropped due to buffer full.     =%d",
    "Param19:H2D Control msgs dropped due to buffer full.       =%d",
    "Param20:H2D Low priority msgs dropped due to buffer full.  =%d",
    "Param21:Signaling msgs sent to Host successfully.          =%d",
    "Param22:Control msgs sent to Host successfully.            =%d",
    "Param23:Low priority msgs sent to Host successfully.       =%d",
    "Param24:Signaling msgs received from Host successfully.    =%d",
    "Param25:Control msgs received from Host successfully.      =%d",
    "Param26:Low priority msgs received from Host successfully. =%d",
};

void getGains(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='get_gains' bitmap=0x%x", channel, p[0]);
  traceLines(kGains, countOf(kGains), p);
}

void getLevels(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='get_levels'", channel);
  traceLines(kLevels, countOf(kLevels), p);
}

void getAgcDbgstat(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='get_agc_dbgstat'", channel);
  Xspy(key(), 3, "%s adaptive=%d, sat_thresh=%d, sat_hangover=%d", p[0] ? "Y" : "N", p[1], p[2], p[3]);
  traceLines(kAgc, countOf(kAgc), p);
}

void getEcDbgstat(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='get_ec_dbgstat'", channel);
  Xspy(key(), 3, "AER:%s log2_attn=%d, G=%d, aer_nlp_clip=%d, aer_nlp_clt=%d", u16(p, 10) ? "Y" : "N", s16(p, 12),
       s16(p, 16), s16(p, 62), s16(p, 68));
  traceLines(kEc, countOf(kEc), p);
}

void getErrorStat(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='get_error_stat'", channel);
  traceLines(kErrorStat, countOf(kErrorStat), p);
}

void getNetworkStat(UINT16 channel, const UINT16* p, int) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='get_network_stat'", channel);
  Xspy(key(), 1, "%d", p[0]);
  for (size_t i = 0; i < countOf(kNetwork); ++i) Xspy(key(), 1, kNetwork[i], p[i]);
}

// ---- Heading-only answers -----------------------------------------------------------------------------

#define HEADING_ONLY(fn, text) \
  void fn(UINT16 channel, const UINT16*, int) { Xspy(key(), 1, text, channel); }
#define HEADING_ONLY_ALL(fn, text) \
  void fn(UINT16, const UINT16*, int) { Xspy(key(), 1, text); }
HEADING_ONLY(pcmPkttrace, "DSPAPI:TCID(%d) Rx='pcm_pkttrace'")
HEADING_ONLY_ALL(memRead, "DSPAPI:TCID(*) Rx='memory_read'")
HEADING_ONLY(getEcpathCoeff, "DSPAPI:TCID(%d) Rx='get_ecpath_coeff'")
HEADING_ONLY_ALL(debugTrace, "DSPAPI:TCID(*) Rx='debug_trace'")
HEADING_ONLY(voiceNotification, "DSPAPI: TCID(%d) Rx='voice_notification'")
HEADING_ONLY(getBertStats, "DSPAPI:TCID(%d) Rx='get_bert_stats'")
HEADING_ONLY_ALL(statusResponse, "DSPAPI: TCID(*) Rx='status_response'")
HEADING_ONLY(receivePacket, "DSPAPI:TCID(%d) Rx='receive_packet'")
HEADING_ONLY_ALL(toneGenerationDone, "DSPAPI:TCID(*) Rx='digitsig_tone_generation_done'")
HEADING_ONLY(sysDbgResponse, "DSPAPI:TCID(%d) Rx='sys_dbg_response'")
HEADING_ONLY(getVqmStats, "DSPAPI:TCID(%d) Rx='get_vqm_stats'")
HEADING_ONLY(netPacketViolation, "DSPAPI:TCID(%d) Rx='net_packet_violation'")
HEADING_ONLY(getSecurityStat, "DSPAPI:TCID(%d) Rx='get_security_stat'")
HEADING_ONLY(getAerDbgstat, "DSPAPI:TCID(%d) Rx='get_aer_dbgsta'")
HEADING_ONLY(getAutioStat, "DSPAPI:TCID(%d) Rx='get_autio_stat'")
HEADING_ONLY(reqMemChksum, "DSPAPI:TCID(%d) Rx='req_mem_chksum'")
HEADING_ONLY(sysChksum, "DSPAPI:TCID(%d) Rx='sys_chksum'")
HEADING_ONLY(compoundMsg, "DSPAPI:TCID(%d) Rx='compound_msg'")
#undef HEADING_ONLY
#undef HEADING_ONLY_ALL

void readyIndication(UINT16, const UINT16* p, int) { d2m_ready_indication(p); }
void restartIndication(UINT16, const UINT16* p, int) { d2m_restart_indication(p); }
void alarmIndication(UINT16 channel, const UINT16* p, int) { d2m_alarm_indication(channel, p); }
void errorIndication(UINT16 channel, const UINT16* p, int) { d2m_error_indication(channel, p); }
void rxtxStat(UINT16 channel, const UINT16* p, int) { d2m_get_rxtx_stat(channel, p); }

struct Dispatch {
  UINT16 id;
  void (*handler)(UINT16 channel, const UINT16* payload, int words);
};

const Dispatch kDispatch[] = {
    {0x0042, getErrorStat},      {0x0043, rxtxStat},           {0x0044, getLevels},
    {0x0047, pcmPkttrace},       {0x0048, memRead},            {0x004A, getEcpathCoeff},
    {0x004B, getEcDbgstat},      {0x0050, readyIndication},    {0x0051, debugTrace},
    {0x0055, codecRegister},     {0x0057, getGains},           {0x0059, voiceNotification},
    {0x005C, getBertStats},      {0x0061, alarmIndication},    {0x0062, d2m_debug_info},
    {0x0063, dtmfDigit},         {0x0064, restartIndication},  {0x0065, statusResponse},
    {0x0069, errorIndication},   {0x006D, receivePacket},      {0x0070, receivePktViolation},
    {0x0075, generalAck},        {0x0076, toneGenerationDone}, {0x007B, sysDbgResponse},
    {0x007C, sysDbgResponse},    {0x0081, getVqmStats},        {0x0082, netPacketViolation},
    {0x0087, getSecurityStat},   {0x0088, getAerDbgstat},      {0x0089, getAutioStat},
    {0x0409, getNetworkStat},    {0x0414, reqMemChksum},       {0x041C, getAgcDbgstat},
    {0x0822, sysChksum},         {0x6000, compoundMsg},
};
static_assert(countOf(kDispatch) == 35);

}  // namespace

void d2m_debug_info(UINT16 channel, const UINT16* p, int words) {
  // The text ends at its zero byte, or with the payload when the DSP sent none.
  char text[DSP_MSG_BUFFER_LEN + 1];
  int n = 0;
  for (; n < 2 * words; ++n) {
    const char c = static_cast<char>(n % 2 ? p[n / 2] & 0xFF : p[n / 2] >> 8);
    if (c == '\0') break;
    text[n] = c;
  }
  text[n] = '\0';
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='debug_info' msg='%s'", channel, text);
}

void d2m_announce_complete(UINT16 channel) { Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='announce_complete'", channel); }

void d2m_get_vp_delay(UINT16 channel, const UINT16* p) {
  Xspy(key(), 1, "DSPAPI:TCID(%d) Rx='sp_get_voice_playout_stats'", channel);
  traceLines(kVpDelay, countOf(kVpDelay), p);
}

void proc_recv_msg(UINT16 id, UINT16 tcid, const UINT16* payload, int words) {
  for (const Dispatch& d : kDispatch) {
    if (d.id == id) {
      d.handler(tcid, payload, words);
      return;
    }
  }
  Xspy(key(), 3, "DSPAPI:TCID(%d) Rx='unknown message - %d'", tcid, id);
}
