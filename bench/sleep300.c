/* The physical limit of a run: a process that only sleeps 300 ms. */
#include <time.h>

int main(void) {
  struct timespec pause = {0, 300000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
  return 0;
}
