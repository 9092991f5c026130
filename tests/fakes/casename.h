#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each case of a parameterised test by its "name" field.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};
