// Where the tests find the build: the build tree and the end-to-end loader files, as ctest
// hands them over (Unix paths, turned into Wine's Windows paths).
#pragma once

#include <string>

// A Unix path (as the test environment gives it) as Wine's Windows path; other paths are
// returned unchanged.
std::string WinePath(const std::string& Path);

// Directories handed to the tests by ctest.
std::string BuildDir();
std::string FixtureDir();
std::string FixturePath(const std::string& Name); // FixtureDir()\Name.exe
std::string BuildPath(const std::string& Relative); // a file of the build tree ("tools/x.exe")
// The file that Wine's error channel of this test program and of the processes it starts goes
// to (named by tests/wine-run.sh); empty when there is none.
std::string WineErrorLog();
