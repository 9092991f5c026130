#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Runs the tests inside a QApplication, headless unless a platform is chosen explicitly.
int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
