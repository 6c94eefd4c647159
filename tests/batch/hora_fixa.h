#pragma once

#include "batch/log_envios.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <functional>
#include <utility>

namespace talonix::teste {

// The time of every send-log row while a HoraFixaDoLog lives, and that time as
// the row holds it: single digits, so that the padding shows.
inline const QDateTime hora_fixa(QDate(2026, 3, 1), QTime(9, 5, 7));
inline const QString hora_fixa_no_log = QStringLiteral("2026-03-01 09:05:07");

// Stamps every send-log row, on any thread, with hora_fixa while it lives.
class HoraFixaDoLog {
public:
    HoraFixaDoLog()
        : anterior_(std::exchange(relogio_do_log(), [] { return hora_fixa; }))
    {
    }
    ~HoraFixaDoLog() { relogio_do_log() = std::move(anterior_); }
    HoraFixaDoLog(const HoraFixaDoLog&) = delete;
    HoraFixaDoLog& operator=(const HoraFixaDoLog&) = delete;

private:
    std::function<QDateTime()> anterior_;
};

} // namespace talonix::teste
