// Shared helpers of the storage tests: the vector files and files put into a temporary tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

using Bytes = std::vector<uint8_t>;

// Path (Windows form) of a file written by make_vectors.py.
std::string VectorPath(const std::string& Name);
// Contents of that file; fails the test when it is missing.
Bytes ReadVector(const std::string& Name);

// Writes Data into a new file Name of the tree and returns its path; a failure to write is a
// test failure.
std::string PutFile(const TempTree& Tree, const std::string& Name, const Bytes& Data);

// The whole file (empty when it cannot be read).
Bytes ReadWholeFile(const std::string& Path);
