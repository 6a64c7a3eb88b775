/*
 * Builds paths to the test vector files under the build tree's storage_vectors directory, reads
 * those or any other file into a byte vector, and writes byte vectors into files of a temporary
 * tree. A missing vector or a failed write marks the test failed without stopping it.
 */
#include "storage_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/build_paths.h"
#include "support/files.h"

std::string VectorPath(const std::string& Name)
{
    return BuildPath("storage_vectors/" + Name);
}

Bytes ReadWholeFile(const std::string& Path)
{
    const std::string Content = ReadFileBytes(Path);
    return Bytes(Content.begin(), Content.end());
}

Bytes ReadVector(const std::string& Name)
{
    const std::string Path = VectorPath(Name);
    // A missing vector only marks the test failed; the read still runs and returns an empty
    // vector.
    EXPECT_TRUE(PathExists(Path)) << "missing vector " << Path << " (LOADER_BUILD_DIR set?)";
    return ReadWholeFile(Path);
}

std::string PutFile(const TempTree& Tree, const std::string& Name, const Bytes& Data)
{
    const std::string Path = Tree / Name;
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    EXPECT_TRUE(File.good()) << Path;
    return Path;
}
