#include "front/listing_lines.h"

#include <cstring>

#include "front/digest_text.h"
#include "platform/dos.h"

namespace {

constexpr char kFormTag[] = "#grovesum-listing ";
constexpr char kBeganTag[] = "#began ";
constexpr char kStatusTag[] = "#status ";
constexpr char kExcludeTag[] = "#exclude ";
constexpr char kDirectoryTag[] = "#dir ";
constexpr char kFileTag[] = "#file ";
constexpr char kMountTag[] = "#mount ";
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

constexpr int32_t kNanosecondDigits = 9;

size_t PutDate(char* out, const DateStamp& date) {
  size_t n = UnsignedToText(static_cast<uint64_t>(date.ds_Seconds), out);
  out[n++] = '.';
  int32_t nanoseconds = date.ds_Nanoseconds;
  for (int32_t i = kNanosecondDigits - 1; i >= 0; --i) {
    out[n + i] = static_cast<char>('0' + nanoseconds % 10);
    nanoseconds /= 10;
  }
  return n + kNanosecondDigits;
}

// A number as UnsignedToText writes it, at most most: digits, and no
// leading zero but for 0 itself. Advances past it.
bool TakeNumber(const char** at, uint64_t most, uint64_t* number) {
  const char* c = *at;
  if (*c < '0' || *c > '9' || (*c == '0' && c[1] >= '0' && c[1] <= '9')) return false;
  uint64_t value = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    uint64_t digit = static_cast<uint64_t>(*c - '0');
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *number = value;
  *at = c;
  return true;
}

bool TakeDate(const char** at, DateStamp* date) {
  uint64_t seconds;
  if (!TakeNumber(at, INT64_MAX, &seconds) || !Takes(at, ".")) return false;
  int32_t nanoseconds = 0;
  for (int32_t i = 0; i < kNanosecondDigits; ++i, ++*at) {
    if (**at < '0' || **at > '9') return false;
    nanoseconds = nanoseconds * 10 + (**at - '0');
  }
  *date = {static_cast<int64_t>(seconds), nanoseconds};
  return true;
}

bool TakeStatus(const char** at, FileStatus* status) {
  uint64_t size;
  if (!TakeNumber(at, INT64_MAX, &size) || !Takes(at, " ") || !TakeDate(at, &status->Modified) ||
      !Takes(at, " ") || !TakeDate(at, &status->Changed) || !Takes(at, " ") ||
      !TakeNumber(at, UINT64_MAX, &status->Inode)) {
    return false;
  }
  status->Size = static_cast<int64_t>(size);
  return true;
}

// The form's line: its number, and for this form nothing after it; a later
// form may say more after a blank.
int32_t TakeFormLine(const char* at, ListingLine* line) {
  line->Kind = ListingLineKind::Form;
  uint64_t form;
  const char* digits = at;
  if (!TakeNumber(&at, UINT64_MAX, &form)) {
    // A number too large to hold is a later form still.
    size_t count = std::strspn(digits, "0123456789");
    if (count == 0 || digits[0] == '0' || (digits[count] != '\0' && digits[count] != ' ')) {
      return ERROR_LISTING_LINE;
    }
    line->Form = INT64_MAX;
    return ERROR_LISTING_LATER_FORM;
  }
  if (*at != '\0' && *at != ' ') return ERROR_LISTING_LINE;
  line->Form = form > INT64_MAX ? INT64_MAX : static_cast<int64_t>(form);
  if (line->Form > kListingForm) return ERROR_LISTING_LATER_FORM;
  return line->Form >= kListingFormOfEveryEntry && *at == '\0' ? 0 : ERROR_LISTING_LINE;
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

bool StatusIsWritable(const FileStatus& status) {
  auto dated = [](const DateStamp& date) {
    return date.ds_Seconds >= 0 && date.ds_Nanoseconds >= 0 && date.ds_Nanoseconds < 1000000000;
  };
  return status.Size >= 0 && dated(status.Modified) && dated(status.Changed);
}

size_t FormatListingLine(const ListingLine& line, const TextForm* shown, char* out,
                         LineEnding ending) {
  size_t n = 0;
  // Escapes are for lines that a line feed ends; a NUL ends no name.
  bool escaped = ending == LineEnding::Feed;
  switch (line.Kind) {
    case ListingLineKind::Form:
      n += Put(out, kFormTag);
      n += UnsignedToText(static_cast<uint64_t>(line.Form), out + n);
      break;
    case ListingLineKind::Began:
      n += Put(out, kBeganTag);
      n += PutDate(out + n, line.Began);
      break;
    case ListingLineKind::Status:
      n += Put(out, kStatusTag);
      n += UnsignedToText(static_cast<uint64_t>(line.Status.Size), out + n);
      out[n++] = ' ';
      n += PutDate(out + n, line.Status.Modified);
      out[n++] = ' ';
      n += PutDate(out + n, line.Status.Changed);
      out[n++] = ' ';
      n += UnsignedToText(line.Status.Inode, out + n);
      break;
    case ListingLineKind::File:
      if (!line.HasDigest) {
        n += Put(out, kFileTag);
        n += Put(out + n, kNoDigest);
        break;
      }
      escaped = escaped && NeedsEscapes(line.Path);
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
    case ListingLineKind::Exclude:
      n += Put(out, kExcludeTag);
      break;
    case ListingLineKind::MountPoint:
      n += Put(out, kMountTag);
      n += Put(out + n, kNoDigest);
      break;
  }
  bool pathed = line.Kind == ListingLineKind::File || line.Kind == ListingLineKind::Directory ||
                line.Kind == ListingLineKind::MountPoint;
  if (pathed || line.Kind == ListingLineKind::Exclude) {
    if (pathed) n += Put(out + n, kSeparator);
    size_t start = n;
    n += PutPath(out + n, line.Path, escaped);
    if (shown != nullptr) {
      out[n] = '\0';
      ShowInPlace(out + start, *shown);
      n = start + std::strlen(out + start);
    }
  }
  out[n++] = LineEndByte(ending);
  out[n] = '\0';
  return n;
}

namespace {

// ParseListingLine but for a line feed where a NUL-ended line holds none;
// *pathAt is set where the path begins, once the line is known to have one.
int32_t ParseLine(char* text, size_t length, ListingLine* line, LineEnding ending,
                  const char** pathAt) {
  if (std::memchr(text, '\0', length) != nullptr) return ERROR_LISTING_NUL;
  text[length] = '\0';
  const char* at = text;
  bool escaped = ending == LineEnding::Feed;
  if (text[0] != '#') {
    // The most of any listing: sha256sum's own line.
    line->Kind = ListingLineKind::File;
    escaped = escaped && Takes(&at, "\\");
    line->HasDigest = DigestFromText(at, line->Digest);
    if (!line->HasDigest) return ERROR_LISTING_LINE;
    at += kDigestTextLength;
  } else if (Takes(&at, kStatusTag)) {
    // The line of every file: the most after sha256sum's own.
    line->Kind = ListingLineKind::Status;
    line->Path = at;
    line->PathLength = 0;
    return TakeStatus(&at, &line->Status) && *at == '\0' ? 0 : ERROR_LISTING_LINE;
  } else if (Takes(&at, kExcludeTag)) {
    // A pattern is no path: whether it is a rule is the reader's to ask.
    line->Kind = ListingLineKind::Exclude;
    char* pattern = text + (at - text);
    size_t patternLength = length - static_cast<size_t>(at - text);
    *pathAt = pattern;
    // Escaped as a path is, and so as its bytes where a NUL ends the line.
    if (patternLength == 0 || (escaped && !UndoPathEscapes(pattern, &patternLength))) {
      return ERROR_LISTING_LINE;
    }
    if (patternLength > kMostListingPath) return ERROR_LINE_TOO_LONG;
    line->Path = pattern;
    line->PathLength = patternLength;
    return 0;
  } else if (Takes(&at, kBeganTag)) {
    line->Kind = ListingLineKind::Began;
    line->Path = at;
    line->PathLength = 0;
    return TakeDate(&at, &line->Began) && *at == '\0' ? 0 : ERROR_LISTING_LINE;
  } else if (Takes(&at, kFormTag)) {
    line->Path = at;
    line->PathLength = 0;
    return TakeFormLine(at, line);
  } else if (Takes(&at, kTreeTag)) {
    line->Kind = ListingLineKind::Tree;
    if (!TakeDigestField(&at, line) || *at != '\0') return ERROR_LISTING_LINE;
    line->Path = at;
    line->PathLength = 0;
    return 0;
  } else if (Takes(&at, kDirectoryTag)) {
    line->Kind = ListingLineKind::Directory;
    if (!TakeDigestField(&at, line)) return ERROR_LISTING_LINE;
  } else if (Takes(&at, kMountTag)) {
    // Never entered, so it has no digest.
    line->Kind = ListingLineKind::MountPoint;
    if (!TakeDigestField(&at, line) || line->HasDigest) return ERROR_LISTING_LINE;
  } else if (Takes(&at, kFileTag)) {
    // A file with a digest has sha256sum's line, never this one.
    line->Kind = ListingLineKind::File;
    if (!TakeDigestField(&at, line) || line->HasDigest) return ERROR_LISTING_LINE;
  } else {
    return ERROR_LISTING_LINE;
  }
  if (!Takes(&at, kSeparator)) return ERROR_LISTING_LINE;
  char* path = text + (at - text);
  *pathAt = path;
  size_t pathLength = length - static_cast<size_t>(at - text);
  if (escaped && !UndoPathEscapes(path, &pathLength)) return ERROR_LISTING_LINE;
  // sha256sum's own line is escaped exactly where the name needs it.
  if (ending == LineEnding::Feed && line->Kind == ListingLineKind::File && line->HasDigest &&
      escaped != NeedsEscapes(path)) {
    return ERROR_LISTING_LINE;
  }
  if (pathLength > kMostListingPath) return ERROR_LINE_TOO_LONG;
  if (!StaysBelowTheTop(path, pathLength)) return ERROR_LISTING_PATH;
  line->Path = path;
  line->PathLength = pathLength;
  return 0;
}

}  // namespace

int32_t ParseListingLine(char* text, size_t length, ListingLine* line, LineEnding ending) {
  const char* pathAt = text + length;
  int32_t code = ParseLine(text, length, line, ending, &pathAt);
  // A line feed where a NUL-ended line holds none but in a path: the line
  // is of the other ending, or a line of it is caught up in this one.
  if (code != 0 && ending == LineEnding::Nul &&
      std::memchr(text, '\n', static_cast<size_t>(pathAt - text)) != nullptr) {
    return ERROR_LISTING_LINE_FEED;
  }
  return code;
}
