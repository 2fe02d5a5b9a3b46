#include "platform/common/puddle_pool.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kGranule = 16;  // block alignment and size rounding

// How many freed regions of distinct sizes are kept: enough that a listing
// buffer taken per directory and a read buffer taken per file do not evict
// each other.
constexpr int kSpareRegions = 4;

// A block that does not go into a puddle: links, then its header and data.
struct alignas(kGranule) Region {
  Region* Next;
  Region* Prev;
};

// Sits right before every block's first byte: one granule, so that a small
// node costs the pool no more than sixteen bytes of bookkeeping.
struct alignas(kGranule) BlockHeader {
  size_t Size;       // as asked for
  size_t OwnRegion;  // 1 when the block has a region of its own, right before it
};

struct alignas(kGranule) Puddle {
  Puddle* Next;
};

// A freed puddle block, threaded through its data.
struct FreeBlock {
  FreeBlock* Next;
};

size_t RoundUp(size_t size) {
  return (size + kGranule - 1) & ~(kGranule - 1);
}

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

void* DataOf(BlockHeader* header) {
  return reinterpret_cast<char*>(header) + sizeof(BlockHeader);
}

BlockHeader* RegionHeader(Region* region) {
  return reinterpret_cast<BlockHeader*>(region + 1);
}

Region* RegionOf(BlockHeader* header) {
  return reinterpret_cast<Region*>(header) - 1;
}

}  // namespace

struct MemoryPool {
  size_t PuddleSize;
  size_t ThreshSize;
  size_t LargestPuddleBlock;  // the largest rounded size that fits a puddle
  Puddle* Puddles;
  char* Cursor;  // free space of the newest puddle
  char* Limit;
  Region* Regions;                // regions in use
  Region* Spares[kSpareRegions];  // freed regions kept for reuse, newest first
  FreeBlock** FreeLists;          // indexed by rounded size / kGranule
};

MemoryPool* PuddlePoolCreate(uint32_t puddleSize, uint32_t threshSize) {
  auto* pool = static_cast<MemoryPool*>(std::calloc(1, sizeof(MemoryPool)));
  if (pool == nullptr) return nullptr;
  pool->PuddleSize = RoundUp(puddleSize);
  pool->ThreshSize = threshSize;
  constexpr size_t overhead = sizeof(Puddle) + sizeof(BlockHeader);
  pool->LargestPuddleBlock = pool->PuddleSize > overhead ? pool->PuddleSize - overhead : 0;
  pool->FreeLists = static_cast<FreeBlock**>(
      std::calloc(pool->LargestPuddleBlock / kGranule + 1, sizeof(FreeBlock*)));
  if (pool->FreeLists == nullptr) {
    std::free(pool);
    return nullptr;
  }
  return pool;
}

void PuddlePoolDelete(MemoryPool* pool) {
  if (pool == nullptr) return;
  for (Puddle* p = pool->Puddles; p != nullptr;) {
    Puddle* next = p->Next;
    std::free(p);
    p = next;
  }
  for (Region* r = pool->Regions; r != nullptr;) {
    Region* next = r->Next;
    std::free(r);
    r = next;
  }
  for (Region* spare : pool->Spares) std::free(spare);
  std::free(pool->FreeLists);
  std::free(pool);
}

bool PuddlePoolDropSpares(void* data) {
  auto* pool = static_cast<MemoryPool*>(data);
  bool dropped = false;
  for (Region*& spare : pool->Spares) {
    if (spare == nullptr) continue;
    std::free(spare);
    spare = nullptr;
    dropped = true;
  }
  return dropped;
}

static void* AllocRegion(MemoryPool* pool, size_t size, size_t rounded) {
  constexpr size_t overhead = sizeof(Region) + sizeof(BlockHeader);
  if (rounded > SIZE_MAX - overhead) return nullptr;
  Region* region = nullptr;
  for (Region*& spare : pool->Spares) {
    if (spare != nullptr && RoundUp(RegionHeader(spare)->Size) == rounded) {
      region = spare;
      spare = nullptr;
      break;
    }
  }
  if (region == nullptr) {
    region = static_cast<Region*>(std::aligned_alloc(kGranule, overhead + rounded));
    if (region == nullptr) return nullptr;
  }
  region->Prev = nullptr;
  region->Next = pool->Regions;
  if (pool->Regions != nullptr) pool->Regions->Prev = region;
  pool->Regions = region;
  BlockHeader* header = RegionHeader(region);
  header->Size = size;
  header->OwnRegion = 1;
  return DataOf(header);
}

void* PuddlePoolAlloc(MemoryPool* pool, size_t size) {
  if (pool == nullptr || size == 0) return nullptr;
  if (size > SIZE_MAX - kGranule) return nullptr;
  size_t rounded = RoundUp(size);
  if (size > pool->ThreshSize || rounded > pool->LargestPuddleBlock) {
    return AllocRegion(pool, size, rounded);
  }
  FreeBlock** list = &pool->FreeLists[rounded / kGranule];
  BlockHeader* header;
  if (*list != nullptr) {
    FreeBlock* reused = *list;
    *list = reused->Next;
    header = HeaderOf(reused);
  } else {
    size_t needed = sizeof(BlockHeader) + rounded;
    if (static_cast<size_t>(pool->Limit - pool->Cursor) < needed) {
      auto* puddle = static_cast<Puddle*>(std::aligned_alloc(kGranule, pool->PuddleSize));
      if (puddle == nullptr) return nullptr;
      puddle->Next = pool->Puddles;
      pool->Puddles = puddle;
      pool->Cursor = reinterpret_cast<char*>(puddle + 1);
      pool->Limit = reinterpret_cast<char*>(puddle) + pool->PuddleSize;
    }
    header = reinterpret_cast<BlockHeader*>(pool->Cursor);
    pool->Cursor += needed;
    header->OwnRegion = 0;
  }
  header->Size = size;
  return DataOf(header);
}

void PuddlePoolFree(MemoryPool* pool, void* block) {
  if (pool == nullptr || block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  if (header->OwnRegion == 0) {
    auto* freed = static_cast<FreeBlock*>(block);
    FreeBlock** list = &pool->FreeLists[RoundUp(header->Size) / kGranule];
    freed->Next = *list;
    *list = freed;
    return;
  }
  Region* region = RegionOf(header);
  if (region->Prev != nullptr) {
    region->Prev->Next = region->Next;
  } else {
    pool->Regions = region->Next;
  }
  if (region->Next != nullptr) region->Next->Prev = region->Prev;
  std::free(pool->Spares[kSpareRegions - 1]);
  std::memmove(&pool->Spares[1], &pool->Spares[0], (kSpareRegions - 1) * sizeof(Region*));
  pool->Spares[0] = region;
}

size_t PuddlePoolBlockSize(const void* block) {
  return HeaderOf(block)->Size;
}
