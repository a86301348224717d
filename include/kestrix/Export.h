#pragma once
// What the framework shows to the program and the plug-ins that use it;
// everything else stays inside the library.

#define KESTRIX_API __attribute__((visibility("default")))
