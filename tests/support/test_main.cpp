#include "tests/support/test_support.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Tests run under Xvfb; without a display they still run offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavix"));
    ErrorRecorder::install();
    return RUN_ALL_TESTS();
}
