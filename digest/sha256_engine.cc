// The engine table and the choice of engine, once. Each hardware engine is in
// the build only where its option and the target architecture allow it, and
// is used only where the CPU (and, for vector registers, the operating
// system) says it can run. The checks that say so live here rather than in
// the engines' files: those are compiled with the very instructions a check
// is there to look for, and the compiler may use them anywhere in the file.
#include <atomic>
#include <iterator>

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

bool RunsEverywhere() {
  return true;
}

// Every engine, fastest first: the best one is the first that runs here. A
// row is in the build only with its engine, so no build names a function it
// lacks; constant data, so it is complete before any code runs.
constexpr Sha256Engine kEngines[] = {
#if defined(GROVESUM_HAVE_SHA_NI)
    {"X86ShaNi", CpuHasShaNi, Sha256CompressShaNi},
#endif
#if defined(GROVESUM_HAVE_SHA_AVX2)
    {"X86Avx2", CpuHasAvx2AndBmi, Sha256CompressAvx2},
#endif
#if defined(GROVESUM_HAVE_SHA_ARMV8)
    {"Armv8", CpuHasArmv8Sha2, Sha256CompressArmv8},
#endif
    {"Portable", RunsEverywhere, Sha256CompressPortable},
};
static_assert(kEngines[std::size(kEngines) - 1].Compress == Sha256CompressPortable,
              "the portable engine, which runs everywhere, ends the search for the best");

// The compression in use; null until the first use. Relaxed order is enough:
// each value it holds is the address of code that was in place before any
// thread started, and nothing else is published with it.
std::atomic<Sha256CompressFn> ActiveCompress{nullptr};

const Sha256Engine& FindBest() {
  for (const Sha256Engine& engine : kEngines) {
    if (engine.Runs()) return engine;
  }
  return kEngines[std::size(kEngines) - 1];
}

}  // namespace

std::span<const Sha256Engine> Sha256Engines() {
  return kEngines;
}

const Sha256Engine& Sha256PortableEngine() {
  return kEngines[std::size(kEngines) - 1];
}

bool Sha256EngineAvailable(const Sha256Engine& engine) {
  return engine.Runs();
}

const Sha256Engine& Sha256BestEngine() {
  // Initialised once, by whichever thread comes first; the others wait for it.
  static const Sha256Engine& best = FindBest();
  return best;
}

Sha256CompressFn Sha256ActiveCompress() {
  Sha256CompressFn compress = ActiveCompress.load(std::memory_order_relaxed);
  if (compress != nullptr) return compress;
  // The first use. Threads that get here together all offer the same best
  // engine; one chosen through Sha256UseEngine in the meantime is kept.
  Sha256CompressFn chosen = nullptr;
  compress = Sha256BestEngine().Compress;
  if (!ActiveCompress.compare_exchange_strong(chosen, compress, std::memory_order_relaxed)) {
    return chosen;
  }
  return compress;
}

bool Sha256UseEngine(const Sha256Engine& engine) {
  if (!Sha256EngineAvailable(engine)) return false;
  ActiveCompress.store(engine.Compress, std::memory_order_relaxed);
  return true;
}
