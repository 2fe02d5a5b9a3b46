// Choosing the compression engine, once. Each hardware engine is in the build
// only where its option and the target architecture allow it, and is used
// only where the CPU (and, for vector registers, the operating system) says
// it can run.
#include <atomic>

#include "digest/sha256_compress.h"

#if defined(GROVESUM_HAVE_SHA_NI) || defined(GROVESUM_HAVE_SHA_AVX2)
#include <cpuid.h>
#endif
#if defined(GROVESUM_HAVE_SHA_ARMV8) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace {

#if defined(GROVESUM_HAVE_SHA_NI)
bool CpuHasShaNi() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  bool ssse3 = (ecx & (1u << 9)) != 0;
  bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}
#endif

#if defined(GROVESUM_HAVE_SHA_AVX2)
// AVX2 needs more than the CPU's word: unless the operating system saves the
// upper halves of the YMM registers on a context switch (OSXSAVE set, and
// XCR0 enabling both the SSE and the AVX state), using them corrupts other
// processes' registers or faults. The rounds use BMI1's andn and BMI2's rorx.
bool CpuHasAvx2AndBmi() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  bool osxsave = (ecx & (1u << 27)) != 0;
  bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  unsigned xcr0Low, xcr0High;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  (void)xcr0High;
  if ((xcr0Low & 0x6u) != 0x6u) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  bool bmi1 = (ebx & (1u << 3)) != 0;
  bool avx2 = (ebx & (1u << 5)) != 0;
  bool bmi2 = (ebx & (1u << 8)) != 0;
  return bmi1 && avx2 && bmi2;
}
#endif

#if defined(GROVESUM_HAVE_SHA_ARMV8)
// Linux reports the instructions in the hardware capabilities it hands every
// process; elsewhere nothing is assumed.
bool CpuHasArmv8Sha2() {
#if defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_SHA2) != 0;
#else
  return false;
#endif
}
#endif

Sha256CompressFn CompressOf(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::Portable:
      break;
    case Sha256Engine::X86ShaNi:
#if defined(GROVESUM_HAVE_SHA_NI)
      return Sha256CompressShaNi;
#endif
      break;
    case Sha256Engine::X86Avx2:
#if defined(GROVESUM_HAVE_SHA_AVX2)
      return Sha256CompressAvx2;
#endif
      break;
    case Sha256Engine::Armv8:
#if defined(GROVESUM_HAVE_SHA_ARMV8)
      return Sha256CompressArmv8;
#endif
      break;
  }
  return Sha256CompressPortable;
}

// Relaxed is enough: every value it can hold is a complete engine.
std::atomic<Sha256CompressFn> ActiveCompress{nullptr};

}  // namespace

const char* Sha256EngineName(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::Portable:
      return "Portable";
    case Sha256Engine::X86ShaNi:
      return "X86ShaNi";
    case Sha256Engine::X86Avx2:
      return "X86Avx2";
    case Sha256Engine::Armv8:
      return "Armv8";
  }
  return "?";
}

bool Sha256EngineAvailable(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::Portable:
      return true;
    case Sha256Engine::X86ShaNi:
#if defined(GROVESUM_HAVE_SHA_NI)
      return CpuHasShaNi();
#else
      return false;
#endif
    case Sha256Engine::X86Avx2:
#if defined(GROVESUM_HAVE_SHA_AVX2)
      return CpuHasAvx2AndBmi();
#else
      return false;
#endif
    case Sha256Engine::Armv8:
#if defined(GROVESUM_HAVE_SHA_ARMV8)
      return CpuHasArmv8Sha2();
#else
      return false;
#endif
  }
  return false;
}

Sha256Engine Sha256BestEngine() {
  static const Sha256Engine best = [] {
    for (Sha256Engine engine : kSha256Engines) {
      if (Sha256EngineAvailable(engine)) return engine;
    }
    return Sha256Engine::Portable;
  }();
  return best;
}

Sha256CompressFn Sha256ActiveCompress() {
  Sha256CompressFn compress = ActiveCompress.load(std::memory_order_relaxed);
  if (compress == nullptr) {
    compress = CompressOf(Sha256BestEngine());
    ActiveCompress.store(compress, std::memory_order_relaxed);
  }
  return compress;
}

bool Sha256UseEngine(Sha256Engine engine) {
  if (!Sha256EngineAvailable(engine)) return false;
  ActiveCompress.store(CompressOf(engine), std::memory_order_relaxed);
  return true;
}
