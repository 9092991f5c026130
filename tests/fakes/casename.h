#pragma once

#include "commandvariant.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Names each case of a parameterised test by its "name" field.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

// Lets GoogleTest print a case by its name instead of its raw bytes. The test files keep their
// cases in their unnamed namespace, which is this one, so the printer is found beside them.
namespace {

template <typename Case>
    requires requires(const Case& named) { std::string(named.name); }
void PrintTo(const Case& named, std::ostream* out)
{
    *out << named.name;
}

} // namespace

inline void PrintTo(CommandVariant variant, std::ostream* out)
{
    *out << (variant == CommandVariant::Hex ? "Hex" : "Decimal");
}
