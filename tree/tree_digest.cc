#include "tree/tree_digest.h"

#include "digest/sha256.h"
#include "platform/run_pool.h"

uint8_t* HashTree(TreeNode* node) {
  auto* result = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
  if (result == nullptr) return nullptr;
  Sha256Context context;
  Sha256Init(&context);
  for (TreeNode* child = FirstChild(node); child != nullptr; child = NextChild(child)) {
    if (child->ChildCount > 0) child->Digest = HashTree(child);
    if (child->Digest != nullptr) Sha256Update(&context, child->Digest, kSha256DigestSize);
  }
  Sha256Final(&context, result);
  return result;
}
