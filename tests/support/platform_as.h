// The operating-system family the code under test sees, set for one scope.
#pragma once

#include <cstdint>

#include "common/platform.h"

class PlatformAs {
public:
    explicit PlatformAs(uint32_t Id) : Saved_(WindowsPlatformId) { WindowsPlatformId = Id; }
    ~PlatformAs() { WindowsPlatformId = Saved_; }
    PlatformAs(const PlatformAs&) = delete;
    PlatformAs& operator=(const PlatformAs&) = delete;

private:
    uint32_t Saved_;
};
