// SPDX-License-Identifier: MIT
// Preloaded into a program under test (LD_PRELOAD): dlopen finds no library whose name holds the
// text of CADENZO_TEST_HIDE_LIBRARY, as on a machine where it is not installed.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" void* dlopen(const char* Name, int Flags) {
  using TDlopen = void* (*)(const char*, int);
  static const TDlopen Real = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
  const char* Hidden = std::getenv("CADENZO_TEST_HIDE_LIBRARY");
  if (Name && Hidden && *Hidden && std::strstr(Name, Hidden)) {
    // Fails, and dlerror names the library and says why.
    const char* Base = std::strrchr(Name, '/');
    return Real(("/nonexistent/" + std::string(Base ? Base + 1 : Name)).c_str(), Flags);
  }
  return Real(Name, Flags);
}
