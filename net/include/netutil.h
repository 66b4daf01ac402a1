// Network utilities shared by every subsystem: the phone's own addresses, byte-order and
// address-text conversions, the DHCP lease record and the completion flags, the lease applied to
// and cleared from the interface, the raw Ethernet frame send, the image retrieval of the DSP
// loader, and the console-only helpers (address parser, syslog sender).
//
// Every 32-bit address here is in network order: its four bytes in memory are the address in
// wire order (the value of an `in_addr.s_addr`).
#pragma once
#include <cstddef>

#include "endLib.h"
#include "hwu_api.h"
#include "vxWorks.h"

// ---- The lease record -------------------------------------------------------------------------

constexpr int NWX_MAX_DNS = 4;
constexpr int NWX_MAX_TIME_SERVERS = 16;  // counted; the first NWX_KEPT_TIME_SERVERS are kept
constexpr int NWX_KEPT_TIME_SERVERS = 4;
constexpr int NWX_BOOT_FILE_LEN = 128;
constexpr size_t NWX_DATA_BLOCK_SIZE = 4096;
constexpr size_t NWX_DATA_CLEARED = 1024;  // what network_data_init clears

struct NetworkData {
  UINT32 address;     // 0 while no lease is applied
  UINT32 subnet_mask;
  UINT32 router;      // first router of the lease, 0 when none was named
  UINT32 dhcp_server; // server identifier
  UINT32 dns_count;   // 0..NWX_MAX_DNS
  UINT32 dns[NWX_MAX_DNS];
  UINT8 time_server_count;  // as named by the server, at most NWX_MAX_TIME_SERVERS
  INT32 time_offset;        // seconds from UTC
  UINT32 time_servers[NWX_MAX_TIME_SERVERS];
  UINT32 tftp_server;
  char boot_file[NWX_BOOT_FILE_LEN];  // NUL-terminated
};
static_assert(sizeof(NetworkData) <= NWX_DATA_CLEARED, "network_data_init clears the whole record");

// The static block that holds the record; reached through gw_network_data.
struct NetworkDataBlock {
  NetworkData lease;
  UINT8 spare[NWX_DATA_BLOCK_SIZE - sizeof(NetworkData)];
};
static_assert(sizeof(NetworkDataBlock) == NWX_DATA_BLOCK_SIZE);

extern NetworkDataBlock network_data;
extern NetworkData* gw_network_data;

// Clears the first NWX_DATA_CLEARED bytes of the block (the DHCP client's start).
void network_data_init();

// Completion flags, 0 at start-up, set once to 1; the network bring-up polls them.
extern int dhcp_success;   // the first DHCP lease is applied
extern int pppoe_success;  // PPPoE is up and its default route exists

// The DHCP client's working values that save_all_inform copies into the record.
struct DhcpLeaseValues {
  UINT32 subnet_mask;
  UINT32 first_router;  // 0 when the lease named none
  UINT32 server_id;
  UINT32 dns[NWX_MAX_DNS];
  INT32 time_offset;
  UINT32 time_servers[NWX_KEPT_TIME_SERVERS];
  UINT32 tftp_server;
  char boot_file[NWX_BOOT_FILE_LEN];
};
// Copies everything but the address and the two counts, which the client writes itself.
void save_all_inform(const DhcpLeaseValues* values);

// The DHCP client's state index (0 idle .. 6 rebinding): a plain word the client writes after
// each state change and the Ethernet receive hooks read.
extern volatile int dhcp_current_state;
int get_current_dhcp_status();

// ---- Address getters ----------------------------------------------------------------------------

// The LAN-side interface that carries the phone's address: "cpmac0" in NAT mode, "esw3" in
// switch mode.
const char* netutl_lan_ifname();

// In PPP mode (PPPoE up in network mode 3) the addresses are those the PPP peer negotiated.
// Otherwise the stack's address and mask of the LAN-side interface: 0 or -1 as the stack answers
// (the out value is 0 on -1).
int netutl_get_ip_address(UINT32* address);
int netutl_get_netmask(UINT32* mask);
// The gateway of the LAN-side interface's kept boot line; 0 when no kept line names it.
UINT32 netutl_get_gateway(UINT32* gateway);

// hwu_get_ip_address and hwu_get_mac_address: hwu_api.h.
int hwu_get_netmask(UINT32* mask);
UINT32 hwu_get_gateway_ip_address(UINT32* gateway);
UINT32 hwu_get_gateway_address(UINT32* gateway);
// Writes the text to "HWA_0"; 1 done, 0 for a text that is no MAC address or a failed write.
int hwu_set_mac_address(const char* text);
// Addresses are set by the lease and the console, not here: these do nothing and answer 0.
int hwu_set_ip_address();
int hwu_set_netmask();
int hwu_set_gateway_ip_address();

// ---- Conversions --------------------------------------------------------------------------------

// Host to network order and back. The 16-bit forms take the low 16 bits of their argument.
UINT16 nwx_htons(UINT32 value);
UINT32 nwx_htonl(UINT32 value);
UINT16 nwx_ntohs(UINT32 value);
UINT32 nwx_ntohl(UINT32 value);

constexpr size_t NWX_DOTTED_LEN = 16;  // "255.255.255.255" and its NUL
// Dotted text of an address. nwx_inet_ntoa answers a buffer of the calling task, valid until its
// next call; nwx_inet_ntoa_b writes into the caller's buffer of at least NWX_DOTTED_LEN bytes and
// answers it.
char* nwx_inet_ntoa(UINT32 address);
char* nwx_inet_ntoa_b(UINT32 address, char* buffer);
// Dotted text to an address; 0xFFFFFFFF (ERROR) for a text that is not one.
UINT32 nwx_inet_addr(const char* text);
// The calendar time in seconds.
UINT32 nwx_get_ntp_timestamp();
// Seconds in ticks of the system clock.
int sec_2_ticks(int seconds);

// ---- Lease application (the DHCP client's task only) -------------------------------------------

// Applies gw_network_data to the LAN-side interface, its kept boot line and the boot environment.
void change_current_ip();
// Takes the address off the interface before a new discovery.
void reset_current_ip();

// ---- Raw frame send -----------------------------------------------------------------------------

// A frame of this length or longer is never sent.
constexpr int NWX_FRAME_LIMIT = 1519;
constexpr int NWX_FRAME_BUFFERS = 8;
constexpr int NWX_CLUSTER_OFFSET = 2;  // the data start two bytes into the cluster
constexpr int NWX_CLUSTER_SIZE = 1536;

// A frame buffer for a raw send: a cluster of the frame pool, bound to the END object it leaves by.
struct NetFrameBuf {
  END_OBJ* end;
  int length;  // the frame's length
  UINT8* data; // NWX_CLUSTER_OFFSET bytes into the cluster
  UINT8 cluster[NWX_CLUSTER_SIZE];
  bool inUse;
};

// The END object raw frames leave by, published by the switch driver in switch mode and set from
// "cpmac" unit 0 in NAT mode.
extern END_OBJ* dhcpc_end_obj;

// A buffer for a frame of `length` bytes, or null: a length outside 1..NWX_FRAME_LIMIT-1, no END
// object, or no free buffer.
NetFrameBuf* dhcps_MBlkGet(int length, END_OBJ* end);
void dhcps_MBlkFree(NetFrameBuf* buffer);  // null is ignored
int dhcps_MBlkFreeCount();
// Hands the buffer to its driver's send routine; the buffer is released whatever the answer.
STATUS dhcps_MBlkSend(NetFrameBuf* buffer);
// The LAN side's END object for a raw send (see dhcpc_end_obj); null when it is not loaded.
END_OBJ* netutl_lan_end_obj();

// send_data: hwu_api.h. A frame without a buffer, or refused by the driver, is dropped silently.

// ---- Image retrieval (the DSP loader) -----------------------------------------------------------

enum : UINT32 { HWU_RETRIEVE_TFTP = 1, HWU_RETRIEVE_FLASH = 5 };
constexpr size_t HWU_RETRIEVAL_NAME_LEN = 16;

// The caller owns the record and the block it points to.
struct ImageRetrieval {
  UINT32 size;    // bytes retrieved
  UINT8* data;    // the block, from the C heap
  UINT32 method;  // HWU_RETRIEVE_*
  UINT32 owner;   // set by the caller, kept by the retrieval (the DSP loader uses 1)
};

// Writes "flash" into name (at least HWU_RETRIEVAL_NAME_LEN bytes) and answers HWU_RETRIEVE_FLASH.
int hwu_get_retrieval_method(int kind, char* name);
// 1 when the block was retrieved, 0 on failure. An earlier block of the record is freed first.
// The flash method yields the first "DSP_SIZE" bytes of the section "DSP", whatever the name; a
// "DSP_SIZE" that is missing, not a decimal number, 0 or larger than the section fails.
int hwu_retrieve_image(UINT32 method, ImageRetrieval* record, const char* name);
void* hwu_malloc(size_t size);
void hwu_free(void* pointer);  // null is ignored

// ---- Console only -------------------------------------------------------------------------------

// FTP retrieval: the file of `path` (its directory is the part before the last "/" or "\\", else
// "FTP_SERVER_DIR") from the server "IPA_SVR" with the account "FTP_SERVER_USER" and
// "FTP_SERVER_PASS"; its size comes first from the directory's listing. 1 retrieved, 0 failure.
int hwu_retrieve_ftp_image(ImageRetrieval* record, const char* path);
// The size of `file` in the listing of `directory`; 0 when it cannot be had.
UINT32 hwu_get_ftp_file_size(const char* server, const char* user, const char* password, const char* directory,
                             const char* file);
constexpr size_t HWU_FTP_PATH_LEN = 80;  // paths of at most 79 characters

// Four decimal fields of at most 255, each followed by one separator character (the last may end
// the text), as an address; 0 for any other text.
UINT32 parse_ip_addr(const char* text);
// Sends the message text, without its NUL, in one datagram to UDP port 514 of the server.
// 1 sent, 0 when the server text is no address or the socket or the send failed.
int sendSyslog(const char* message, const char* server);
constexpr UINT16 NWX_SYSLOG_PORT = 514;
// The same to any port (sendSyslog uses NWX_SYSLOG_PORT).
int nwx_send_syslog_to(const char* message, const char* server, UINT16 port);
