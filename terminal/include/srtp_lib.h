// The SRTP library (libsrtp 2) as the media session uses it.
#pragma once
#include <srtp2/srtp.h>
