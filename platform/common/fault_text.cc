#include "platform/common/fault_text.h"

#include <cstdio>

#include "platform/dos.h"

namespace {

struct FaultEntry {
  int32_t Code;
  const char* Text;
};

constexpr FaultEntry kFaults[] = {
    {ERROR_NO_FREE_STORE, "not enough memory available"},
    {ERROR_BAD_TEMPLATE, "bad template"},
    {ERROR_BAD_NUMBER, "bad number"},
    {ERROR_REQUIRED_ARG_MISSING, "required argument missing"},
    {ERROR_KEY_NEEDS_ARG, "value after keyword missing"},
    {ERROR_TOO_MANY_ARGS, "wrong number of arguments"},
    {ERROR_UNMATCHED_QUOTES, "unmatched quotes"},
    {ERROR_LINE_TOO_LONG, "path or argument line too long"},
    {ERROR_OBJECT_IN_USE, "object in use"},
    {ERROR_DIR_NOT_FOUND, "directory not found"},
    {ERROR_OBJECT_NOT_FOUND, "object not found"},
    {ERROR_ACTION_NOT_KNOWN, "action not known"},
    {ERROR_INVALID_COMPONENT_NAME, "invalid object name"},
    {ERROR_INVALID_LOCK, "invalid object lock"},
    {ERROR_OBJECT_WRONG_TYPE, "object is not of required type"},
    {ERROR_SEEK_ERROR, "read or seek error"},
    {ERROR_READ_PROTECTED, "object is read protected"},
    {ERROR_NO_MORE_ENTRIES, "no more entries in directory"},
    {ERROR_IS_SOFT_LINK, "object is a link"},
    {ERROR_BUFFER_OVERFLOW, "buffer overflow"},
    {ERROR_BREAK, "***Break"},
    {ERROR_OUTPUT_FAILED, "output could not be written"},
    {ERROR_NUL_IN_LINE, "argument line holds a NUL character"},
    {ERROR_INPUT_ENDED, "input ended before the argument line"},
    {ERROR_DIRECTORY_CHANGED, "a directory was moved or replaced while it was read"},
    {ERROR_NO_FREE_DESCRIPTORS, "too many open files"},
    {ERROR_DIRECTORY_NOT_LENT, "a directory could not be lent to a task"},
    {ERROR_FILE_CHANGED, "file changed as we read it"},
    {ERROR_DIRECTORY_CHANGED_AS_READ, "directory changed as we read it"},
    {ERROR_BAD_JOBS, "GROVESUM_JOBS must be a whole number from 1 to 64"},
    {ERROR_LISTING_LINE, "not a line of a grovesum listing"},
    {ERROR_LISTING_PATH, "a path that leaves the tree"},
    {ERROR_LISTING_ORDER, "an entry out of the tree's order, or repeated"},
    {ERROR_LISTING_NUL, "a NUL character in the listing"},
    {ERROR_LISTING_ENDED, "the listing ends before its #tree line"},
    {ERROR_LISTING_DIGEST, "a digest that its entries do not fold to"},
    {ERROR_LISTING_NO_DIRECTORY, "an entry below a directory, in a listing without #dir lines"},
    {ERROR_BLANK_LINE, "a blank line"},
    {ERROR_CHECKSUM_LINE, "not a line of a SHA-256 checksum file"},
    {ERROR_CHECKSUM_REPEATED, "a path given twice, or as both a file and a directory"},
    {ERROR_EMPTY_OPERAND, "an empty operand, which names nothing"},
    {ERROR_INPUT_TWICE, "given as both operands, and it can be read only once"},
    {ERROR_UNKNOWN_OPTION, "no such option"},
    {ERROR_OPTION_OF_NO_USE, "an option this form has no use for"},
    {ERROR_OPTION_TWICE, "an option given twice"},
    {ERROR_OPTION_VALUE_MISSING, "an option without the value that must follow it"},
    {ERROR_LISTING_LATER_FORM, "a listing of a later form than this grovesum reads"},
    {ERROR_LISTING_STATUS_PLACE, "a #grovesum-listing, #began or #status line out of its place"},
    {ERROR_QUICK_WITHOUT_LISTING, "--quick needs a listing to compare with, not two directories"},
    {ERROR_OUTPUT_FORMS_TOGETHER, "-z and --json cannot be given together"},
    {ERROR_PATTERN_OPEN_CLASS, "a pattern that cannot match: an unterminated ["},
    {ERROR_PATTERN_CLASS_NAME, "a pattern that cannot match: no such [:class:]"},
    {ERROR_PATTERN_BACKSLASH, "a pattern that cannot match: a \\ that escapes nothing"},
    {ERROR_PATTERN_EMPTY_NAME, "a pattern that cannot match: an empty name"},
    {ERROR_PATTERN_NUL, "a pattern that holds a NUL character"},
    {ERROR_RULES_GIVEN_TWICE,
     "the listing holds rules of its own: --exclude and --exclude-from cannot be given as well"},
    {ERROR_RULES_DIFFER, "the two listings were made with different rules"},
};

}  // namespace

size_t FormatFault(int32_t code, const char* header, char* out, size_t size) {
  // Stays null when no entry matches, which selects the numeric form below.
  const char* text = nullptr;
  for (const FaultEntry& entry : kFaults) {
    if (entry.Code == code) text = entry.Text;
  }
  int n = text != nullptr
              ? std::snprintf(out, size, "%s: %s\n", header, text)
              : std::snprintf(out, size, "%s: error %d\n", header, static_cast<int>(code));
  // Tested before the subtraction below, since size - 1 would wrap round for a size of 0.
  if (n < 0 || size == 0) return 0;
  // snprintf returns the length of the whole line even when it had to cut it. With header "x", an
  // unlisted code 999 and size 8, n is 13, but only "x: erro" is stored, so 7 is returned.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}
