#include "front/operand_text.h"

#include <cstring>

#include "front/break_poll.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"

namespace {

// Room for a text, to begin with: a listing of a large tree is let go a
// chunk at a time long before it fills this.
constexpr size_t kFirstInputRoom = 4 * kListingChunkSize;

constexpr const char* kTags[] = {"#dir ",   "#file ",  "#tree ", "#grovesum-listing ",
                                 "#began ", "#status "};

bool Begins(const char* at, size_t length, const char* tag) {
  size_t size = std::strlen(tag);
  return length >= size && std::memcmp(at, tag, size) == 0;
}

bool Fail(OperandInput* input, int32_t code, int64_t line) {
  RecordRunFault(code);
  input->FaultLine = line;
  return false;
}

// Makes room for a chunk and the byte after the text: what is let go goes
// first, and the room grows only for what is held.
bool MakeRoom(OperandInput* input) {
  OperandText& held = input->Held;
  if (!input->Keep && input->Next != 0) {
    std::memmove(held.Text, held.Text + input->Next, held.Length - input->Next);
    held.Length -= input->Next;
    input->Next = 0;
  }
  if (input->Room - held.Length > static_cast<size_t>(kListingChunkSize)) return true;
  size_t wanted = 2 * input->Room;
  auto* larger = static_cast<char*>(PoolAlloc(wanted));
  if (larger == nullptr) return false;
  std::memcpy(larger, held.Text, held.Length);
  PoolFree(held.Text);
  held.Text = larger;
  input->Room = wanted;
  return true;
}

// Whether the first line (length bytes) can begin a text of NUL-ended
// lines: a listing's form line, or a checksum line, as sha256sum --zero
// writes it with or without --tag. Anything else before a NUL is a stray
// NUL in a text of lines.
bool BeginsNulEndedText(const char* line, size_t length) {
  return Begins(line, length, "#grovesum-listing ") || Begins(line, length, "SHA256 (") ||
         (length != 0 && std::strchr("0123456789abcdefABCDEF", line[0]) != nullptr);
}

// The first line's end, once a read brings it: a NUL ends every line of
// a text that begins as one of NUL-ended lines does, a line feed every line
// of any other (where a NUL is refused). Before it, the text holds neither.
void TakeEnding(OperandInput* input, size_t from) {
  const OperandText& held = input->Held;
  size_t count = held.Length - from;
  const auto* feed = static_cast<const char*>(std::memchr(held.Text + from, '\n', count));
  if (feed != nullptr) count = static_cast<size_t>(feed - (held.Text + from));
  const auto* nul = static_cast<const char*>(std::memchr(held.Text + from, '\0', count));
  input->EndingKnown = feed != nullptr || nul != nullptr;
  if (nul != nullptr && BeginsNulEndedText(held.Text, static_cast<size_t>(nul - held.Text))) {
    input->Ending = LineEnding::Nul;
  }
}

// What a read brought, from held byte from on: no NUL where line feeds end
// the lines, and no line too long. The lines not taken yet begin at Next,
// the first of them numbered Line + 1.
bool Acceptable(OperandInput* input, size_t from) {
  const OperandText& held = input->Held;
  const char* pending = held.Text + input->Next;
  const char* end = held.Text + held.Length;
  if (!input->EndingKnown) TakeEnding(input, from);
  const void* nul = input->Ending == LineEnding::Feed
                        ? std::memchr(held.Text + from, '\0', held.Length - from)
                        : nullptr;
  if (nul != nullptr) {
    return Fail(input, ERROR_LISTING_NUL,
                input->Line + LineAt(pending, static_cast<const char*>(nul)));
  }
  // The line that the text ends in began after its last line end; only
  // its last kMostTextLine + 1 bytes need to be looked at.
  size_t open = static_cast<size_t>(end - pending);
  size_t window = open < kMostTextLine + 1 ? open : kMostTextLine + 1;
  if (window > kMostTextLine &&
      memrchr(end - window, LineEndByte(input->Ending), window) == nullptr) {
    return Fail(input, ERROR_LINE_TOO_LONG,
                input->Line + LineAt(pending, end - window, input->Ending));
  }
  return true;
}

bool ReadMore(OperandInput* input) {
  if (BreakArrived(input->Break) || !MakeRoom(input)) return false;
  OperandText& held = input->Held;
  char* into = held.Text + held.Length;
  int32_t count = input->File != nullptr ? Read(input->File, into, kListingChunkSize)
                                         : ReadInput(into, kListingChunkSize);
  if (count < 0) {
    if (IoErr() == ERROR_BREAK) {
      input->Break->store(1, std::memory_order_relaxed);
      return false;
    }
    return Fail(input, IoErr() != 0 ? IoErr() : ERROR_SEEK_ERROR, 0);
  }
  size_t from = held.Length;
  held.Length += static_cast<size_t>(count);
  if (!Acceptable(input, from)) return false;
  // A file's Read is short only at its end; the input may come in pieces.
  input->Ended = count == 0 || (input->File != nullptr && count < kListingChunkSize);
  return !(input->Ended && BreakArrived(input->Break));
}

}  // namespace

bool BeginInput(OperandInput* input, FileHandle* file, BreakFlag* breakFlag) {
  *input = {};
  input->File = file;
  input->Break = breakFlag;
  input->Keep = true;
  input->Room = kFirstInputRoom;
  input->Held.Text = static_cast<char*>(PoolAlloc(input->Room));
  return input->Held.Text != nullptr;
}

bool NextInputLine(OperandInput* input, char** line, size_t* length, bool* lastWithoutFeed) {
  for (;;) {
    OperandText& held = input->Held;
    char* start = held.Text + input->Next;
    size_t have = held.Length - input->Next;
    auto* feed = static_cast<char*>(std::memchr(start, LineEndByte(input->Ending), have));
    if (feed != nullptr || (input->Ended && have != 0)) {
      *line = start;
      *length = feed != nullptr ? static_cast<size_t>(feed - start) : have;
      *lastWithoutFeed = feed == nullptr;
      input->Next += *length + (feed != nullptr ? 1 : 0);
      ++input->Line;
      return true;
    }
    if (input->Ended || !ReadMore(input)) return false;
  }
}

bool ReadToEnd(OperandInput* input) {
  while (!input->Ended) {
    if (!ReadMore(input)) return false;
  }
  return true;
}

bool InputFailed(const OperandInput& input) {
  return RunFault() != 0 || input.Break->load(std::memory_order_relaxed) != 0;
}

void EndInput(OperandInput* input) {
  PoolFree(input->Held.Text);
  input->Held.Text = nullptr;
}

int64_t LineAt(const char* text, const char* at, LineEnding ending) {
  int64_t line = 1;
  char end = LineEndByte(ending);
  for (const char* c = text; (c = static_cast<const char*>(std::memchr(c, end, at - c))) != nullptr;
       ++c) {
    ++line;
  }
  return line;
}

TextLines LinesOf(const OperandText& text, LineEnding ending) {
  return {text.Text, text.Text + text.Length, 0, LineEndByte(ending)};
}

bool NextTextLine(TextLines* lines, char** line, size_t* length) {
  if (lines->Next >= lines->End) return false;
  char* start = lines->Next;
  auto* feed = static_cast<char*>(std::memchr(start, lines->EndByte, lines->End - start));
  char* stop = feed != nullptr ? feed : lines->End;
  *line = start;
  *length = static_cast<size_t>(stop - start);
  lines->Next = feed != nullptr ? feed + 1 : lines->End + 1;
  ++lines->Line;
  return true;
}

ListingTags TagsIn(const OperandText& text, LineEnding ending) {
  ListingTags tags = {};
  const char* start = text.Text;
  const char* end = start + text.Length;
  for (const char* at = start;
       (at = static_cast<const char*>(std::memchr(at, '#', end - at))) != nullptr; ++at) {
    if (at != start && at[-1] != LineEndByte(ending)) continue;
    size_t left = static_cast<size_t>(end - at);
    tags.Directory |= Begins(at, left, kTags[0]);
    tags.File |= Begins(at, left, kTags[1]);
    tags.Tree |= Begins(at, left, kTags[2]);
    for (const char* tag : {kTags[3], kTags[4], kTags[5]}) tags.Status |= Begins(at, left, tag);
  }
  return tags;
}

bool BeginsWithListingTag(const char* line, size_t length) {
  for (const char* tag : kTags) {
    if (Begins(line, length, tag)) return true;
  }
  return false;
}
