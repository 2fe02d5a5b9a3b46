#include "front/tree_shape.h"

#include <cstring>

#include "platform/run_pool.h"

namespace {

constexpr uint8_t kDirectoryKind = 'd';
constexpr uint8_t kFileKind = 'f';

uint32_t DirectoriesBelow(TreeNode* directory) {
  uint32_t count = 1;
  for (TreeNode* child = FirstChild(directory); child != nullptr; child = NextChild(child)) {
    if (child->Kind == NodeKind::Directory) count += DirectoriesBelow(child);
  }
  return count;
}

DirectoryShape* SlotFor(const TreeShapes& shapes, const TreeNode* directory) {
  // Pool blocks lie at least 8 bytes apart: the low bits say nothing.
  auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(directory) >> 3);
  uint32_t slot = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & shapes.Mask;
  while (shapes.Slots[slot].Directory != nullptr && shapes.Slots[slot].Directory != directory) {
    slot = (slot + 1) & shapes.Mask;
  }
  return &shapes.Slots[slot];
}

// Folds directory's shape, and those of the directories below it first;
// its entries' names begin nameOffset bytes into their Names.
const DirectoryShape& Fold(const TreeShapes& shapes, TreeNode* directory, size_t nameOffset) {
  DirectoryShape shape = {directory, {}, false, false};
  Sha256Context context;
  Sha256Init(&context);
  for (TreeNode* child = FirstChild(directory); child != nullptr; child = NextChild(child)) {
    const char* name = child->Name + nameOffset;
    Sha256Update(&context, name, static_cast<uint32_t>(std::strlen(name) + 1));
    if (child->Kind == NodeKind::Directory) {
      const DirectoryShape& below =
          Fold(shapes, child, static_cast<size_t>(name - child->Name) + std::strlen(name) + 1);
      Sha256Update(&context, &kDirectoryKind, 1);
      Sha256Update(&context, below.Digest, kSha256DigestSize);
      shape.HoldsFile |= below.HoldsFile;
      shape.HoldsUnreadable |= below.HoldsUnreadable;
    } else {
      Sha256Update(&context, &kFileKind, 1);
      shape.HoldsFile = true;
      shape.HoldsUnreadable |= child->Kind == NodeKind::File && child->Digest == nullptr;
    }
  }
  Sha256Final(&context, shape.Digest);
  DirectoryShape* slot = SlotFor(shapes, directory);
  *slot = shape;
  return *slot;
}

}  // namespace

bool FoldShapes(const WholeTree& a, const WholeTree& b, TreeShapes* shapes) {
  uint32_t directories = DirectoriesBelow(a.Top) + DirectoriesBelow(b.Top);
  // At most half full, so that a look-up ends after a slot or two.
  uint32_t slots = 2;
  while (slots < 2 * directories) slots *= 2;
  shapes->Slots = static_cast<DirectoryShape*>(PoolAllocClear(sizeof(DirectoryShape) * slots));
  if (shapes->Slots == nullptr) return false;
  shapes->Mask = slots - 1;
  Fold(*shapes, a.Top, a.PathOffset);
  Fold(*shapes, b.Top, b.PathOffset);
  return true;
}

const DirectoryShape& ShapeOf(const TreeShapes& shapes, const TreeNode* directory) {
  return *SlotFor(shapes, directory);
}
