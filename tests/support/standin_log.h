// The log that the stand-in setup program writes: "key=value" lines, in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct StandinLog {
    std::vector<std::pair<std::string, std::string>> Lines;
    bool Has(const std::string& Key) const;
    std::string Get(const std::string& Key) const; // first value, empty when missing
};

// Reads the log at Path (empty when there is none).
StandinLog ReadStandinLog(const std::string& Path);
