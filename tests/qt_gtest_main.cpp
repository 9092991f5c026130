#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Runs the tests inside a QApplication, headless unless a platform is chosen explicitly, with a
// configuration folder of their own that starts empty, so no test reads or writes the user's.
int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string configFolder = (std::filesystem::temp_directory_path() / "pellago-config-XXXXXX").string();
    if (::mkdtemp(configFolder.data()) != nullptr)
        ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    int result = 0;
    {
        QApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(configFolder, ignored);
    return result;
}
