/*
 * Matches a command's words against a comma-separated template and stores one value per item, in
 * template order. ParseArgs parses the template into a table, then passes the words to MatchWords;
 * a lone "?" first swaps them for a typed line, read by ReadArgLine and cut up by SplitArgLine.
 * Stored strings are pointers into those words, so the words, or the RDArgs record holding the
 * line, must outlive the array's use. Slots that no word fills keep what the caller put there, and
 * a failure can leave the array partly filled.
 */
#include "platform/common/arg_template.h"

#include <cstring>

#include "platform/dos.h"

namespace {

// Bounds both the table in ParseArgs and the filled flags in MatchWords; a seventeenth item makes
// the template bad.
constexpr size_t kMaxItems = 16;

struct TemplateItem {
  const char* Keys;  // the item's text up to its first '/' or ','
  size_t KeysLength;
  bool Switch;    // /S
  bool Keyword;   // /K: only given with its keyword
  bool Required;  // /A
};

char Folded(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameFolded(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (Folded(a[i]) != Folded(b[i])) return false;
  }
  return true;
}

// Parses the template; returns the number of items, or 0 when it is bad.
size_t ParseTemplate(const char* argTemplate, TemplateItem* items) {
  size_t count = 0;
  const char* p = argTemplate;
  for (;;) {
    if (count == kMaxItems) return 0;
    TemplateItem& item = items[count++];
    item = TemplateItem{p, 0, false, false, false};
    while (*p != '\0' && *p != ',' && *p != '/') ++p;
    item.KeysLength = static_cast<size_t>(p - item.Keys);
    // An empty template, a doubled comma or a trailing comma ends here.
    if (item.KeysLength == 0) return 0;
    while (*p == '/') {
      // After a final '/', p[1] is the terminator and takes the default case, so p never steps
      // past the end.
      switch (Folded(p[1])) {
        case 's':
          item.Switch = true;
          break;
        case 'k':
          item.Keyword = true;
          break;
        case 'a':
          item.Required = true;
          break;
        default:
          return 0;
      }
      p += 2;
    }
    if (*p == '\0') return count;
    if (*p != ',') return 0;
    ++p;
  }
}

// The item whose keyword or alias is exactly key[0..length), or -1.
int FindKeyword(const TemplateItem* items, size_t itemCount, const char* key, size_t length) {
  for (size_t i = 0; i < itemCount; ++i) {
    const char* alias = items[i].Keys;
    const char* end = alias + items[i].KeysLength;
    // "FROM=SRC" is tried as FROM, then SRC. After the last alias the pointer is end + 1, hence
    // the test with < and not !=.
    while (alias < end) {
      const char* aliasEnd = static_cast<const char*>(std::memchr(alias, '=', end - alias));
      if (aliasEnd == nullptr) aliasEnd = end;
      size_t aliasLength = static_cast<size_t>(aliasEnd - alias);
      if (aliasLength == length && SameFolded(alias, key, length)) return static_cast<int>(i);
      alias = aliasEnd + 1;
    }
  }
  return -1;
}

// With "FROM/A,TO/K,ALL/S", the words x, all, to=y store x in slot 0, 1 in slot 2 and y in slot 1.
int32_t MatchWords(const TemplateItem* items, size_t itemCount, intptr_t* array,
                   const char* const* words, size_t count) {
  bool filled[kMaxItems] = {};
  for (size_t w = 0; w < count; ++w) {
    const char* word = words[w];
    const char* equals = std::strchr(word, '=');
    size_t keyLength = equals != nullptr ? static_cast<size_t>(equals - word) : std::strlen(word);
    int item = FindKeyword(items, itemCount, word, keyLength);
    if (item >= 0) {
      // Filling by position counts too: for the item FROM, the words x from=y fail here.
      if (filled[item]) return ERROR_TOO_MANY_ARGS;
      filled[item] = true;
      if (items[item].Switch) {
        if (equals != nullptr) return ERROR_TOO_MANY_ARGS;
        array[item] = 1;
      } else if (equals != nullptr) {
        array[item] = reinterpret_cast<intptr_t>(equals + 1);
      } else if (w + 1 < count) {
        // The next word is taken as the value unseen, even if it is itself a keyword.
        array[item] = reinterpret_cast<intptr_t>(words[++w]);
      } else {
        return ERROR_KEY_NEEDS_ARG;
      }
      continue;
    }
    // A word with an unknown key, such as a=b, comes here whole and takes the first free item that
    // is neither /S nor /K.
    size_t free = 0;
    while (free < itemCount && (filled[free] || items[free].Switch || items[free].Keyword)) ++free;
    if (free == itemCount) return ERROR_TOO_MANY_ARGS;
    filled[free] = true;
    array[free] = reinterpret_cast<intptr_t>(word);
  }
  for (size_t i = 0; i < itemCount; ++i) {
    if (items[i].Required && !filled[i]) return ERROR_REQUIRED_ARG_MISSING;
  }
  return 0;
}

}  // namespace

int32_t SplitArgLine(char* line, char** words, size_t capacity, size_t* count) {
  size_t n = 0;
  char* in = line;
  for (;;) {
    while (*in == ' ' || *in == '\t') ++in;
    if (*in == '\0') break;
    if (n == capacity) return ERROR_TOO_MANY_ARGS;
    char* out = in;
    words[n++] = out;
    if (*in == '"') {
      ++in;
      for (;;) {
        if (*in == '\0') return ERROR_UNMATCHED_QUOTES;
        if (*in == '"') {
          ++in;
          break;
        }
        // A star just before the terminator is copied as it is, so the step of two cannot skip the
        // terminator and the missing quote is still reported.
        if (*in == '*' && in[1] != '\0') {
          char escaped = in[1];
          *out++ = escaped == '"' ? '"' : (Folded(escaped) == 'n' ? '\n' : escaped);
          in += 2;
          continue;
        }
        *out++ = *in++;
      }
    } else {
      while (*in != '\0' && *in != ' ' && *in != '\t') *out++ = *in++;
    }
    // An unquoted word is terminated in place, over the blank that ended it,
    // so that blank is read first.
    char stop = *in;
    *out = '\0';
    if (stop == '\0') break;
    // A closing quote ends a word even with no blank after it: "a"b gives a and b.
    if (stop == ' ' || stop == '\t') ++in;
  }
  *count = n;
  return 0;
}

int32_t ReadArgLine(ArgInput input, char* line, size_t capacity) {
  size_t length = 0;
  int32_t code = 0;
  auto keep = [&](int c) {
    if (c == '\0' && code == 0) code = ERROR_NUL_IN_LINE;
    // One byte stays free for the terminator, so capacity must be at least 1. The first error is
    // the one kept.
    if (length + 1 < capacity) {
      line[length++] = static_cast<char>(c);
    } else if (code == 0) {
      code = ERROR_LINE_TOO_LONG;
    }
  };
  // A carriage return is kept only once a byte other than the line's end
  // follows it.
  bool carriageReturn = false;
  bool anyByte = false;
  int c;
  for (c = input(); c >= 0 && c != '\n'; c = input()) {
    anyByte = true;
    // A line ending in two carriage returns and a line feed keeps the first return only.
    if (carriageReturn) keep('\r');
    carriageReturn = c == '\r';
    if (!carriageReturn) keep(c);
  }
  line[length] = '\0';
  if (c == kArgInputBreak) return ERROR_BREAK;
  if (c == kArgInputEnd && !anyByte) return ERROR_INPUT_ENDED;
  return code;
}

int32_t ParseArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs,
                  const char* const* words, size_t count, ArgInput input) {
  TemplateItem items[kMaxItems];
  size_t itemCount = ParseTemplate(argTemplate, items);
  if (itemCount == 0) return ERROR_BAD_TEMPLATE;
  if (count == 1 && std::strcmp(words[0], "?") == 0) {
    if (Printf("%s: ", argTemplate) < 0) return ERROR_OUTPUT_FAILED;
    int32_t lineCode = ReadArgLine(input, rdargs->Line, sizeof rdargs->Line);
    if (lineCode != 0) return lineCode;
    size_t lineCount = 0;
    int32_t code = SplitArgLine(rdargs->Line, rdargs->Words, kMaxArgWords, &lineCount);
    if (code != 0) return code;
    // A "?" typed at the prompt is matched as an ordinary word, with no second prompt.
    return MatchWords(items, itemCount, array, rdargs->Words, lineCount);
  }
  return MatchWords(items, itemCount, array, words, count);
}
