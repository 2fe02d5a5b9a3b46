#include "front/tree_shape.h"

#include <cstring>

#include "platform/run_pool.h"

namespace {

constexpr uint8_t kDirectoryKind = 'd';
constexpr uint8_t kFileKind = 'f';
constexpr uint8_t kMountKind = 'm';

// At most half full, so that a look-up ends after a slot or two.
constexpr uint32_t kFirstSlots = 1024;

DirectoryShape* SlotFor(const TreeShapes& shapes, const TreeNode* directory) {
  // Pool blocks lie at least 8 bytes apart: the low bits say nothing.
  auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(directory) >> 3);
  uint32_t slot = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & shapes.Mask;
  while (shapes.Slots[slot].Directory != nullptr && shapes.Slots[slot].Directory != directory) {
    slot = (slot + 1) & shapes.Mask;
  }
  return &shapes.Slots[slot];
}

// The SHA-256 input of one directory's shape, gathered so that the engine
// is called once for many short records, not three times for each.
struct ShapeInput {
  Sha256Context Context;
  uint8_t Gathered[512];
  size_t Length;
};

void Put(ShapeInput* input, const void* data, size_t length) {
  if (input->Length + length > sizeof input->Gathered) {
    Sha256Update(&input->Context, input->Gathered, static_cast<uint32_t>(input->Length));
    input->Length = 0;
    if (length > sizeof input->Gathered) {
      Sha256Update(&input->Context, data, static_cast<uint32_t>(length));
      return;
    }
  }
  std::memcpy(input->Gathered + input->Length, data, length);
  input->Length += length;
}

// Folds directory's shape, and those of the directories below it first;
// its entries' names begin nameOffset bytes into their Names.
// Keeps shape in the table, which grows to twice its slots where it would
// be more than half full. False when no memory could be had for that.
bool Keep(TreeShapes* shapes, const DirectoryShape& shape) {
  if (shapes->Slots == nullptr) return false;
  if (2 * (shapes->Count + 1) > shapes->Mask + 1) {
    TreeShapes larger = {nullptr, 2 * shapes->Mask + 1, shapes->Count};
    larger.Slots = static_cast<DirectoryShape*>(
        PoolAllocClear(sizeof(DirectoryShape) * (static_cast<size_t>(larger.Mask) + 1)));
    if (larger.Slots != nullptr) {
      for (uint32_t i = 0; i <= shapes->Mask; ++i) {
        const DirectoryShape& kept = shapes->Slots[i];
        if (kept.Directory != nullptr) *SlotFor(larger, kept.Directory) = kept;
      }
    }
    PoolFree(shapes->Slots);
    *shapes = larger;
    if (shapes->Slots == nullptr) return false;
  }
  *SlotFor(*shapes, shape.Directory) = shape;
  ++shapes->Count;
  return true;
}

DirectoryShape Fold(TreeShapes* shapes, TreeNode* directory, size_t nameOffset) {
  DirectoryShape shape = {directory, {}, false, false};
  ShapeInput input;
  Sha256Init(&input.Context);
  input.Length = 0;
  for (TreeNode* child = FirstChild(directory); child != nullptr; child = NextChild(child)) {
    const char* name = child->Name + nameOffset;
    size_t length = std::strlen(name);
    Put(&input, name, length + 1);
    if (child->Kind == NodeKind::Directory) {
      DirectoryShape below = Fold(shapes, child, nameOffset + length + 1);
      Put(&input, &kDirectoryKind, 1);
      Put(&input, below.Digest, kSha256DigestSize);
      shape.HoldsFile |= below.HoldsFile;
      shape.HoldsUnreadable |= below.HoldsUnreadable;
    } else if (child->Kind == NodeKind::MountPoint) {
      // Left out, as an empty directory adds nothing; but it is not one.
      Put(&input, &kMountKind, 1);
    } else {
      Put(&input, &kFileKind, 1);
      shape.HoldsFile = true;
      shape.HoldsUnreadable |= child->Kind == NodeKind::File && child->Digest == nullptr;
    }
  }
  Sha256Update(&input.Context, input.Gathered, static_cast<uint32_t>(input.Length));
  Sha256Final(&input.Context, shape.Digest);
  Keep(shapes, shape);
  return shape;
}

}  // namespace

bool FoldShapes(const WholeTree& a, const WholeTree& b, TreeShapes* shapes) {
  *shapes = {static_cast<DirectoryShape*>(PoolAllocClear(sizeof(DirectoryShape) * kFirstSlots)),
             kFirstSlots - 1, 0};
  Fold(shapes, a.Top, a.PathOffset);
  Fold(shapes, b.Top, b.PathOffset);
  return shapes->Slots != nullptr;
}

const DirectoryShape& ShapeOf(const TreeShapes& shapes, const TreeNode* directory) {
  return *SlotFor(shapes, directory);
}
