// The run's break flag: 0 while the walk goes on, set to 1 for good by
// whoever sees the break signal first: the walk before an entry, or a task
// that digests files before a chunk. Atomic, because those tasks run beside
// the walk; nothing else is published through it, so relaxed order is
// enough.
#ifndef GROVESUM_TREE_BREAK_FLAG_H_
#define GROVESUM_TREE_BREAK_FLAG_H_

#include <atomic>

using BreakFlag = std::atomic<int>;

#endif  // GROVESUM_TREE_BREAK_FLAG_H_
