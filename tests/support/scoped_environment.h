// An environment variable of the test's own process, changed for a scope.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <string>

// Sets (Value non-null) or removes (Value null) an environment variable of this process and
// puts the old state back afterwards.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const std::string& Name, const char* Value) : Name(Name)
    {
        const DWORD Needed = GetEnvironmentVariableA(Name.c_str(), nullptr, 0);
        if (Needed > 0) {
            std::string Old(Needed, '\0');
            const DWORD Count = GetEnvironmentVariableA(Name.c_str(), &Old[0], Needed);
            Old.resize(Count);
            HadValue = true;
            OldValue = Old;
        }
        EXPECT_TRUE(SetEnvironmentVariableA(Name.c_str(), Value) || Value == nullptr);
    }
    ~ScopedEnvironmentVariable()
    {
        SetEnvironmentVariableA(Name.c_str(), HadValue ? OldValue.c_str() : nullptr);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string Name;
    bool HadValue = false;
    std::string OldValue;
};
