#include "platform/thread_priority.h"

#ifdef _WIN32

#include <windows.h>

void yieldToOtherThreads() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

#else

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Linux gives each thread a nice value of its own; a thread may always lower
// its own priority. Failure leaves it as it was, which is only slower.
void yieldToOtherThreads() { setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10); }

#endif
