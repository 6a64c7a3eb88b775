// A class whose readable name is longer than 255 characters: six nested namespaces of 50
// characters each.
#pragma once

namespace {
#define NAME50 Fifty_characters_make_one_namespace_name_0123456789
namespace NAME50 { namespace NAME50 { namespace NAME50 {
namespace NAME50 { namespace NAME50 { namespace NAME50 {
struct Deep {};
}}}}}}
using DeepName = NAME50::NAME50::NAME50::NAME50::NAME50::NAME50::Deep;
#undef NAME50
} // namespace
