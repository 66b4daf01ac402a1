// Host-DSP messages: one function per message to the DSP, run at once in the caller's task, and
// the read of the DSP-to-host signalling ring with the walk of what it held (the read task
// "DSPR") and the dispatch of each message by id to its handler.
//
// Framing: an 8-byte header of four big-endian 16-bit words (length of header and payload,
// channel word, message id, 0) and the payload as big-endian 16-bit words. The channel word holds
// the DSP channel plus 1 in bits 0-10 (0 for the DSP as a whole) and bit 11 in every message from
// the host. In a ring each message starts on a multiple of 4 bytes.
#pragma once
#include <cstddef>

#include "vxWorks.h"

constexpr int DSP_MSG_BUFFER_LEN = 1024;
constexpr int DSP_MSG_HEADER_LEN = 8;
constexpr int DSP_TCID_ALL = 255;  // a message to the DSP as a whole

// DSP codec types.
enum DspCodecType : UINT16 {
  DSP_CODEC_G711U = 0x09,
  DSP_CODEC_G711A = 0x08,
  DSP_CODEC_G723 = 0x51,
  DSP_CODEC_G729 = 0x44,
  DSP_CODEC_G726_32 = 0x0C,
  DSP_CODEC_G722 = 0x60,
  DSP_CODEC_ILBC = 0xCB,
  DSP_CODEC_SID = 0xE0,
};
// The RTP payload type of a DSP codec type of a channel's codec (0 for any other type).
UINT32 dsp_codec_payload_type(UINT16 type);

// Codec availability, written by the DSP's restart indication and read by the codec profile.
extern UINT8 G711Ulaw_v, G711Alaw_v, G723_1_v, G726_32K_v, G729AB_v, G728_v, SID_p, G722_64_v, iLBC_v;

// 1 after an analog codec configuration whose first word has bit 0x100 clear (the speaker's),
// 0 after one with it set.
extern UINT32 useSpeaker;
constexpr int DSP_ERROR_BLOCK_LEN = 100;
extern UINT8 dsp_error[DSP_ERROR_BLOCK_LEN];

constexpr int DSP_EQ_COEFS = 42;
extern const UINT16 eq_coefs_hf[DSP_EQ_COEFS];
extern const UINT16 eq_coefs_hs[DSP_EQ_COEFS];

// ---- Sending ------------------------------------------------------------------------------------

// Frames and writes one message: `length` payload bytes from `payload` (16-bit words), to
// channel `tcid` (DSP_TCID_ALL: the DSP as a whole). A DSP that does not take the previous
// message within the retry budget is restarted and the message dropped; a message larger than
// the ring or the send buffer is refused. Concurrent senders are serialised.
void dsp_send_msg(UINT16 length, int tcid, UINT16 id, const UINT16* payload, const char* name, int flag);
// Makes the sender lock: with the read task at start, or at the first send before it.
void dsp_send_lock_init();
// The DSP restart holds the sender lock while it parks the DSP's tasks, so none is parked inside a
// send; a sender that waited for the lock meanwhile finds the DSP out of service and gives it back.
void dsp_send_hold();
void dsp_send_release();
// One message of `length` bytes into the host-to-DSP signalling ring: 1 written, 0 when the ring
// still holds the previous message or the message would not fit it.
int dsp_write_sig_to_fifo(const UINT8* buffer, int length);
// The ring rules shared by the signalling and the voice FIFOs. A write goes only into an empty
// host-to-DSP ring: 1 written, else 0. A peek copies from a DSP-to-host ring's out index up to
// DSP_MSG_BUFFER_LEN bytes (in two copies when wrapped) without moving it and gives the bytes
// waiting in all: the bytes copied, 0 when empty, -1 when an index lies outside the ring; the
// consume then moves the out index past what the reader took.
struct HpiFifoRecord;
int dsp_fifo_write(HpiFifoRecord& f, const UINT8* buffer, int length);
int dsp_fifo_peek(HpiFifoRecord& f, UINT8* buffer, int* waiting);
void dsp_fifo_consume(HpiFifoRecord& f, int bytes);
// The send's attempts: the first and 101 retries, each after a busy wait of this many counts.
constexpr int DSP_SEND_ATTEMPTS = 102;
constexpr int DSP_SEND_SPIN = 1000;

// ---- Reading ------------------------------------------------------------------------------------

// The bytes read from the DSP-to-host signalling ring into buffer (DSP_MSG_BUFFER_LEN bytes),
// 0 when it was empty. A ring holding more is read in pieces that end on whole messages.
int dsp_read_sig_from_fifo(UINT8* buffer);
// Dispatches each message of one read. A message whose length field is below its header or runs
// past the bytes read ends the walk.
void dsp_recv_msg(const UINT8* buffer, int length);
// Hands one message to its handler; `words` is the payload's length in 16-bit words (the words
// behind it read 0).
void proc_recv_msg(UINT16 id, UINT16 tcid, const UINT16* payload, int words);

// ---- Senders ------------------------------------------------------------------------------------

void dsp_idle_mode(int channel);
void dsp_pcm_loopback_mode(int channel, int a1);
void dsp_status_request(int channel);
void dsp_tone_off(int channel);
// A tone program: 9 header words and n segment words.
void dsp_tone_on2(int channel, const UINT16* program, int n);
void dsp_tone_on3(int channel, int f1, int f2, int l1, int l2, int s1, int s2, int s3, int s4, int s5, int s6);
void dsp_aer_mute_indication(int channel, int a1);
void dsp_snd_loopback_on(int channel);
void dsp_snd_loopback_off(int channel);
void dsp_rcv_loopback_on(int channel);
void dsp_rcv_loopback_off(int channel);
void dsp_pcm_pattern_det_ctrl(int channel, int a1, int a2, int a3, int a4);
void dsp_caller_id_ctrl(int channel, const char* date, const char* number, const char* name, int mode);
constexpr int DSP_CALLER_ID_MAX = 100;  // bytes of caller-id data; longer texts are cut
void dsp_conf_connect(int channel, int a1, int a2, int a3, int a4);
void dsp_conf_disconnect(int channel, int a1, int a2, int a3, int a4);
void dsp_profile_define(int channel, UINT16 type, int ptime);
void dsp_pattern_generation_control(int channel, int a1, int a2);
void dsp_gain_ctrl(int channel, int a1, int a2, int a3, int a4, int a5);
void dsp_pcm_pkttrace(int channel, int b0, int b1, int b2, int b3);
void dsp_hw_config(int value);
void dsp_analog_codec_reg_ctrl(int channel, int a1, int a2, int a3, int a4);
void dsp_get_gains(int channel);
void dsp_p2p_rx_stm_config(int channel);
void dsp_req_voice_notification(int channel);
void dsp_slim_config(int channel, int a1);
void dsp_agc_control(int channel, int a1, int a2, int a3);
void dsp_analog_codec_config(int channel, int a1, int a2);
void dsp_ipp_mode_control(int channel, int mode);
void dsp_get_agc_dbgstat(int channel, int a1);
void dsp_dtmf_mode(int channel);
void dsp_voice_mode(int channel);
void dsp_open_channel(int channel);
void dsp_close_channel(int channel);
void dsp_commit_state(int channel);
void dsp_vp_config(int channel, int cng);
void dsp_vad_config(int channel, int mode);
void dsp_ec_config(int channel, int a1, int path, int tx_analog_gain, int rx_analog_gain, int aer_rx_digital_gain,
                   int aer_tx_digital_gain, int nlp_clipping, int nlp_threshold, int rx_threshold);
void dsp_ec_config2(int channel, int a1, int a2, int a3, int a4, int a5, int a6, int a7);
// An echo-canceller message of 15 field values.
void dsp_aer(int channel, const int fields[15]);
void dsp_tdm_config(int channel);
void dsp_channel_state(int channel);
void dsp_encap_control(int channel, int mode);
void dsp_encode_config(int channel, int payload_type, int ptime);
void dsp_p2p_to_pkt_config(int channel);
void dsp_digit_actions_config(int channel, int a1);
void dsp_mfdet_config(int channel, int a1);
void dsp_stats_req(int channel, int a1, int a2, int a3);
void dsp_trans_commit(int channel);
void dsp_sid_options(int channel);
void dsp_vqm_control(int channel);
void dsp_tx_nmu_config(int channel);
void dsp_rx_nmu_config(int channel);
void dsp_plc_config(int channel, int a1);
// n connection entries of 3 bytes each.
void dsp_conn_req(int channel, int n, const UINT8* entries);
void dsp_security_ctrl(int channel, int a1);
void dsp_security_prof(int channel);
void dsp_equalizer_config(int channel, int set);
void dsp_equalizer_config2(int channel, int a1);

// Members of the family that send nothing.
void dsp_bert_mode(int channel);
void dsp_bidir_silence_det_ctrl(int channel);
void dsp_boot_core_control(int channel);
void dsp_channel_rst_request(int channel);
void dsp_dc_offset_filter_ctrl(int channel);
void dsp_digitsig_rqst(int channel);
void dsp_get_ecpath_coeff(int channel);
void dsp_mem_read(int channel);
void dsp_mem_write(int channel);
void dsp_multiple_tone_detect_config(int channel);
void dsp_net_encap_control(int channel);
void dsp_security_key_ctrl(int channel);
void dsp_send_packet(int channel);
void dsp_sys_dbg_request(int channel);

// The DSP's voice-frame size in bits for a codec type and packet time (the encoder's table).
int get_vifsize_from_ptime(UINT16 type, int ptime);
// Copies (length + 1) / 2 16-bit words unchanged.
void dsp_8to16_be(UINT16* destination, const UINT8* source, int length);
// Console: 100 raw bytes into the signalling ring (0) or the voice ring (1).
void make_dsp_error(int which);

// The SSRC of the last encapsulation of channel 0, which the RTCP reports carry.
extern UINT32 dsp_rtcp_ssrc;

// ---- Indications ----------------------------------------------------------------------------------

constexpr int DSP_INFO_STR_LEN = 20480;
extern char dsp_info_str[DSP_INFO_STR_LEN];

void d2m_ready_indication(const UINT16* payload);
void d2m_restart_indication(const UINT16* payload);
void d2m_alarm_indication(UINT16 channel, const UINT16* payload);
void d2m_error_indication(UINT16 channel, const UINT16* payload);
// The text of a DSP error number.
const char* dsp_error_text(unsigned errnum);
void d2m_debug_info(UINT16 channel, const UINT16* payload, int words);
void d2m_announce_complete(UINT16 channel);
void d2m_get_vp_delay(UINT16 channel, const UINT16* payload);
