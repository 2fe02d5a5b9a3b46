#include "front/checksum_reader.h"

#include <algorithm>
#include <cstring>

#include "front/checksum_lines.h"
#include "front/digest_text.h"
#include "front/status_line.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/tree_digest.h"

namespace {

// Directories open at once: the top and one for each component but the
// last that the longest path may hold.
constexpr size_t kMostOpenDirectories = kMostListingPath / 2 + 2;

struct NamedFile {
  char* Path;
  size_t PathLength;
  int64_t Line;
  uint8_t Digest[kSha256DigestSize];
};

// The order of the tree, in which a directory's entries follow it before
// any entry after it: component by component, each in byte order.
int TreeOrder(const char* x, const char* y) {
  for (;; ++x, ++y) {
    if (*x == *y) {
      if (*x == '\0') return 0;
      continue;
    }
    auto rank = [](char c) {
      return c == '\0' ? 0 : c == '/' ? 1 : static_cast<unsigned char>(c) + 2;
    };
    return rank(*x) - rank(*y);
  }
}

struct OpenDirectory {
  TreeNode* Node;
  size_t PathLength;
  const TreeNode* Last;  // its last entry so far
};

struct TreeBuilder {
  OpenDirectory* Open;
  size_t Depth;
  uint8_t EmptyDigest[kSha256DigestSize];
};

// Whether the entry of path's first length bytes is the last one placed in
// the directory: a path given before, as a file's or a directory's.
bool PlacedLast(const OpenDirectory& open, const char* path, size_t length) {
  return open.Last != nullptr && std::strlen(open.Last->Name) == length &&
         std::memcmp(open.Last->Name, path, length) == 0;
}

// Places one file, after every one before it in the tree's order: closes
// the directories it is not below, opens those it is below. 0, or the
// fault.
int32_t Place(TreeBuilder* builder, const NamedFile& file) {
  char* path = file.Path;
  while (builder->Depth > 1) {
    const OpenDirectory& open = builder->Open[builder->Depth - 1];
    if (file.PathLength > open.PathLength && path[open.PathLength] == '/' &&
        std::memcmp(open.Node->Name, path, open.PathLength) == 0) {
      break;
    }
    --builder->Depth;
  }
  for (;;) {
    size_t start = builder->Open[builder->Depth - 1].PathLength;
    if (start != 0) ++start;
    auto* slash = static_cast<char*>(std::memchr(path + start, '/', file.PathLength - start));
    OpenDirectory& parent = builder->Open[builder->Depth - 1];
    size_t length = slash != nullptr ? static_cast<size_t>(slash - path) : file.PathLength;
    if (PlacedLast(parent, path, length)) return ERROR_CHECKSUM_REPEATED;
    if (slash == nullptr) break;
    *slash = '\0';
    TreeNode* directory = NewKnownNode(parent.Node, path, NodeKind::Directory, nullptr);
    *slash = '/';
    if (directory == nullptr) return ERROR_NO_FREE_STORE;
    parent.Last = directory;
    // The longest path leaves room for every level it can hold.
    builder->Open[builder->Depth++] = {directory, length, nullptr};
  }
  OpenDirectory& parent = builder->Open[builder->Depth - 1];
  bool empty = std::memcmp(file.Digest, builder->EmptyDigest, kSha256DigestSize) == 0;
  // As the walk leaves an empty file: it adds nothing to the fold.
  TreeNode* node = NewKnownNode(parent.Node, path, empty ? NodeKind::EmptyFile : NodeKind::File,
                                empty ? nullptr : file.Digest);
  if (node == nullptr) return ERROR_NO_FREE_STORE;
  parent.Last = node;
  CountListingEntry();
  return 0;
}

bool Fail(int32_t code, int64_t line, int64_t* faultLine) {
  RecordRunFault(code);
  *faultLine = line;
  return false;
}

// Every checksum line of the text into files, in the order of the lines.
bool TakeLines(const OperandText& text, LineEnding ending, NamedFile* files, size_t* count,
               int64_t* faultLine) {
  TextLines lines = LinesOf(text, ending);
  char* at;
  size_t length;
  *count = 0;
  while (NextTextLine(&lines, &at, &length)) {
    ChecksumLine line;
    if (int32_t code = ParseChecksumLine(at, length, ending, &line); code != 0) {
      return Fail(code, lines.Line, faultLine);
    }
    if (line.Comment) continue;
    NamedFile& file = files[(*count)++];
    file.Path = line.Path;
    file.PathLength = line.PathLength;
    file.Line = lines.Line;
    std::memcpy(file.Digest, line.Digest, kSha256DigestSize);
  }
  return *count != 0 || Fail(ERROR_LISTING_ENDED, lines.Line + 1, faultLine);
}

bool BuildTree(TreeNode* top, NamedFile* files, size_t count, int64_t* faultLine) {
  auto** order = static_cast<NamedFile**>(PoolAlloc(sizeof(NamedFile*) * count));
  TreeBuilder builder = {};
  builder.Open =
      static_cast<OpenDirectory*>(PoolAlloc(sizeof(OpenDirectory) * kMostOpenDirectories));
  bool built = order != nullptr && builder.Open != nullptr;
  if (built) {
    for (size_t i = 0; i < count; ++i) order[i] = &files[i];
    // Of one path given twice, the later line is the one at fault.
    std::sort(order, order + count, [](const NamedFile* x, const NamedFile* y) {
      int by = TreeOrder(x->Path, y->Path);
      return by != 0 ? by < 0 : x->Line < y->Line;
    });
    EmptyMessageDigest(builder.EmptyDigest);
    builder.Open[0] = {top, 0, nullptr};
    builder.Depth = 1;
    for (size_t i = 0; i < count && built; ++i) {
      if (int32_t code = Place(&builder, *order[i]); code != 0) {
        built = Fail(code, code == ERROR_NO_FREE_STORE ? 0 : order[i]->Line, faultLine);
      }
    }
  }
  PoolFree(builder.Open);
  PoolFree(order);
  return built;
}

}  // namespace

TreeNode* ReadChecksumText(const OperandText& text, LineEnding ending, int64_t* faultLine) {
  *faultLine = 0;
  TreeNode* top = NewKnownNode(nullptr, "", NodeKind::Directory, nullptr);
  auto* files = static_cast<NamedFile*>(
      PoolAlloc(sizeof(NamedFile) * LineAt(text.Text, text.Text + text.Length, ending)));
  size_t count = 0;
  bool taken = top != nullptr && files != nullptr &&
               TakeLines(text, ending, files, &count, faultLine) &&
               BuildTree(top, files, count, faultLine);
  PoolFree(files);
  if (!taken) return nullptr;
  // Its directories' digests are those of the files in them, as a walk's.
  top->Digest = HashTree(top);
  return top->Digest != nullptr ? top : nullptr;
}
