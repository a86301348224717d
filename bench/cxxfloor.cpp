// The least a dynamically linked C++ program pays at start: loading the C++
// runtime (shared, or linked in: cxxfloorstatic) and writing one line
// through it.
#include <iostream>

int main() { std::cout << "floor\n"; }
