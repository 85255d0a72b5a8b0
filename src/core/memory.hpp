#pragma once
// Letting memory go for real, between the steps of a long read.

#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace meridora {

// Frees a list's room: `v = {}` picks the initializer-list assignment, which
// only empties the list and keeps its room.
template <class T>
void let_go(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Hands the pages of freed memory back to the system. Lists made on worker
// threads live in those threads' own allocation pools, which the next step,
// on another thread, never draws on: freed, they would still count in the
// process's memory.
inline void give_back_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace meridora
