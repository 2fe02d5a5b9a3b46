// Fault switches of the POSIX layer, for its tests: they make the layer's
// own allocations fail as an exhausted host would, and count how often they
// did, so that a test can see that its fault fired.
#ifndef GROVESUM_PLATFORM_HOST_HOST_FAULTS_H_
#define GROVESUM_PLATFORM_HOST_HOST_FAULTS_H_

// After successes more allocations, every one fails; -1 turns the switch
// off and resets the count. A failure is the allocator's, as memory that
// ran out: the calling task's memory handlers are asked, and each try again
// is another allocation.
void HostFailAllocationsAfter(int successes);

// How many allocations the switch has failed since it was last set.
int HostAllocationFaultsFired();

#endif  // GROVESUM_PLATFORM_HOST_HOST_FAULTS_H_
