/*
 * Lets tests hand list bytes to code that takes a file path, cleaning up after each test.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace verode::run::test {

// A folder of its own for each test case, with a list file written into it.
class ListFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test names keep runs side by side out of each other's folders.
        m_dir = std::filesystem::temp_directory_path() /
                ("verode-run-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Write(std::string_view bytes) {
        const std::filesystem::path path = m_dir / "list.txt";
        // Binary mode keeps \r\n as given. The temporary stream closes here, before the path is
        // used; a second call replaces the list.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path m_dir;
};

}  // namespace verode::run::test
