#include "front/line_output.h"

#include <cstring>

#include "front/break_poll.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"

namespace {

void WritePiece(LineOutput* output) {
  if (output->Length == 0) return;
  size_t length = output->Length;
  output->Length = 0;
  if (RunFault() == 0 && !BreakArrived(output->Break)) {
    WriteChars(output->Piece, static_cast<uint32_t>(length));
  }
}

}  // namespace

bool BeginLineOutput(LineOutput* output, BreakFlag* breakFlag) {
  output->Piece = static_cast<char*>(PoolAlloc(kOutputPieceSize));
  output->Length = 0;
  output->Break = breakFlag;
  return output->Piece != nullptr;
}

bool OutputStopped(const LineOutput* output) {
  return RunFault() != 0 || output->Break->load(std::memory_order_relaxed) != 0;
}

void PutText(LineOutput* output, const char* text, size_t length) {
  while (length != 0) {
    if (output->Length == kOutputPieceSize) WritePiece(output);
    size_t room = kOutputPieceSize - output->Length;
    // A text that fits a piece of its own is not cut between two writes.
    if (length > room && length <= kOutputPieceSize) {
      // With 3990 bytes held and 20 to add, the 3990 go out first. A text of 9000 is instead split
      // as room allows.
      WritePiece(output);
      room = kOutputPieceSize;
    }
    size_t part = length < room ? length : room;
    std::memcpy(output->Piece + output->Length, text, part);
    output->Length += part;
    text += part;
    length -= part;
  }
}

void EndLineOutput(LineOutput* output) {
  WritePiece(output);
  PoolFree(output->Piece);
  output->Piece = nullptr;
}
