// The connection counts every benchmark runs at.
#pragma once

#include <benchmark/benchmark.h>

namespace kalobench {

// 1,000 to 1,000,000 connections, timed in milliseconds.
inline void ConnectionCounts(benchmark::internal::Benchmark* b) {
  for (long rows : {1000L, 10000L, 100000L, 1000000L}) b->Arg(rows);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace kalobench
