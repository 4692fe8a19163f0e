// A build that cannot get the front end's libraries stops with a message that says why, unless it
// was configured to go without them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Runs a shell line (every value in it is a fixed path of the test) and answers its exit status and
// its output, standard error included.
int RunShell(const std::string& line, std::string& output)
{
    output.clear();
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FrontEndBuildIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orbk-frontend-build-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
    // Configures the tree in a directory of its own, without tests or benchmarks.
    int Configure(const std::string& name, const std::string& options, std::string& output)
    {
        return RunShell("cmake -S '" ORBK_SOURCE_DIR "' -B '" + m_Dir + "/" + name +
                            "' -G Ninja -DBUILD_TESTING=OFF -DORBK_BUILD_BENCH=OFF " + options,
                        output);
    }
    std::string m_Dir;
};

TEST_F(FrontEndBuildIntegration, MissingNpmStopsTheConfigurationUnlessTheBuildGoesWithout)
{
    std::string output;
    EXPECT_NE(Configure("missing", "-DORBK_NPM_PROGRAM=/nonexistent/npm", output), 0) << output;
    EXPECT_NE(output.find("npm was not found"), std::string::npos) << output;
    EXPECT_NE(output.find("-DORBK_FRONTEND_NPM=OFF"), std::string::npos) << output;

    EXPECT_EQ(Configure("without", "-DORBK_NPM_PROGRAM=/nonexistent/npm -DORBK_FRONTEND_NPM=OFF", output), 0) << output;
}

TEST_F(FrontEndBuildIntegration, AFailedFetchFailsTheBuildWithItsReason)
{
    std::string output;
    ASSERT_EQ(Configure("offline", "-DORBK_NPM_PROGRAM=/bin/false", output), 0) << output;
    EXPECT_NE(RunShell("cmake --build '" + m_Dir + "/offline' --target OrbkFrontEnd", output), 0) << output;
    EXPECT_NE(output.find("Could not fetch the front end's libraries"), std::string::npos) << output;
}

}  // namespace
