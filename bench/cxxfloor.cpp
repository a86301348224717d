// The least a dynamically linked C++ program pays at start: loading the shared
// C++ runtime and writing one line through it.
#include <iostream>

int main() { std::cout << "floor\n"; }
