// Shared by the image download and the description files.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Ends a transfer: closes the data descriptor, reads the error descriptor when asked and closes
// it. The length of the server's error text left in `text` (always ended), 0 when there was none.
ssize_t upgrade_transfer_close(int data, int error, bool readError, char* text, size_t size);
// The text in capitals, as the display shows a reason; cut to size - 1 characters.
void upgrade_copy_upper(char* destination, size_t size, const char* source);
