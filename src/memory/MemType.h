#pragma once
// Where a float array lives. Type 0 ("GPU") is device memory; on a host-only build it is host memory too,
// but it keeps its own pool names, messages and copy paths.
enum MemType : int {
    kMemTypeGpu = 0,
    kMemTypeCpu = 1,
};
