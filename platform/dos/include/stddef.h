// Sizes and null for the real-mode build.
#pragma once

typedef unsigned int size_t;
typedef int ptrdiff_t;

#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)
