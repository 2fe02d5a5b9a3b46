// What a POSIX user types first: --help, -h and --version. They are the
// host's, not the command's: the command takes its line only through
// ReadArgs, where a word beginning with '-' is a path like any other, so
// they are answered only when given alone, and a directory of such a name is
// still reached as ./--help.
#include <cstring>

#include "platform/common/console_output.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

#ifndef GROVESUM_VERSION
#error "GROVESUM_VERSION, the project's version, comes from the build"
#endif

namespace {

// GROVESUM_VERSION has to expand to a quoted string, because the compiler joins it with the
// literals on either side: a build that passes "1.2" gives the line "grovesum 1.2". A bare number
// would not compile.
constexpr char kVersion[] = "grovesum " GROVESUM_VERSION "\n";

constexpr char kUsage[] =
    "Usage: grovesum [RULES] [-x] [PATH] [V|VERBOSE]\n"
    "       grovesum '?'\n"
    "       grovesum --list [RULES] [-x] [--since OLD] [-z] [PATH]\n"
    "       grovesum --diff [RULES] [-x] [--quick] [-z | --json] A B\n"
    "       grovesum --help | -h | --version\n"
    "\n"
    "Prints one SHA-256 digest of the contents of the directory tree below\n"
    "PATH. Two trees with the same digest hold the same file contents at the\n"
    "same places; names, dates, permissions, links and empty entries are not\n"
    "part of it.\n"
    "\n"
    "The command line is read against the template PATH,V=VERBOSE/S:\n"
    "  PATH        the top directory, as a word, as PATH dir or as PATH=dir;\n"
    "              missing or empty, PROGDIR:, the directory of the program\n"
    "  V, VERBOSE  name each directory and file as it is reached, on one line\n"
    "              rewritten in place (any letter case)\n"
    "  ?           given alone, and quoted ('?') so that the shell does not\n"
    "              expand it: show the template and read the arguments from\n"
    "              one line of standard input\n"
    "Keywords and these options are recognised before paths: a directory named\n"
    "V, VERBOSE, PATH, ?, --help, -h, --version, --list, --diff or one of the\n"
    "options below is given as ./NAME.\n"
    "\n"
    "RULES (the plain command's before PATH): --exclude PATTERN, --exclude-from\n"
    "FILE, any number, leave entries out by gitignore's rules as git ls-files\n"
    "takes them; a listing keeps them (#exclude), --diff and --since walk by a\n"
    "listing's. -x, --one-file-system: no directory on another file system.\n"
    "\n"
    "--list [PATH] writes a listing of the tree: sha256sum's line for each file,\n"
    "which sha256sum -c checks, and lines beginning with '#' for each directory's\n"
    "digest, each file that could not be read, and the tree's digest last; each\n"
    "file's size, dates and inode, and when the walk began, on '#' lines too.\n"
    "--since OLD (a listing, - for standard input) takes the digest of each\n"
    "file unchanged since OLD from it, reading only the rest: unchanged is the\n"
    "same size, modification and change time to the nanosecond and inode, both\n"
    "times clearly older than OLD's walk. The listing is the one --list writes.\n"
    "--diff A B compares two trees, each a directory, a listing or a checksum\n"
    "file that sha256sum wrote (- reads one from standard input), and writes a\n"
    "line for each difference in names, kinds or contents, as git diff\n"
    "--name-status does: M contents differ, A only in B, D only in A, T a file\n"
    "on one side and a directory on the other, R renamed or moved, U could not\n"
    "be read. Status 0 when no line is written, 1 when any is, 20 on a fault.\n"
    "--quick trusts a listing operand as --since does, reading only the files\n"
    "of the directory operand that changed since; without it every file is read.\n"
    "-z ends each line (--list) or field (--diff) with a NUL, every path as its\n"
    "bytes, as sha256sum --zero and git diff --name-status -z do; --diff, --since\n"
    "and --quick read such listings back. --json (--diff) writes a JSON object a\n"
    "line, \"grovesum_diff\":1, then a summary; see grovesum(1).\n"
    "\n"
    "Ctrl-C: the plain command prints \"Aborted\" with status 0; --list and\n"
    "--diff stop with \"grovesum: ***Break\" and status 20, in a walk, while a\n"
    "listing is read or while their output is written.\n"
    "\n"
    "GROVESUM_JOBS=N (1 to 64) sets how many tasks read and digest files beside\n"
    "the walk; 1 is the walk alone. Unset: one a processor, at most 16. The\n"
    "digest is the same for every N.\n"
    "\n"
    "What it prints, and its exit status:\n"
    "  the digest, 64 lowercase hexadecimal digits                status 0\n"
    "  \"Aborted\" after Ctrl-C, in the walk or at the '?' line     status 0\n"
    "  \"No files found in path PATH\" when PATH is missing, holds\n"
    "      no entries or is not a directory                       status 0\n"
    "  \"grovesum: REASON\" on standard error, and no result line,\n"
    "      when the command line does not fit the template, a\n"
    "      path is over 1023 characters, memory or descriptors run\n"
    "      out, a directory being read was moved or replaced and\n"
    "      cannot be reached again, the output cannot be written,\n"
    "      GROVESUM_JOBS is no number from 1 to 64, or the line\n"
    "      after '?' holds a NUL character or never comes          status 20\n"
    "\n"
    "See grovesum(1).\n";

// sizeof counts the closing NUL as well, so the text itself may hold at most kConsoleTextSize - 1
// characters; a longer one stops the build.
static_assert(sizeof kUsage <= kConsoleTextSize, "the usage is written in one piece");

}  // namespace

// CStartup calls this once SIGPIPE is ignored, so that a closed output pipe comes back as a failed
// write, but before it fills in Host or installs the break handler: nothing here may depend on
// either.
bool AnswerOptionAlone(int argc, char** argv, int* status) {
  // argc counts the program's name, so "grovesum --help" has 2 and "grovesum --help x" has 3 and
  // is left to the later parsing. The test also keeps argv[1] from being read when there is no
  // argument.
  if (argc != 2) return false;
  const char* text;
  // The whole word must match, letter case included: "--HELP" or "--help=x" is not answered here.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    text = kUsage;
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = kVersion;
  } else {
    // *status stays unset on this path; the caller reads it only after true.
    return false;
  }
  // The text goes through "%s" so that a '%' in it would be printed as it stands.
  if (Printf("%s", text) < 0) {
    PrintFault(ERROR_OUTPUT_FAILED, "grovesum");
    *status = RETURN_FAIL;
  } else {
    *status = RETURN_OK;
  }
  // True even when the write failed: the option was recognised, and false would send the start-up
  // on to run the command with "--help" as its argument.
  return true;
}
