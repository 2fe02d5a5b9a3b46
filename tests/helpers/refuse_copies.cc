// Runs a command under a seccomp filter that lets pidfd_getfd copy a
// process's own pidfd (the one copy grovesum makes to learn whether it may
// copy at all) and refuses every other copy with the errno named, as a
// container's filter or a security module may:
//
//   grovesum_refuse_copies EPERM|EACCES|EBADF|ENOSYS COMMAND [ARGUMENT...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__powerpc__) && !defined(__powerpc64__)
constexpr unsigned kArch = AUDIT_ARCH_PPC;
#else
#error "no audit architecture known for this build"
#endif

// The low 32 bits of a system call's argument.
constexpr unsigned ArgumentLow(int n) {
  return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * n +
                               (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

int ErrnoNamed(const char* name) {
  if (std::strcmp(name, "EPERM") == 0) return EPERM;
  if (std::strcmp(name, "EACCES") == 0) return EACCES;
  if (std::strcmp(name, "EBADF") == 0) return EBADF;
  if (std::strcmp(name, "ENOSYS") == 0) return ENOSYS;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int refusal = argc > 2 ? ErrnoNamed(argv[1]) : 0;
  if (refusal == 0) {
    std::fprintf(stderr, "usage: %s EPERM|EACCES|EBADF|ENOSYS COMMAND [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 8),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_getfd, 0, 6),
      // The copy of the pidfd itself (both descriptors the same) passes.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentLow(0)),
      BPF_STMT(BPF_ST, 0),
      BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentLow(1)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(refusal)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("seccomp");
    return 2;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
