// Temporary trees and small file-system helpers of the tests.
#pragma once

#include <string>
#include <vector>

// A fresh directory ("<Tag>-<process>-<tick>-<n>") under the system's temporary directory, or
// under Under (a path with its trailing separator, "R:\" say) where one is given, removed
// with all it holds. Failing to make one is a test failure.
class TempTree {
public:
    explicit TempTree(const std::string& Tag = "e2e", const std::string& Under = std::string());
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    // The directory's full path, without a trailing separator.
    const std::string& Path() const { return Path_; }
    std::string operator/(const std::string& Name) const { return Path_ + "\\" + Name; }

    // Makes a directory or an empty file of that name in the tree (a failure is a test
    // failure) and returns its path.
    std::string MakeDirectory(const std::string& Name) const;
    std::string MakeFile(const std::string& Name) const;

private:
    std::string Path_;
};

bool PathExists(const std::string& Path);
std::string ReadFileBytes(const std::string& Path); // empty when it cannot be read
void WriteFileBytes(const std::string& Path, const std::string& Bytes);
std::vector<std::string> DirectoryEntries(const std::string& Directory); // names, no . and ..
void RemoveTree(const std::string& Path);
// The path spelt with short (8.3) names where the volume keeps them; Path itself otherwise.
std::string ShortPathOf(const std::string& Path);

// Makes a chain of directories below Top whose last one's path is Length characters long (at
// least 222), a temporary root as deep as a test needs, and returns that path; a failure to
// make it is a test failure.
std::string MakeDeepDirectory(const std::string& Top, size_t Length);
