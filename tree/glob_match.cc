#include "tree/glob_match.h"

#include <cstring>

#include "platform/dos.h"

namespace {

using Byte = unsigned char;

// What matching the rest of a pattern against the rest of a text tells the
// '*' that tried it: besides a match or none, that the text ran out, so
// that no later start can match either (NoLaterStart), or that a '*' met
// a '/' it may not pass, which only a "**" further out can (NotPastSlash).
// The two spare the search the starts that cannot succeed, and keep it
// polynomial: a star gives NoLaterStart whenever it has tried every start
// left, and every star before it then stops too, since moving one on only
// leaves those after it later starts, each of which fails as well. Without
// that, each "**/" of a pattern would try the rest again for every start
// of the one before it: a pattern of many is matched in time exponential
// in their number.
enum class Outcome { Match, NoMatch, NoLaterStart, NotPastSlash };

// The ASCII classes as git has them: a byte from 0x80 up is in none, and
// a space is ' ', '\t', '\n' or '\r' (not '\v' nor '\f'). -1 where name
// is no class.
int ClassHas(const Byte* name, size_t length, int c) {
  struct Class {
    const char* Name;
    bool (*Has)(int);
  };
  static constexpr Class kClasses[] = {
      {"alnum",
       [](int b) { return (b >= '0' && b <= '9') || ((b | 32) >= 'a' && (b | 32) <= 'z'); }},
      {"alpha", [](int b) { return (b | 32) >= 'a' && (b | 32) <= 'z'; }},
      {"blank", [](int b) { return b == ' ' || b == '\t'; }},
      {"cntrl", [](int b) { return (b >= 0 && b < 0x20) || b == 0x7f; }},
      {"digit", [](int b) { return b >= '0' && b <= '9'; }},
      {"graph", [](int b) { return b > 0x20 && b < 0x7f; }},
      {"lower", [](int b) { return b >= 'a' && b <= 'z'; }},
      {"print", [](int b) { return b >= 0x20 && b < 0x7f; }},
      {"punct",
       [](int b) {
         bool alnum = (b >= '0' && b <= '9') || ((b | 32) >= 'a' && (b | 32) <= 'z');
         return b > 0x20 && b < 0x7f && !alnum;
       }},
      {"space", [](int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }},
      {"upper", [](int b) { return b >= 'A' && b <= 'Z'; }},
      {"xdigit",
       [](int b) { return (b >= '0' && b <= '9') || ((b | 32) >= 'a' && (b | 32) <= 'f'); }},
  };
  for (const Class& known : kClasses) {
    if (std::strlen(known.Name) == length && std::memcmp(known.Name, name, length) == 0) {
      return c >= 0 && known.Has(c) ? 1 : 0;
    }
  }
  return -1;
}

// The set that begins with the '[' at p: whether c (-1: no byte) is of it,
// and the byte after its ']'; null where the set has no end or names no
// class, with *fault saying which.
const Byte* ScanSet(const Byte* p, const Byte* end, int c, bool* member, int32_t* fault) {
  const Byte* q = p + 1;
  bool complement = q < end && (*q == '!' || *q == '^');
  if (complement) ++q;
  bool in = false;
  int previous = -1;  // the member before, which a '-' may make a range's low end
  for (bool first = true;; first = false) {
    if (q == end) {
      *fault = ERROR_PATTERN_OPEN_CLASS;
      return nullptr;
    }
    Byte b = *q;
    if (b == ']' && !first) break;
    if (b == '\\') {
      if (++q == end) {
        *fault = ERROR_PATTERN_OPEN_CLASS;
        return nullptr;
      }
      in = in || *q == c;
      previous = *q++;
      continue;
    }
    if (b == '-' && previous >= 0 && q + 1 < end && q[1] != ']') {
      const Byte* high = q + 1;
      if (*high == '\\' && ++high == end) {
        *fault = ERROR_PATTERN_OPEN_CLASS;
        return nullptr;
      }
      in = in || (c >= previous && c <= *high);
      previous = -1;
      q = high + 1;
      continue;
    }
    if (b == '[' && q + 1 < end && q[1] == ':') {
      const Byte* name = q + 2;
      const auto* close = static_cast<const Byte*>(std::memchr(name, ']', end - name));
      if (close == nullptr) {
        *fault = ERROR_PATTERN_OPEN_CLASS;
        return nullptr;
      }
      if (close > name && close[-1] == ':') {
        int has = ClassHas(name, close - 1 - name, c);
        if (has < 0) {
          *fault = ERROR_PATTERN_CLASS_NAME;
          return nullptr;
        }
        in = in || has == 1;
        previous = -1;
        q = close + 1;
        continue;
      }
      // No ":]" before the first ']': the '[' is a member like any other.
    }
    in = in || b == c;
    previous = b;
    ++q;
  }
  *member = in != complement;
  return q + 1;
}

Outcome MatchFrom(const Byte* p, const Byte* pEnd, const Byte* t, const Byte* tEnd, bool paths,
                  const Byte* pStart);

// The run of '*' at star, then the rest of the pattern, against the text
// from t.
Outcome MatchStar(const Byte* star, const Byte* pEnd, const Byte* t, const Byte* tEnd, bool paths,
                  const Byte* pStart) {
  const Byte* rest = star + 1;
  while (rest < pEnd && *rest == '*') ++rest;
  bool passesSlash = !paths;
  if (paths && rest - star >= 2) {
    bool opens = star == pStart || star[-1] == '/';
    bool closes =
        rest == pEnd || *rest == '/' || (rest + 1 < pEnd && rest[0] == '\\' && rest[1] == '/');
    if (opens && closes) {
      // "**/" may stand for no directory at all: "a/**/b" matches "a/b".
      // Where the text ran out for that, it runs out for every directory
      // the "**" could stand for, which leave the rest later starts.
      if (rest < pEnd && *rest == '/') {
        Outcome none = MatchFrom(rest + 1, pEnd, t, tEnd, paths, pStart);
        if (none == Outcome::Match || none == Outcome::NoLaterStart) return none;
      }
      passesSlash = true;
    }
  }
  if (rest == pEnd || (!passesSlash && *rest == '/')) {
    size_t left = static_cast<size_t>(tEnd - t);
    const auto* slash = left != 0 ? static_cast<const Byte*>(std::memchr(t, '/', left)) : nullptr;
    if (rest == pEnd) return passesSlash || slash == nullptr ? Outcome::Match : Outcome::NoMatch;
    // The star is the rest of this name, the '/' the one that ends it.
    if (slash == nullptr) return Outcome::NoMatch;
    return MatchFrom(rest + 1, pEnd, slash + 1, tEnd, paths, pStart);
  }
  for (;; ++t) {
    if (t == tEnd) return Outcome::NoLaterStart;
    if (!IsGlobSpecial(static_cast<char>(*rest))) {
      // What comes before the rest's literal first byte is the star's:
      // where the text has none of it, no start is left; where a '/' the
      // star may not pass comes first, none is left before that '/'.
      while (t < tEnd && *t != *rest && (passesSlash || *t != '/')) ++t;
      if (t == tEnd) return Outcome::NoLaterStart;
      if (*t != *rest) return Outcome::NotPastSlash;
    }
    Outcome outcome = MatchFrom(rest, pEnd, t, tEnd, paths, pStart);
    if (outcome == Outcome::NoMatch) {
      if (!passesSlash && *t == '/') return Outcome::NotPastSlash;
    } else if (!passesSlash || outcome != Outcome::NotPastSlash) {
      return outcome;
    }
  }
}

Outcome MatchFrom(const Byte* p, const Byte* pEnd, const Byte* t, const Byte* tEnd, bool paths,
                  const Byte* pStart) {
  for (; p < pEnd; ++p, ++t) {
    if (*p == '*') return MatchStar(p, pEnd, t, tEnd, paths, pStart);
    if (t == tEnd) return Outcome::NoLaterStart;
    Byte c = *t;
    switch (*p) {
      case '\\':
        ++p;  // CheckGlob saw that something follows
        if (*p != c) return Outcome::NoMatch;
        break;
      case '?':
        if (paths && c == '/') return Outcome::NoMatch;
        break;
      case '[': {
        bool member = false;
        int32_t fault = 0;
        const Byte* after = ScanSet(p, pEnd, c, &member, &fault);
        if (after == nullptr || !member || (paths && c == '/')) return Outcome::NoMatch;
        p = after - 1;
        break;
      }
      default:
        if (*p != c) return Outcome::NoMatch;
    }
  }
  return t == tEnd ? Outcome::Match : Outcome::NoMatch;
}

// The byte after the one thing of the pattern at q that matches a byte or a
// run (an escaped byte, a set, a wildcard, a byte); null where it is
// broken, with *fault saying how.
const Byte* AfterToken(const Byte* q, const Byte* end, int32_t* fault) {
  if (*q == '\\') {
    if (q + 1 == end) {
      *fault = ERROR_PATTERN_BACKSLASH;
      return nullptr;
    }
    return q + 2;
  }
  if (*q != '[') return q + 1;
  bool member = false;
  return ScanSet(q, end, -1, &member, fault);
}

}  // namespace

int32_t CheckGlob(const char* pattern, size_t patternLength, bool paths) {
  const auto* p = reinterpret_cast<const Byte*>(pattern);
  const Byte* end = p + patternLength;
  int32_t fault = 0;
  for (const Byte* q = p; q != end;) {
    if (paths && *q == '/' && (q == p || q + 1 == end || q[1] == '/')) {
      return ERROR_PATTERN_EMPTY_NAME;
    }
    q = AfterToken(q, end, &fault);
    if (q == nullptr) return fault;
  }
  return 0;
}

bool LastByteSet(const char* pattern, size_t patternLength, uint8_t* set) {
  const auto* p = reinterpret_cast<const Byte*>(pattern);
  const Byte* end = p + patternLength;
  const Byte* last = nullptr;  // the last thing of the pattern that matches one byte
  int32_t fault = 0;
  for (const Byte* q = p; q != end;) {
    last = q;
    q = AfterToken(q, end, &fault);
    if (q == nullptr) return false;
  }
  if (last == nullptr || *last == '*' || *last == '?') return false;
  std::memset(set, 0, 32);
  for (int c = 0; c < 256; ++c) {
    bool member = *last == '[';
    if (member) {
      ScanSet(last, end, c, &member, &fault);
    } else {
      member = c == (*last == '\\' ? last[1] : *last);
    }
    if (member) set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7)));
  }
  return true;
}

bool GlobMatches(const char* pattern, size_t patternLength, const char* text, size_t textLength,
                 bool paths) {
  const auto* p = reinterpret_cast<const Byte*>(pattern);
  const auto* t = reinterpret_cast<const Byte*>(text);
  return MatchFrom(p, p + patternLength, t, t + textLength, paths, p) == Outcome::Match;
}
