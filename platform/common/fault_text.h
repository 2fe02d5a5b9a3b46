// The texts that PrintFault shows for DOS error codes, shared by every
// platform build.
#ifndef GROVESUM_PLATFORM_COMMON_FAULT_TEXT_H_
#define GROVESUM_PLATFORM_COMMON_FAULT_TEXT_H_

#include <cstddef>
#include <cstdint>

// Writes "header: text\n" for code into out (size bytes, always terminated);
// a code without a text of its own is shown by number. Returns the length
// written.
size_t FormatFault(int32_t code, const char* header, char* out, size_t size);

#endif  // GROVESUM_PLATFORM_COMMON_FAULT_TEXT_H_
