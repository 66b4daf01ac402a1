// The platform's TFTP client (RFC 1350): a transfer runs beside the caller, which reads the file
// from a data descriptor and, once that ends, any error text (the server's own, or the client's
// when the server fell silent) from an error descriptor. The caller closes both.
#pragma once
#include "vxWorks.h"

// Starts a transfer of `filename` from `host` (dotted IPv4). `port` 0 takes the default port (69
// unless the simulated target was told otherwise). `command` is "get"; `mode` "binary" or
// "octet" (bytes as sent), "ascii" or "netascii" (line ends converted to line feeds). OK with both
// descriptors, or ERROR (errno set) when the transfer cannot start: bad arguments, no socket, or
// a server the network does not reach.
STATUS tftpXfer(const char* host, int port, const char* filename, const char* command, const char* mode,
                int* dataDesc, int* errorDesc);
