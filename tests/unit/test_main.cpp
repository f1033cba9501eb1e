#include "isolated_home.h"
#include "platform/app_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

// Every test process gets a home of its own, so settings and history files of one test
// never meet another's or the user's.
int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ferlox-test-XXXXXX"));
    if (!ferlox::test::isolateHome(home))
        return 2;

    QCoreApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
