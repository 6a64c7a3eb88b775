// Freeing an object held by a variable that others may look at while it goes.
#pragma once

#include <memory>

// Frees the object held by Obj, clearing the variable first so that it never refers to an
// object being destroyed. An exception from the destructor passes on (the memory is freed all
// the same) with the variable already empty.
template <class T>
void ReleaseAndClear(std::unique_ptr<T>& Obj)
{
    T* const Held = Obj.release();
    delete Held;
}
