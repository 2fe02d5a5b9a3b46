// What a walk does beyond digesting every plain file below its top: for the
// forms that list a tree, compare it with a listing, or leave entries out.
// The plain command walks without (null), call for call as it always has.
#ifndef GROVESUM_TREE_WALK_OPTIONS_H_
#define GROVESUM_TREE_WALK_OPTIONS_H_

#include <cstddef>

#include "platform/dos.h"

struct ExcludeRules;
struct KnownFiles;

struct WalkOptions {
  // Each plain file's node keeps the status its digest was taken with
  // (TreeNode::Status), for a listing that remembers it.
  bool KeepStatus;
  // The files of an earlier listing: one unchanged since (known_files.h)
  // takes its digest from there and is not read. Null: every file is read.
  const KnownFiles* Known;
  // Entries the user leaves out (exclude_rules.h); null: none.
  const ExcludeRules* Rules;
  // A directory on another file system than the top's (its fib_Device
  // differs) is not entered: locked and examined, never listed, by the walk
  // or ahead of it; its node is a NodeKind::MountPoint.
  bool OneFileSystem;
  // How many bytes of the working path come before an entry's path
  // relative to the top: set with Began, for Known and Rules.
  size_t PathOffset;
  // The walk's: the moment it began, before any entry was examined.
  DateStamp Began;
};

#endif  // GROVESUM_TREE_WALK_OPTIONS_H_
