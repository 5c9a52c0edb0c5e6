#include "app/common/http_exchange.h"
#include "app/common/tls_trust.h"
#include "tests/support/app/refused_programs.h"
#include "tests/support/descendants_end.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

// A coroutine a test left suspended may still hold a request: it is aborted once the test's
// fixture is gone, so that no request runs into the next test or past the application object.
class LeftRequests : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo &) override { brevanta::HttpExchange::abandonAll(); }
};

// A theme's frame lays its font and palette on the whole application: each test starts from the
// application's own, whatever frame the test before it showed.
class LeftLook : public ::testing::EmptyTestEventListener
{
public:
    LeftLook()
        : m_font(QApplication::font())
        , m_palette(QApplication::palette())
    {
    }

private:
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        QApplication::setFont(m_font);
        QApplication::setPalette(m_palette);
    }

    QFont m_font;
    QPalette m_palette;
};

} // namespace

// Application tests run with one QApplication for the whole executable, on the offscreen
// platform, so that models, timers and sockets have their event loop. Like the program, they
// trust what SSL_CERT_FILE and SSL_CERT_DIR name.
int main(int argc, char **argv)
{
    // First, while nothing else runs: whatever this program starts ends with it, even on an abort.
    keystead::test::endDescendantsWithThisProgram();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    brevanta::trustStandardCertificateVariables();
    // Before any test: no test process, nor any child it starts, runs a real system program.
    brevanta::test::refuseSystemPrograms();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftRequests);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftLook);
    return RUN_ALL_TESTS();
}
