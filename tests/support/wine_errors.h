// What Wine's error channel says while a test runs a program: the lines written to the file
// of tests/wine-run.sh between a mark and now, by the test program or any process it started,
// to show beside the failure of that run.
#pragma once

#include <cstdint>
#include <string>

class WineErrorMark {
public:
    // Marks the end of what the channel has said so far.
    WineErrorMark();
    // The lines said since the mark, each on a line of its own and indented, behind a line
    // that introduces them; empty when nothing was said (or there is no such file).
    std::string SaidSince() const;

private:
    std::string Path_;
    uint64_t Offset_ = 0;
};
