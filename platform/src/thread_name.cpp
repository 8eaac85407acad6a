#include "thread_name.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#else
#include <pthread.h>
#endif

namespace tervalo::platform {

void name_current_thread(const char* name) {
#if defined(_WIN32)
  // Looked up rather than linked: systems before Windows 10 1607 lack it, and a name is not worth failing for.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  if (found == nullptr) {
    return;
  }
  const std::string narrow(name);
  const std::wstring wide(narrow.begin(), narrow.end());  // thread names are ASCII
  reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found))(GetCurrentThread(), wide.c_str());
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace tervalo::platform
