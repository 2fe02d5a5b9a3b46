/*
 * Turns children's digests into directory digests from the leaves up: FoldWhatIsComplete can run
 * early and repeatedly, marking finished directories Folded, and HashTree folds the rest, skipping
 * marked subtrees.
 */
#include "tree/tree_digest.h"

#include "digest/sha256.h"
#include "platform/run_pool.h"

void FoldChildren(TreeNode* node, uint8_t* digest) {
  Sha256Context context;
  Sha256Init(&context);
  for (TreeNode* child = FirstChild(node); child != nullptr; child = NextChild(child)) {
    // If no child has a digest, the result is the SHA-256 of empty input, not null.
    if (child->Digest != nullptr) Sha256Update(&context, child->Digest, kSha256DigestSize);
  }
  Sha256Final(&context, digest);
}

uint8_t* HashTree(TreeNode* node) {
  auto* result = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
  if (result == nullptr) return nullptr;
  for (TreeNode* child = FirstChild(node); child != nullptr; child = NextChild(child)) {
    if (child->ChildCount > 0 && !child->Folded) child->Digest = HashTree(child);
  }
  FoldChildren(node, result);
  return result;
}

// Whether every descendant of node is in its final state; folds those
// below that are.
static bool FoldBelow(TreeNode* node) {
  bool complete = true;
  for (TreeNode* child = FirstChild(node); child != nullptr; child = NextChild(child)) {
    if (child->ChildCount == 0) {
      // A pending file doesn't end the loop: with a pending and b a finished directory, b is still
      // folded and false returned.
      complete = complete && !child->Pending;
    } else if (!child->Folded) {
      if (!FoldBelow(child)) {
        complete = false;
        continue;
      }
      auto* digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
      if (digest == nullptr) {
        // Folded stays false, so the directories above wait too and a later pass retries this
        // child.
        complete = false;
        continue;
      }
      FoldChildren(child, digest);
      child->Digest = digest;
      child->Folded = true;
    }
  }
  return complete;
}

void FoldWhatIsComplete(TreeNode* node) {
  FoldBelow(node);
}
