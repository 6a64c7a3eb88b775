#include "common/release.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Sees, from its destructor, what the variable that held it refers to.
struct Watched {
    explicit Watched(std::unique_ptr<Watched>* Holder, int* Destroyed)
        : Holder(Holder), Destroyed(Destroyed) {}
    ~Watched()
    {
        HolderWasNull = *Holder == nullptr;
        ++*Destroyed;
    }
    std::unique_ptr<Watched>* Holder;
    int* Destroyed;
    static bool HolderWasNull;
};
bool Watched::HolderWasNull = false;

TEST(ReleaseAndClear, ClearsTheVariableBeforeTheObjectIsDestroyed)
{
    int Destroyed = 0;
    std::unique_ptr<Watched> Held;
    Held.reset(new Watched(&Held, &Destroyed));
    Watched::HolderWasNull = false;
    ReleaseAndClear(Held);
    EXPECT_EQ(Held, nullptr);
    EXPECT_EQ(Destroyed, 1);
    EXPECT_TRUE(Watched::HolderWasNull);

    ReleaseAndClear(Held); // a null variable: nothing happens
    EXPECT_EQ(Held, nullptr);
    EXPECT_EQ(Destroyed, 1);
}

// Raises from its destructor, after noting whether the variable that held it was empty.
struct Raising {
    explicit Raising(std::unique_ptr<Raising>* Holder) : Holder(Holder) {}
    ~Raising() noexcept(false)
    {
        HolderWasNull = *Holder == nullptr;
        throw std::runtime_error("destructor failed");
    }
    static void operator delete(void* Object)
    {
        ++Freed;
        ::operator delete(Object);
    }
    std::unique_ptr<Raising>* Holder;
    static bool HolderWasNull;
    static int Freed;
};
bool Raising::HolderWasNull = false;
int Raising::Freed = 0;

TEST(ReleaseAndClear, DestructorExceptionPassesOnWithTheVariableEmpty)
{
    std::unique_ptr<Raising> Held(new Raising(&Held));
    Raising::Freed = 0;
    std::string Caught;
    try {
        ReleaseAndClear(Held);
    } catch (const std::runtime_error& E) {
        Caught = E.what();
    }
    EXPECT_EQ(Caught, "destructor failed");
    EXPECT_EQ(Held, nullptr);
    EXPECT_TRUE(Raising::HolderWasNull);
    EXPECT_EQ(Raising::Freed, 1); // the memory is given back all the same
}

} // namespace
