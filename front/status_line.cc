#include "front/status_line.h"

#include <cstdint>
#include <cstring>

#include "front/digest_text.h"
#include "platform/dos.h"
#include "tree/file_digest.h"

namespace {

// A line is written for the first entry and then once in so many: often
// enough to be seen moving, seldom enough to cost nothing beside the walk.
constexpr int64_t kEntriesBetweenLines = 256;

// Room for the longest line: a label and four numbers of 19 digits.
constexpr size_t kStatusSize = 192;

struct StatusState {
  bool Shown;       // the error console is a terminal
  bool Walking;     // a walk's figures, else a listing's
  bool Trusting;    // a walk that takes digests from a listing
  bool TakenToSay;  // such a walk was shown, and its figures are in Tally
  const char* Label;
  int64_t Entries;
  size_t LastLength;  // of the line on the screen, to be covered
  DigestTally Tally;
};

StatusState Status;

size_t PutWords(char* out, const char* words) {
  size_t length = std::strlen(words);
  std::memcpy(out, words, length);
  return length;
}

// Writes text from the row's start, padded to cover the line before.
void Show(const char* text, size_t length) {
  char line[kStatusSize * 2 + 3];
  size_t n = 0;
  line[n++] = '\r';
  std::memcpy(line + n, text, length);
  n += length;
  for (size_t i = length; i < Status.LastLength; ++i) line[n++] = ' ';
  line[n++] = '\r';
  line[n] = '\0';
  WriteErrorConsole(line);
  Status.LastLength = length;
}

size_t PutFigures(char* out, const std::atomic<int64_t>& files, const std::atomic<int64_t>& bytes,
                  const char* what) {
  size_t n = CountToText(files.load(std::memory_order_relaxed), out);
  n += PutWords(out + n, " files, ");
  n += CountToText(bytes.load(std::memory_order_relaxed) / 1000000, out + n);
  n += PutWords(out + n, what);
  return n;
}

// What was read, and where a listing was trusted, what was taken from it.
size_t PutWalkFigures(char* out) {
  if (!Status.Trusting)
    return PutFigures(out, Status.Tally.Files, Status.Tally.Bytes, " MB digested");
  size_t n = PutFigures(out, Status.Tally.Files, Status.Tally.Bytes, " MB read; ");
  return n + PutFigures(out + n, Status.Tally.TakenFiles, Status.Tally.TakenBytes,
                        " MB taken from the listing");
}

void ShowFigures() {
  char text[kStatusSize];
  size_t n = PutWords(text, Status.Label);
  if (Status.Walking) {
    n += PutWalkFigures(text + n);
  } else {
    n += CountToText(Status.Entries, text + n);
    n += PutWords(text + n, " entries read");
  }
  // A line that the terminal would wrap would scroll a row at each update.
  int32_t columns = ErrorConsoleColumns();
  if (columns > 0 && n < static_cast<size_t>(columns)) Show(text, n);
}

void CountEntry() {
  if (Status.Entries++ % kEntriesBetweenLines == 0) ShowFigures();
}

void WalkEntry(const char* /*path*/) {
  CountEntry();
}

void Begin(const char* label, bool walking) {
  Status.Shown = ErrorConsoleColumns() > 0;
  Status.Walking = walking;
  Status.Label = label;
  Status.Entries = 0;
  Status.Trusting = false;
  Status.TakenToSay = false;
  Status.Tally.Files.store(0, std::memory_order_relaxed);
  Status.Tally.Bytes.store(0, std::memory_order_relaxed);
  Status.Tally.TakenFiles.store(0, std::memory_order_relaxed);
  Status.Tally.TakenBytes.store(0, std::memory_order_relaxed);
}

}  // namespace

ProgressLineFn BeginWalkStatus(const char* label, bool fromListing) {
  Begin(label, true);
  if (!Status.Shown) return nullptr;
  Status.Trusting = fromListing;
  Status.TakenToSay = fromListing;
  RunDigestTally = &Status.Tally;
  return WalkEntry;
}

void BeginListingStatus(const char* label) {
  Begin(label, false);
}

void CountListingEntry() {
  if (Status.Shown) CountEntry();
}

void RestartListingCount() {
  Status.Entries = 0;
}

void SayWhatWasTaken(bool say) {
  bool toSay = Status.TakenToSay && say;
  Status.TakenToSay = false;
  if (!toSay) return;
  char text[kStatusSize + 2];
  size_t n = PutWalkFigures(text);
  text[n++] = '\n';
  text[n] = '\0';
  WriteErrorConsole(text);
}

void EndStatus() {
  RunDigestTally = nullptr;
  if (Status.Shown && Status.LastLength != 0) Show("", 0);
  Status.Shown = false;
  Status.LastLength = 0;
}
