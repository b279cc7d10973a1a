// CPU time of the calling thread, for benchmarks that report how the work of
// a job divides between threads.
#pragma once

#include <ctime>

inline double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
