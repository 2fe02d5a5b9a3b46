// Path helpers that every platform build shares, beside AddPart and
// FilePart.
#ifndef GROVESUM_PLATFORM_COMMON_PATH_SYNTAX_H_
#define GROVESUM_PLATFORM_COMMON_PATH_SYNTAX_H_

#include <cstddef>

// When path names an entry directly inside the directory whose path is
// directoryPath, directoryLength characters long, in the form AddPart gives
// it (the directory's path, then '/' unless that path is empty, ends in '/'
// or is a volume name alone, then one name), the entry's name inside path;
// otherwise null. "." and ".." are no entries' names.
//
// The platforms use it to reach an entry through the directory that the
// walk holds, rather than by its path from the top.
const char* EntryNameIn(const char* directoryPath, size_t directoryLength, const char* path);

// When path lies below the directory whose path is directoryPath, in the
// form AddPart gives it (as above, with one name or more), the names below
// it, joined by '/', inside path; otherwise null.
const char* PathBelow(const char* directoryPath, size_t directoryLength, const char* path);

#endif  // GROVESUM_PLATFORM_COMMON_PATH_SYNTAX_H_
