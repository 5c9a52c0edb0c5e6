#include "tests/support/app/unavailable_phone_wake.h"

#include "app/common/failures.h"

namespace brevanta::test {

namespace {

const QString cannotWake = QStringLiteral("Сначала проверьте удалённый запуск этого компьютера");
const QString noSavedTask = QStringLiteral("Не найдено сохранённое поручение");

} // namespace

QCoro::Task<> UnavailablePhoneWake::guardNormal(QString)
{
    co_return;
}

QCoro::Task<> UnavailablePhoneWake::execute(QString, QString, Json, Deliver, Progress)
{
    throw Failure(cannotWake);
    co_return;
}

QCoro::Task<QString> UnavailablePhoneWake::savedText(QString)
{
    throw Failure(noSavedTask);
    co_return QString();
}

QCoro::Task<QString> UnavailablePhoneWake::reconcile(QString)
{
    throw Failure(noSavedTask);
    co_return QString();
}

QCoro::Task<> UnavailablePhoneWake::cancelWaiting(QString)
{
    throw Failure(noSavedTask);
    co_return;
}

} // namespace brevanta::test
