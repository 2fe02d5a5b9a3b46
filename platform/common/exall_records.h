// Packing of ExAll's records into the caller's buffer, shared by every
// platform build.
#ifndef GROVESUM_PLATFORM_COMMON_EXALL_RECORDS_H_
#define GROVESUM_PLATFORM_COMMON_EXALL_RECORDS_H_

#include <cstdint>

#include "platform/dos.h"

// Where the records of one batch go.
struct ExAllBatch {
  char* Cursor;  // the next free byte, aligned for ExAllData
  char* Limit;   // one past the buffer
  ExAllData* Last;
  uint32_t Entries;
};

ExAllBatch StartExAllBatch(ExAllData* buffer, int32_t size);

// Appends one record holding a copy of name, linked after the batch's last
// record. False, with nothing written, when it does not fit.
bool PackExAllRecord(ExAllBatch* batch, const char* name, int32_t type);

#endif  // GROVESUM_PLATFORM_COMMON_EXALL_RECORDS_H_
