/*
 * Reads the directories that the test environment passes in environment variables and joins file
 * names onto them with backslashes. Unix paths in those variables become Wine's Windows paths
 * first. An unset variable yields an empty string, so a joined path then starts with a backslash.
 */
#include "support/build_paths.h"

#include <cstdlib>

std::string WinePath(const std::string& Path)
{
    if (Path.empty() || Path[0] != '/')
        return Path;
    // Wine maps the Unix root to drive Z:, so /tmp/b becomes Z:\tmp\b.
    std::string Result = "Z:" + Path;
    for (char& C : Result) {
        if (C == '/')
            C = '\\';
    }
    return Result;
}

namespace {

std::string Setting(const char* Name)
{
    const char* Value = std::getenv(Name);
    return Value != nullptr ? WinePath(Value) : std::string();
}

} // namespace

std::string BuildDir()
{
    return Setting("LOADER_BUILD_DIR");
}

std::string FixtureDir()
{
    return Setting("LOADER_FIXTURE_DIR");
}

std::string FixturePath(const std::string& Name)
{
    return FixtureDir() + "\\" + Name + ".exe";
}

std::string BuildPath(const std::string& Relative)
{
    std::string Path = BuildDir() + "\\" + Relative;
    for (char& C : Path) {
        if (C == '/')
            C = '\\';
    }
    return Path;
}

std::string WineErrorLog()
{
    return Setting("WINE_ERROR_LOG");
}
