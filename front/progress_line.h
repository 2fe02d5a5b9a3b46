// The VERBOSE progress line: "Hashing ", the node's display name in a field
// of 76 columns, and a carriage return, so that each line overwrites the one
// before it.
#ifndef GROVESUM_FRONT_PROGRESS_LINE_H_
#define GROVESUM_FRONT_PROGRESS_LINE_H_

// The columns printed before the display name: the length of "Hashing ".
constexpr int kProgressPrefixWidth = 8;

// The size of a display name's block, terminator included.
constexpr int kDisplayNameSize = 76;

// The text shown for path after prefixWidth columns (1 to 76): the whole
// path when the two take 75 columns or fewer; otherwise the path's beginning,
// ".../" and its file part, 76 - prefixWidth characters together; or
// "<filename to long>" when the file part alone leaves no room. The text is a
// 76-byte run-pool block that the caller returns with PoolFree, or, when no
// block could be had, the constant "*ERR*"; a caller tells the two apart by
// the first character alone ('*': not to be returned). Never null.
const char* ShortenName(const char* path, int prefixWidth);

// Shows path on the progress line.
void ShowProgressLine(const char* path);

#endif  // GROVESUM_FRONT_PROGRESS_LINE_H_
