#include "front/listing_lines.h"

#include <cstring>

#include "front/digest_text.h"
#include "platform/dos.h"

namespace {

constexpr char kDirectoryTag[] = "#dir ";
constexpr char kFileTag[] = "#file ";
constexpr char kTreeTag[] = "#tree ";
constexpr char kNoDigest[] = "-";
constexpr char kSeparator[] = "  ";

// What coreutils escapes in a name: all that could break the line apart or
// be taken for an escape.
bool IsEscaped(char c) {
  return c == '\\' || c == '\n' || c == '\r';
}

bool NeedsEscapes(const char* path) {
  return std::strpbrk(path, "\\\n\r") != nullptr;
}

size_t Put(char* out, const char* text) {
  size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return length;
}

size_t PutPath(char* out, const char* path, bool escaped) {
  size_t n = 0;
  for (; *path != '\0'; ++path) {
    if (escaped && IsEscaped(*path)) {
      out[n++] = '\\';
      out[n++] = *path == '\n' ? 'n' : *path == '\r' ? 'r' : '\\';
    } else {
      out[n++] = *path;
    }
  }
  return n;
}

size_t PutDigestField(char* out, const ListingLine& line) {
  if (!line.HasDigest) return Put(out, kNoDigest);
  DigestToText(line.Digest, out);
  return kDigestTextLength;
}

// The digest field at *at: "-", or 64 digits, and then end; advances past
// it.
bool TakeDigestField(const char** at, ListingLine* line) {
  if (std::strncmp(*at, kNoDigest, sizeof kNoDigest - 1) == 0) {
    line->HasDigest = false;
    *at += sizeof kNoDigest - 1;
    return true;
  }
  line->HasDigest = DigestFromText(*at, line->Digest);
  *at += kDigestTextLength;
  return line->HasDigest;
}

bool Takes(const char** at, const char* text) {
  size_t length = std::strlen(text);
  if (std::strncmp(*at, text, length) != 0) return false;
  *at += length;
  return true;
}

}  // namespace

// Undoes the escapes of the terminated path in place; false at a backslash
// that begins none, or at a character that should have been escaped.
bool UndoPathEscapes(char* path, size_t* length) {
  char* out = path;
  for (const char* in = path; *in != '\0'; ++in) {
    if (*in == '\n' || *in == '\r') return false;
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    ++in;
    if (*in == 'n') {
      *out++ = '\n';
    } else if (*in == 'r') {
      *out++ = '\r';
    } else if (*in == '\\') {
      *out++ = '\\';
    } else {
      return false;
    }
  }
  *out = '\0';
  *length = static_cast<size_t>(out - path);
  return true;
}

// A path that names an entry below the top, and nothing else: no leading or
// trailing '/', and no component that is empty, "." or "..".
bool StaysBelowTheTop(const char* path, size_t length) {
  const char* end = path + length;
  for (const char* component = path;; ++component) {
    const auto* slash = static_cast<const char*>(std::memchr(component, '/', end - component));
    const char* stop = slash != nullptr ? slash : end;
    size_t size = static_cast<size_t>(stop - component);
    if (size == 0 || (size == 1 && component[0] == '.') ||
        (size == 2 && component[0] == '.' && component[1] == '.')) {
      return false;
    }
    if (slash == nullptr) return true;
    component = slash;
  }
}

size_t FormatListingLine(const ListingLine& line, const TextForm* shown, char* out) {
  size_t n = 0;
  bool escaped = true;
  switch (line.Kind) {
    case ListingLineKind::File:
      if (!line.HasDigest) {
        n += Put(out, kFileTag);
        n += Put(out + n, kNoDigest);
        break;
      }
      escaped = NeedsEscapes(line.Path);
      if (escaped) out[n++] = '\\';
      DigestToText(line.Digest, out + n);
      n += kDigestTextLength;
      break;
    case ListingLineKind::Directory:
      n += Put(out, kDirectoryTag);
      n += PutDigestField(out + n, line);
      break;
    case ListingLineKind::Tree:
      n += Put(out, kTreeTag);
      n += PutDigestField(out + n, line);
      break;
  }
  if (line.Kind != ListingLineKind::Tree) {
    n += Put(out + n, kSeparator);
    size_t start = n;
    n += PutPath(out + n, line.Path, escaped);
    if (shown != nullptr) {
      out[n] = '\0';
      ShowInPlace(out + start, *shown);
      n = start + std::strlen(out + start);
    }
  }
  out[n++] = '\n';
  out[n] = '\0';
  return n;
}

int32_t ParseListingLine(char* text, size_t length, ListingLine* line) {
  if (std::memchr(text, '\0', length) != nullptr) return ERROR_LISTING_NUL;
  text[length] = '\0';
  const char* at = text;
  bool escaped = true;
  if (text[0] != '#') {
    // The most of any listing: sha256sum's own line.
    line->Kind = ListingLineKind::File;
    escaped = Takes(&at, "\\");
    line->HasDigest = DigestFromText(at, line->Digest);
    if (!line->HasDigest) return ERROR_LISTING_LINE;
    at += kDigestTextLength;
  } else if (Takes(&at, kTreeTag)) {
    line->Kind = ListingLineKind::Tree;
    if (!TakeDigestField(&at, line) || *at != '\0') return ERROR_LISTING_LINE;
    line->Path = at;
    line->PathLength = 0;
    return 0;
  } else if (Takes(&at, kDirectoryTag)) {
    line->Kind = ListingLineKind::Directory;
    if (!TakeDigestField(&at, line)) return ERROR_LISTING_LINE;
  } else if (Takes(&at, kFileTag)) {
    // A file with a digest has sha256sum's line, never this one.
    line->Kind = ListingLineKind::File;
    if (!TakeDigestField(&at, line) || line->HasDigest) return ERROR_LISTING_LINE;
  } else {
    return ERROR_LISTING_LINE;
  }
  if (!Takes(&at, kSeparator)) return ERROR_LISTING_LINE;
  char* path = text + (at - text);
  size_t pathLength = length - static_cast<size_t>(at - text);
  if (escaped && !UndoPathEscapes(path, &pathLength)) return ERROR_LISTING_LINE;
  // sha256sum's own line is escaped exactly where the name needs it.
  if (line->Kind == ListingLineKind::File && line->HasDigest && escaped != NeedsEscapes(path)) {
    return ERROR_LISTING_LINE;
  }
  if (pathLength > kMostListingPath) return ERROR_LINE_TOO_LONG;
  if (!StaysBelowTheTop(path, pathLength)) return ERROR_LISTING_PATH;
  line->Path = path;
  line->PathLength = pathLength;
  return 0;
}
