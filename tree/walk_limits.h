// The sizes that the walk and the tasks beside it share.
#ifndef GROVESUM_TREE_WALK_LIMITS_H_
#define GROVESUM_TREE_WALK_LIMITS_H_

#include <cstddef>

// The working path buffer's size, terminator included.
constexpr size_t kWorkPathSize = 1024;

// Directory listings are read in batches that fill this many bytes.
constexpr int kListingBufferSize = 32768;

#endif  // GROVESUM_TREE_WALK_LIMITS_H_
