// bcryptprimitives.dll for the Wine of the tests alone, never shipped: Wine 8.0 (Debian 12)
// has none, and deno.exe, like every program of today's Rust, takes its random bytes from
// its ProcessPrng, which Windows 10 and later have. This one takes them from RtlGenRandom.
#include <windows.h>

#include <ntsecapi.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
  while (length > 0) {
    ULONG chunk = length > 0x10000 ? 0x10000UL : static_cast<ULONG>(length);
    if (!RtlGenRandom(data, chunk)) return FALSE;
    data += chunk;
    length -= chunk;
  }
  return TRUE;
}
