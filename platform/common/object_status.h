// What the platform knows of an object it has reached, as the DOS object
// calls (dos_objects.h) and the listings they keep (dir_listing.h) both
// record it.
#ifndef GROVESUM_PLATFORM_COMMON_OBJECT_STATUS_H_
#define GROVESUM_PLATFORM_COMMON_OBJECT_STATUS_H_

#include <cstdint>

#include "platform/dos.h"

struct ObjectStatus {
  int32_t Type;       // ST_USERDIR, ST_FILE, ST_SOFTLINK, ST_PIPEFILE or ST_SPECIAL
  int64_t Size;       // a plain file's length in bytes; 0 for anything else
  DateStamp Date;     // the last change of its content
  DateStamp Changed;  // the last change of its content or status
  // The same for two reachings of one object, different for two objects
  // that exist at once.
  uint64_t Identity[2];
  uint32_t Links;  // the names (hard links) the object has
};

#endif  // GROVESUM_PLATFORM_COMMON_OBJECT_STATUS_H_
