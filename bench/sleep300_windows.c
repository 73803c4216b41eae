/* The physical limit of a run on Windows: a GUI-subsystem process, like portpulse.exe, that only
   waits 300 ms on a high-resolution timer. */
#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

int main(void) {
  HANDLE timer =
      CreateWaitableTimerExW(NULL, NULL, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  LARGE_INTEGER due;
  due.QuadPart = -3000000LL;
  if (timer == NULL || !SetWaitableTimer(timer, &due, 0, NULL, NULL, FALSE)) {
    Sleep(300);
    return 0;
  }
  WaitForSingleObject(timer, INFINITE);
  return 0;
}
