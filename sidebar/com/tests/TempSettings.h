#pragma once
// Points the settings store at a fresh folder for the whole test program.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

class TempSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/velk-com-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("VELKLEVEL2_CONFIG_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

private:
    std::string m_dir;
};
