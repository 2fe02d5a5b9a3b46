#include "front/operand_text.h"

#include <cstring>

#include "front/break_poll.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"

namespace {

// Room for a text of unknown length, to begin with.
constexpr size_t kFirstInputRoom = 16 * kListingChunkSize;

bool Fail(int32_t code, int64_t line, int64_t* faultLine) {
  RecordRunFault(code);
  *faultLine = line;
  return false;
}

// Makes room for a chunk and the byte after the text.
bool MakeRoom(OperandText* text, size_t* room) {
  if (*room - text->Length > static_cast<size_t>(kListingChunkSize)) return true;
  size_t wanted = 2 * *room;
  auto* larger = static_cast<char*>(PoolAlloc(wanted));
  if (larger == nullptr) return false;
  std::memcpy(larger, text->Text, text->Length);
  PoolFree(text->Text);
  text->Text = larger;
  *room = wanted;
  return true;
}

// What a read brought, at text->Text + from: no NUL, and no line too long.
bool Acceptable(const OperandText& text, size_t from, int64_t* faultLine) {
  const char* start = text.Text;
  const char* end = start + text.Length;
  if (const void* nul = std::memchr(start + from, '\0', text.Length - from); nul != nullptr) {
    return Fail(ERROR_LISTING_NUL, LineAt(start, static_cast<const char*>(nul)), faultLine);
  }
  // The line that the text ends in began after its last line feed; only
  // its last kMostTextLine + 1 bytes need to be looked at.
  size_t window = text.Length < kMostTextLine + 1 ? text.Length : kMostTextLine + 1;
  if (window > kMostTextLine && memrchr(end - window, '\n', window) == nullptr) {
    return Fail(ERROR_LINE_TOO_LONG, LineAt(start, end - window), faultLine);
  }
  return true;
}

}  // namespace

bool ReadOperandText(FileHandle* file, BreakFlag* breakFlag, OperandText* text,
                     int64_t* faultLine) {
  *faultLine = 0;
  size_t room = kFirstInputRoom;
  FileInfoBlock info;
  if (file != nullptr && ExamineFH(file, &info) && info.fib_Size > 0) {
    room = static_cast<size_t>(info.fib_Size) + kListingChunkSize + 2;
  }
  text->Text = static_cast<char*>(PoolAlloc(room));
  text->Length = 0;
  if (text->Text == nullptr) return false;
  for (;;) {
    if (BreakArrived(breakFlag) || !MakeRoom(text, &room)) return false;
    char* into = text->Text + text->Length;
    int32_t count =
        file != nullptr ? Read(file, into, kListingChunkSize) : ReadInput(into, kListingChunkSize);
    if (count < 0) {
      if (IoErr() == ERROR_BREAK) {
        breakFlag->store(1, std::memory_order_relaxed);
        return false;
      }
      return Fail(IoErr() != 0 ? IoErr() : ERROR_SEEK_ERROR, 0, faultLine);
    }
    size_t from = text->Length;
    text->Length += static_cast<size_t>(count);
    if (!Acceptable(*text, from, faultLine)) return false;
    // A file's Read is short only at its end; the input may come in pieces.
    if (count == 0 || (file != nullptr && count < kListingChunkSize)) break;
  }
  return !BreakArrived(breakFlag);
}

int64_t LineAt(const char* text, const char* at) {
  int64_t line = 1;
  for (const char* c = text;
       (c = static_cast<const char*>(std::memchr(c, '\n', at - c))) != nullptr; ++c) {
    ++line;
  }
  return line;
}

TextLines LinesOf(const OperandText& text) {
  return {text.Text, text.Text + text.Length, 0};
}

bool NextTextLine(TextLines* lines, char** line, size_t* length) {
  if (lines->Next >= lines->End) return false;
  char* start = lines->Next;
  auto* feed = static_cast<char*>(std::memchr(start, '\n', lines->End - start));
  char* stop = feed != nullptr ? feed : lines->End;
  *line = start;
  *length = static_cast<size_t>(stop - start);
  lines->Next = feed != nullptr ? feed + 1 : lines->End + 1;
  ++lines->Line;
  return true;
}

bool EndedWithoutLineFeed(const TextLines& lines) {
  return lines.Next > lines.End;
}

ListingTags TagsIn(const OperandText& text) {
  ListingTags tags = {};
  const char* start = text.Text;
  const char* end = start + text.Length;
  auto begins = [&](const char* at, const char* tag) {
    size_t length = std::strlen(tag);
    return static_cast<size_t>(end - at) >= length && std::memcmp(at, tag, length) == 0;
  };
  for (const char* at = start;
       (at = static_cast<const char*>(std::memchr(at, '#', end - at))) != nullptr; ++at) {
    if (at != start && at[-1] != '\n') continue;
    tags.Directory |= begins(at, "#dir ");
    tags.File |= begins(at, "#file ");
    tags.Tree |= begins(at, "#tree ");
  }
  return tags;
}
