// Whether the build runs under AddressSanitizer (GCC and clang say so in
// different ways): VELMORA_ADDRESS_SANITIZER is defined then.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ADDRESS_SANITIZER 1
#endif
#endif
