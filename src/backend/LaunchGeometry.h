#pragma once
// The two one-dimensional launch rules, shared by the host launches and the device launches.

struct LaunchGeometry {
    int mBlocks;
    int mThreads;
};

// n > 255: ceil(n / 256) blocks of 256; otherwise one block of exactly n threads.
inline LaunchGeometry fittedLaunch(int n) {
    return n > 255 ? LaunchGeometry{n / 256 + (n % 256 != 0), 256} : LaunchGeometry{1, n};
}

// (n + 255) / 256 blocks of 256 threads, whatever n (signed division: n <= 0 gives no block).
inline LaunchGeometry fixedLaunch(int n) { return LaunchGeometry{(n + 255) / 256, 256}; }
