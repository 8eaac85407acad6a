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
  const std::string narrow(name);
  const std::wstring wide(narrow.begin(), narrow.end());  // thread names are ASCII
  SetThreadDescription(GetCurrentThread(), wide.c_str());
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace tervalo::platform
