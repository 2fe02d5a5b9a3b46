#include "tree/tree_node.h"

#include <cstring>

#include "digest/sha256.h"
#include "platform/dos.h"
#include "platform/run_pool.h"
#include "tree/file_digest.h"

int ComparePaths(const char* a, const char* b) {
  return std::strcmp(a, b);
}

static TreeNode* AsChild(MinNode* element) {
  return element->Succ != nullptr ? static_cast<TreeNode*>(element) : nullptr;
}

TreeNode* FirstChild(TreeNode* node) {
  return AsChild(ListHeadMarker(&node->Children)->Succ);
}

TreeNode* NextChild(TreeNode* child) {
  return AsChild(child->Succ);
}

// Links node in before position, which is a child or the tail marker.
static void LinkBefore(MinNode* node, MinNode* position) {
  node->Pred = position->Pred;
  node->Pred->Succ = node;
  position->Pred = node;
  node->Succ = position;
}

TreeNode* NewTreeNode(TreeNode* parent, const char* path, int32_t type, ProgressLineFn progress,
                      BreakFlag* breakFlag, bool digestLater) {
  auto* node = static_cast<TreeNode*>(PoolAllocClear(sizeof(TreeNode)));
  if (node == nullptr) return nullptr;
  size_t nameSize = std::strlen(path) + 1;
  node->Name = static_cast<char*>(PoolAlloc(nameSize));
  if (node->Name == nullptr) {
    PoolFree(node);
    return nullptr;
  }
  std::memcpy(node->Name, path, nameSize);
  node->Kind = type == ST_FILE ? NodeKind::File : NodeKind::Directory;
  if (progress != nullptr) progress(node->Name);
  if (type == ST_FILE && !digestLater) DigestFileNode(node, breakFlag);
  NewList(&node->Children);
  node->ChildCount = 0;
  if (parent == nullptr) return node;

  // Listings usually come sorted, so the last child is asked first: a path
  // that does not order before it is appended without walking the list.
  // Otherwise the walk from the head finds the first child that orders
  // after the new path, the last child at the latest. Equal paths stay in
  // their order of creation either way.
  MinNode* position = ListTailMarker(&parent->Children);
  MinNode* last = position->Pred;
  if (last->Pred != nullptr && ComparePaths(node->Name, static_cast<TreeNode*>(last)->Name) < 0) {
    position = ListHeadMarker(&parent->Children)->Succ;
    while (ComparePaths(node->Name, static_cast<TreeNode*>(position)->Name) >= 0) {
      position = position->Succ;
    }
  }
  LinkBefore(node, position);
  ++parent->ChildCount;
  return node;
}

void DigestFileNode(TreeNode* node, BreakFlag* breakFlag, const WalkOptions* options,
                    LinkTable* links, uint32_t listedNumber, const ReadBuffer* through) {
  FileOutcome outcome;
  int64_t read = 0;
  node->Digest = HashFileUpTo(node->Name, breakFlag, INT64_MAX, options, &outcome, &read, links,
                              listedNumber, through);
  KeepFileOutcome(node, outcome, options);
  if (node->Digest == nullptr && !outcome.Empty) ReportFileLeftOut(node->Name, breakFlag);
}

void KeepFileOutcome(TreeNode* node, const FileOutcome& outcome, const WalkOptions* options) {
  if (outcome.Empty) node->Kind = NodeKind::EmptyFile;
  if (options == nullptr || !options->KeepStatus || !outcome.Examined) return;
  // A lack of memory is the run's fault (PoolAlloc), and the run then
  // writes no listing that would miss the status.
  node->Status = static_cast<FileStatus*>(PoolAlloc(sizeof(FileStatus)));
  if (node->Status != nullptr) *node->Status = outcome.Status;
}

TreeNode* NewKnownNode(TreeNode* parent, const char* path, NodeKind kind, const uint8_t* digest) {
  // One block holds the node, its digest and its name: a tree read back
  // from a listing of a million entries asks the pool a million times, not
  // three.
  size_t nameSize = std::strlen(path) + 1;
  size_t digestSize = digest != nullptr ? kSha256DigestSize : 0;
  auto* block = static_cast<uint8_t*>(PoolAlloc(sizeof(TreeNode) + digestSize + nameSize));
  if (block == nullptr) return nullptr;
  auto* node = reinterpret_cast<TreeNode*>(block);
  ClearMemory(node, sizeof(TreeNode));
  if (digest != nullptr) {
    node->Digest = block + sizeof(TreeNode);
    std::memcpy(node->Digest, digest, kSha256DigestSize);
  }
  node->Name = reinterpret_cast<char*>(block + sizeof(TreeNode) + digestSize);
  std::memcpy(node->Name, path, nameSize);
  node->Kind = kind;
  NewList(&node->Children);
  if (parent == nullptr) return node;
  LinkBefore(node, ListTailMarker(&parent->Children));
  ++parent->ChildCount;
  return node;
}
