// Choosing the compression engine, once.
#include <atomic>

#include "digest/sha256_compress.h"

#if defined(GROVESUM_HAVE_SHA_NI)
#include <cpuid.h>

void Sha256CompressShaNi(uint32_t* state, const uint8_t* data, size_t blocks);

static bool CpuHasShaNi() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  bool ssse3 = (ecx & (1u << 9)) != 0;
  bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}
#endif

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
  }
  return false;
}

static Sha256CompressFn CompressOf(Sha256Engine engine) {
#if defined(GROVESUM_HAVE_SHA_NI)
  if (engine == Sha256Engine::X86ShaNi) return Sha256CompressShaNi;
#endif
  (void)engine;
  return Sha256CompressPortable;
}

Sha256Engine Sha256BestEngine() {
  static const Sha256Engine best = Sha256EngineAvailable(Sha256Engine::X86ShaNi)
                                       ? Sha256Engine::X86ShaNi
                                       : Sha256Engine::Portable;
  return best;
}

// Relaxed is enough: every value it can hold is a complete engine.
static std::atomic<Sha256CompressFn> ActiveCompress{nullptr};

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
