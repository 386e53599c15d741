// Running another program to its end from a benchmark: no shell between,
// its standard output captured, its standard error passed through.
#pragma once

#include <string>
#include <vector>

namespace kolvex::bench {

// Runs Arguments (the program's path first) and returns what it wrote to
// its standard output. Throws std::runtime_error when it cannot start, or
// ends other than with exit code 0.
std::string RunChild(const std::vector<std::string>& Arguments);

}  // namespace kolvex::bench
