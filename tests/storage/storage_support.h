// Shared helpers of the storage tests: the vector files and a scratch directory.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Path (Windows form) of a file written by make_vectors.py.
std::string VectorPath(const std::string& Name);
// Contents of that file; fails the test when it is missing.
Bytes ReadVector(const std::string& Name);

// A fresh directory under the temporary directory, removed with its files at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string Path(const std::string& Name) const { return FDir + "\\" + Name; }
    // Writes Data into a new file in the directory and returns its path.
    std::string Put(const std::string& Name, const Bytes& Data) const;

private:
    std::string FDir;
};

Bytes ReadWholeFile(const std::string& Path);
