#pragma once
// The subdivide tool's memory check: how much of the room it lets a step
// take, and the line that refuses one that does not fit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "subdiv/memory_room.h"

// Part of the room kept free: the estimate leaves out small working lists and
// the allocator's own overhead.
inline uint64_t usableRoom(const MemoryRoom& room) {
  return room.bytes == UINT64_MAX ? UINT64_MAX : room.bytes - std::min(room.bytes, (room.bytes >> 4) + (4u << 20));
}

inline std::string tooLargeText(int level, double needBytes, const MemoryRoom& room) {
  char text[512];
  std::snprintf(text, sizeof text,
                "subdivide: level %d needs about %.0f MB, more than the %llu MB usable of the %llu MB that %s leaves\n",
                level, std::ceil(needBytes / (1 << 20)), static_cast<unsigned long long>(usableRoom(room) >> 20),
                static_cast<unsigned long long>(room.bytes >> 20), room.limit);
  return text;
}
