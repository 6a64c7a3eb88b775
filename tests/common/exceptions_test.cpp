// The standard library's strings, vectors and allocators report an impossible size, an index
// past the end or a null text with the loader's out-of-memory exception.
#include "common/exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "common/errortext.h"

namespace {

// Each action is one that the standard library rejects. EOutOfMemory is caught first, so any other
// exception lands in Raised with its text, and a failure message names it. Raised starts as
// "nothing", so an action that throws nothing also fails.
TEST(LibraryFailures, RaiseOutOfMemory)
{
    // Being volatile, the null is read at run time, so the string constructor really receives it.
    const char* volatile NullText = nullptr;
    const struct {
        const char* What;
        std::function<void()> Action;
    } Cases[] = {
        {"string reserve beyond max_size",
         [] { std::string S; S.reserve(S.max_size() + 1); }},
        {"string append beyond max_size",
         [] { std::string S = "ab"; S.append(S.max_size() - 1, 'x'); }},
        {"string substr past the end", [] { (void)std::string("abc").substr(4); }},
        {"string at past the end", [] { (void)std::string("abc").at(3); }},
        {"string from a null text", [NullText] { std::string S(NullText); }},
        {"vector reserve beyond max_size",
         [] { std::vector<int> V; V.reserve(V.max_size() + 1); }},
        {"vector at past the end", [] { (void)std::vector<int>(3).at(3); }},
        {"allocator beyond max_size",
         [] { (void)std::allocator<int>().allocate(PTRDIFF_MAX / sizeof(int) + 1); }},
        {"allocator beyond the address space",
         [] { (void)std::allocator<int>().allocate(SIZE_MAX / sizeof(int) + 1); }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        std::string Raised = "nothing";
        std::string Text;
        try {
            Case.Action();
        } catch (const EOutOfMemory&) {
            Raised = "EOutOfMemory";
            // The text is checked in every case, so each kind of rejection must give the same
            // out-of-memory message.
            Text = CurrentExceptionText();
        } catch (...) {
            Raised = "another exception: " + CurrentExceptionText();
        }
        EXPECT_EQ(Raised, "EOutOfMemory");
        // "内存不足." ("not enough memory.")
        EXPECT_EQ(Text, "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3.");
    }
}

// A facet that no locale holds.
struct MissingFacet : std::locale::facet {
    // A facet type needs its own id; since no locale installs MissingFacet, use_facet cannot find
    // it.
    static std::locale::id id;
};
std::locale::id MissingFacet::id;

// The failed lookup stays a std::bad_cast and is not turned into EOutOfMemory.
TEST(LibraryFailures, FailedCastsKeepTheLibrarysException)
{
    EXPECT_THROW((void)std::use_facet<MissingFacet>(std::locale::classic()), std::bad_cast);
}

} // namespace
