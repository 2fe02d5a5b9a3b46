// A plain file's status as a digest was taken with it: what tells, without
// reading it, that a file may have changed since.
#ifndef GROVESUM_TREE_FILE_STATUS_H_
#define GROVESUM_TREE_FILE_STATUS_H_

#include <cstdint>

#include "platform/dos.h"

struct FileStatus {
  int64_t Size;
  DateStamp Modified;  // the last change of its content
  DateStamp Changed;   // the last change of its content or status, which no call sets back
  uint64_t Inode;
};

inline FileStatus FileStatusOf(const FileInfoBlock& fib) {
  return {fib.fib_Size, fib.fib_Date, fib.fib_Changed, fib.fib_Inode};
}

inline bool SameDateStamp(const DateStamp& a, const DateStamp& b) {
  return a.ds_Seconds == b.ds_Seconds && a.ds_Nanoseconds == b.ds_Nanoseconds;
}

inline bool SameFileStatus(const FileStatus& a, const FileStatus& b) {
  return a.Size == b.Size && a.Inode == b.Inode && SameDateStamp(a.Modified, b.Modified) &&
         SameDateStamp(a.Changed, b.Changed);
}

#endif  // GROVESUM_TREE_FILE_STATUS_H_
