// The part of the SRTP library that the media session's clean-up uses. The library is not part
// of this build yet: the session handle stays opaque, and srtp_dealloc is a weak stand-in
// (absent.cpp) until the library's own header replaces this file.
#pragma once

struct srtp_ctx_t;
typedef struct srtp_ctx_t* srtp_t;

// 0 success, any other value a library status.
int srtp_dealloc(srtp_t session);
