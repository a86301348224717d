#pragma once
// What the utility runtime shows to its users; everything else stays inside
// the library.

#define TARSEL_API __attribute__((visibility("default")))
