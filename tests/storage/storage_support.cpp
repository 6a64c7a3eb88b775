#include "storage_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::string VectorPath(const std::string& Name)
{
    const char* build = std::getenv("LOADER_BUILD_DIR");
    std::string dir = build ? build : "";
    // Under Wine the Unix root is drive Z:.
    if (!dir.empty() && dir[0] == '/')
        dir = "Z:" + dir;
    for (char& c : dir)
        if (c == '/')
            c = '\\';
    return dir + "\\storage_vectors\\" + Name;
}

Bytes ReadWholeFile(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    if (!f)
        return Bytes();
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes ReadVector(const std::string& Name)
{
    std::string path = VectorPath(Name);
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << "missing vector " << path << " (LOADER_BUILD_DIR set?)";
    return ReadWholeFile(path);
}

ScratchDir::ScratchDir()
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof(name), "%sstoragetest-%lu-%u", tmp, GetCurrentProcessId(), counter++);
        if (CreateDirectoryA(name, nullptr)) {
            FDir = name;
            return;
        }
    }
}

ScratchDir::~ScratchDir()
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((FDir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = fd.cFileName;
            if (n != "." && n != "..")
                DeleteFileA(Path(n).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(FDir.c_str());
}

std::string ScratchDir::Put(const std::string& Name, const Bytes& Data) const
{
    std::string p = Path(Name);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    EXPECT_TRUE(f.good()) << p;
    return p;
}
