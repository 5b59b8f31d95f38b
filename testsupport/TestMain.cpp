#include "HangWatchdog.h"
#include "TestHome.h"
#include "TestProgramHooks.h"

#include <gtest/gtest.h>

#ifdef SUITE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the program instead of forking a process that has
    // Qt's threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::startHangWatchdog();
    testsupport::setUpTemporaryHome();
    if (suiteTestBeforeApplication)
        suiteTestBeforeApplication(argc, argv);
    // ctest lists the cases without the tests' environment: widgets draw
    // offscreen unless a test program asks for a real X display itself.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        TestApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    testsupport::tearDownTemporaryHome();
    return result;
}
